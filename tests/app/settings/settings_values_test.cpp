// The rules behind the settings dialog without any window: the two tables with their fallbacks,
// the automatic caller device, the contrast colour, the volume label, the level meter's numbers,
// the test melody and the logo's resampling.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <stdexcept>

#include "app/settings/device_test_signal.h"
#include "app/settings/settings_values.h"
#include "support/scratch_dir.h"

using namespace talmirone;
using namespace talmirone::settings;
namespace fs = std::filesystem;

TEST(LanguageTable, LabelsAndCodesBothWays) {
    struct Case {
        std::optional<std::string> stored;
        const char* shown;
        std::optional<std::string> saved;
    };
    const Case cases[] = {
        {"de", "Deutsch", "de"},
        {"pt", "Portugiesisch", "pt"},
        {std::nullopt, "Automatisch erkennen", std::nullopt},
        {"ja", "Deutsch", "de"},  // a code the table does not know
        {"", "Deutsch", "de"},
    };
    for (const Case& c : cases) {
        const std::string label = language_label_for(c.stored);
        EXPECT_EQ(label, c.shown) << c.stored.value_or("null");
        EXPECT_EQ(language_code_for(label), c.saved) << label;
    }
    EXPECT_EQ(language_code_for("Klingonisch"), std::optional<std::string>("de"));
    ASSERT_EQ(kLanguageOptions.size(), 14u);
    EXPECT_STREQ(kLanguageOptions.back().label, "Automatisch erkennen");
}

TEST(ModelTable, MenuEntriesSayTheSizeWhatIsOnDiskAndWhatThisComputerKeepsUpWith) {
    const ModelFacts none;
    const ModelFacts facts{.on_disk = {"base", "small"}, .recommended = "small"};
    const struct {
        const char* model;
        const ModelFacts& facts;
        const char* label;
    } cases[] = {
        {"tiny", none, "Einfache Erkennung, sehr schnell (~75 MB)"},
        {"medium", none, "Sehr gute Erkennung (~1,5 GB)"},
        {"large-v2", none, "Beste Erkennung (~3,1 GB)"},
        {"base", facts, "Verbesserte Erkennung, schnell (~145 MB) – ✓ heruntergeladen"},
        {"small", facts, "Gute Erkennung (~484 MB) – empfohlen für diesen Computer – ✓ heruntergeladen"},
        {"tiny.en", none, "Modell 'tiny.en' (~75 MB)"},
        {"someone/whisper-de", facts, "Eigenes Modell: someone/whisper-de"},
    };
    for (const auto& c : cases) EXPECT_EQ(model_menu_label(c.model, c.facts), c.label) << c.model;

    // The five sizes, then a stored model of another name; a name that names nothing is no entry.
    const std::vector<std::string> sizes{"tiny", "base", "small", "medium", "large-v2"};
    EXPECT_EQ(model_menu_entries("small"), sizes);
    EXPECT_EQ(model_menu_entries("../../etc"), sizes);
    std::vector<std::string> with_own = sizes;
    with_own.push_back("someone/whisper-de");
    EXPECT_EQ(model_menu_entries("someone/whisper-de"), with_own);
}

TEST(ModelTable, OwnModelsAreCheckedBeforeTheyAreTaken) {
    test::ScratchDir dir("own_model");
    test::write_file_bytes(dir / "ct2" / "model.bin", "x");
    test::write_file_bytes(dir / "hf" / "model.safetensors", "x");
    test::write_file_bytes(dir / "hf" / "config.json", "{}");
    fs::create_directories(dir / "empty");
    for (const fs::path& ok : {dir / "ct2", dir / "hf"})
        EXPECT_EQ(own_model_problem(ok.string()), std::nullopt) << ok;
    EXPECT_EQ(own_model_problem("someone/whisper-large-v3-german"), std::nullopt);
    const struct {
        std::string model;
        const char* says;
    } bad[] = {
        {(dir / "empty").string(), "enthält kein Sprachmodell"},
        {(dir / "gone").string(), "enthält kein Sprachmodell"},
        {"../../etc", "weder ein Ordner"},
        {"someone/whisper de", "weder ein Ordner"},
        {"base", "Modellgrößen"},
    };
    for (const auto& c : bad) {
        const auto problem = own_model_problem(c.model);
        ASSERT_TRUE(problem) << c.model;
        EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
    }
}

TEST(CallerDevice, FourStepsOfTheSearch) {
    const std::vector<DeviceRecord> devices{{3, "Mikrofon (USB)", 1},
                                            {5, "Line 1 (virtual audio)", 2},
                                            {7, "CABLE Output (VB-Audio Virtual Cable)", 2}};
    const auto no_default = [] { return std::optional<int>(); };
    // Devices in list order win over the order of the keywords: 5 holds "virtual" in small letters.
    EXPECT_EQ(find_device_by_keywords(devices, kCableKeywords, no_default), 5);
    const std::vector<DeviceRecord> plain{{2, "Mikrofon", 1}, {4, "Headset", 1}};
    EXPECT_EQ(find_device_by_keywords(plain, kCableKeywords, [] { return std::optional<int>(11); }), 11);
    EXPECT_EQ(find_device_by_keywords(plain, kCableKeywords,
                                      []() -> std::optional<int> { throw std::runtime_error("no host"); }),
              2);
    EXPECT_EQ(find_device_by_keywords(plain, kCableKeywords, no_default), 2);
    EXPECT_EQ(find_device_by_keywords({}, kCableKeywords, no_default), std::nullopt);
    EXPECT_TRUE(name_has_keyword("MY VIRTUAL LINE", kCableKeywords));
    EXPECT_FALSE(name_has_keyword("Lautsprecher", kCableKeywords));
}

TEST(ContrastColour, HigherContrastOfBlackAndWhiteAndUnreadableTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"#3b82f6", "#000000"},                            // white 3.7:1, black 5.7:1
        {"#10b981", "#000000"},                            // white 2.5:1
        {"#1a1a1a", "#ffffff"},   {"#808080", "#000000"},  // white 3.9:1, black 5.3:1
        {"#767676", "#000000"},   {"#757575", "#ffffff"},  // near the middle: whichever is higher
        {"##ffffff", "#000000"},                           // every leading '#' goes
        {"#ffffff00", "#000000"},                          // characters after the sixth are ignored
        {"#fff", "#ffffff"},      {"blue", "#ffffff"},    {"", "#ffffff"},
        {"#12345g", "#ffffff"},   {"#", "#ffffff"},
    };
    for (const auto& [colour, expected] : cases) EXPECT_EQ(contrast_colour(colour), expected) << colour;
}

TEST(VolumeLabel, EverySliderStepShowsItsPercentage) {
    for (int i = 0; i <= 20; ++i) EXPECT_EQ(volume_percent(i / 20.0), std::to_string(i * 5) + "%") << i;
    EXPECT_EQ(volume_percent(0.8), "80%");
    EXPECT_EQ(volume_percent(0.999), "99%");  // cut off, not rounded
}

TEST(EditedValues, FromConfigAndBackInSaveOrder) {
    test::ScratchDir dir("edited_values");
    Config config(dir / "data", DeviceDiscovery{});
    config.audio.caller_device = std::nullopt;
    config.audio.user_device = 4;
    config.audio.output_device = std::nullopt;
    config.audio.language = std::nullopt;
    config.audio.whisper_model = std::string("base");
    EditedValues v = EditedValues::from_config(config, [] { return std::optional<int>(9); });
    EXPECT_EQ(v.caller_device, 9);
    EXPECT_EQ(v.user_device, 4);
    EXPECT_EQ(v.output_device, kNoDevice);
    EXPECT_EQ(v.language_label, "Automatisch erkennen");
    EXPECT_EQ(EditedValues::from_config(config, {}).caller_device, kNoDevice);

    v.caller_device = kNoDevice;
    v.output_device = 0;
    v.model = "small";
    const SaveOutcome out = write_into(v, config);
    EXPECT_TRUE(out.model_changed);
    EXPECT_EQ(out.old_model, "base");
    EXPECT_EQ(out.new_model, "small");
    EXPECT_EQ(config.audio.caller_device.get(), std::nullopt);
    EXPECT_EQ(config.audio.output_device.get(), std::optional<int>(0));
    EXPECT_EQ(config.audio.language.get(), std::nullopt);
}

TEST(LevelMeter, LevelsBarsAndColours) {
    const std::vector<float> silence(1600, 0.0f);
    EXPECT_DOUBLE_EQ(block_level_db(silence), -200.0);
    EXPECT_EQ(level_text(block_level_db(silence)), "-200.0 dB");
    EXPECT_STREQ(level_colour(-200.0), "red");
    EXPECT_EQ(level_bar_fraction(-200.0), 0.0);

    // A full-scale sine has rms 1/sqrt(2): -3.0 dB, green, the bar 95 % full.
    std::vector<float> sine(1600);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] =
            static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 16000.0));
    const double level = block_level_db(sine);
    EXPECT_EQ(level_text(level), "-3.0 dB");
    EXPECT_STREQ(level_colour(level), "green");
    EXPECT_NEAR(level_bar_fraction(level), 0.95, 0.001);

    EXPECT_STREQ(level_colour(-39.9), "green");
    EXPECT_STREQ(level_colour(-40.0), "yellow");
    EXPECT_STREQ(level_colour(-59.9), "yellow");
    EXPECT_STREQ(level_colour(-60.0), "red");
    EXPECT_EQ(level_bar_fraction(-60.0), 0.0);
    EXPECT_EQ(level_bar_fraction(0.0), 1.0);
    EXPECT_EQ(level_bar_fraction(6.0), 1.0);
    EXPECT_DOUBLE_EQ(level_bar_fraction(-30.0), 0.5);
}

TEST(TestMelody, SampleCountsAndRamps) {
    struct Case {
        double seconds;
        std::size_t samples;
        std::size_t fade;
    };
    for (const Case c : {Case{0.3, 13230, 1323}, Case{0.5, 22050, 2205}}) {
        const std::vector<float> note = generate_note(261.63, c.seconds);
        ASSERT_EQ(note.size(), c.samples);
        const double step = c.seconds / static_cast<double>(c.samples - 1);
        auto plain = [&](std::size_t i) {
            return 0.3 * std::sin(2.0 * std::numbers::pi * 261.63 * (i * step));
        };
        EXPECT_EQ(note.front(), 0.0f);
        EXPECT_EQ(note.back(), 0.0f);  // the falling ramp ends at 0
        // Inside the ramps: rising i / (F - 1), falling 1 - i / (F - 1); untouched between them.
        const std::size_t f = c.fade;
        for (std::size_t i : {std::size_t(1), f / 2, f - 1})
            EXPECT_NEAR(note[i], plain(i) * i / static_cast<double>(f - 1), 1e-6) << i;
        for (std::size_t i : {f, c.samples / 2, c.samples - f - 1}) EXPECT_NEAR(note[i], plain(i), 1e-6) << i;
        const std::size_t first_falling = c.samples - f;
        EXPECT_NEAR(note[first_falling], plain(first_falling), 1e-6);
        EXPECT_NEAR(note[first_falling + f / 2],
                    plain(first_falling + f / 2) * (1.0 - (f / 2) / double(f - 1)), 1e-6);
        float peak = 0.0f;
        for (float s : note) peak = std::max(peak, std::abs(s));
        EXPECT_NEAR(peak, 0.3f, 0.001f);
    }
    EXPECT_EQ(kTestMelody.size(), 4u);
    EXPECT_DOUBLE_EQ(kTestMelody[3].frequency, 523.25);
}
