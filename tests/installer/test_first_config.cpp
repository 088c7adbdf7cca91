// The first config.json byte for byte, and the main program's configuration reading it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio/devices/device_names.h"
#include "core/config.h"
#include "installer/run/audio_detection.h"
#include "installer/run/first_config.h"
#include "installer/run/model_note.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
namespace inst = talmirone::installer;
using talmirone::test::read_file_bytes;
using talmirone::test::ScratchDir;

TEST(FirstConfig, ExactText) {
    inst::DeviceChoice choice;
    choice.caller_device_id = 2;
    choice.output_device_id = 0;
    const std::string text = inst::first_config_text("/daten/J\xc3\xbcrgen/Talmirone", choice);
    const std::string expected =
        "{\r\n"
        "    \"audio\": {\r\n"
        "        \"sample_rate\": 16000,\r\n"
        "        \"channels\": 1,\r\n"
        "        \"chunk_size\": 1024,\r\n"
        "        \"caller_device\": 2,\r\n"
        "        \"user_device\": null,\r\n"
        "        \"output_device\": 0,\r\n"
        "        \"enable_speaker_output\": true,\r\n"
        "        \"speaker_volume\": 1.0,\r\n"
        "        \"whisper_model\": \"medium\",\r\n"
        "        \"language\": \"de\",\r\n"
        "        \"vad_aggressiveness\": 2,\r\n"
        "        \"pause_timeout\": 1.5,\r\n"
        "        \"call_detection_threshold\": -50.0,\r\n"
        "        \"call_detection_duration\": 0.3,\r\n"
        "        \"temp_dir\": \"/daten/J\\u00fcrgen/Talmirone/temp_audio\",\r\n"
        "        \"save_dir\": \"/daten/J\\u00fcrgen/Talmirone/conversations\"\r\n"
        "    },\r\n"
        "    \"gui\": {\r\n"
        "        \"window_width\": 900,\r\n"
        "        \"window_height\": 700,\r\n"
        "        \"font_size\": 18,\r\n"
        "        \"header_font_size\": 12,\r\n"
        "        \"caller_color\": \"#3b82f6\",\r\n"
        "        \"user_color\": \"#10b981\",\r\n"
        "        \"bg_color\": \"#1a1a1a\",\r\n"
        "        \"text_color\": \"#ffffff\",\r\n"
        "        \"bubble_padding\": 10,\r\n"
        "        \"message_spacing\": 8,\r\n"
        "        \"show_test_buttons\": false,\r\n"
        "        \"user_name\": \"Ich\",\r\n"
        "        \"enable_logging\": true\r\n"
        "    }\r\n"
        "}";
    EXPECT_EQ(text, expected);
}

TEST(FirstConfig, ReplacesTheFileAndTheMainProgramCompletesIt) {
    ScratchDir dir("first_config");
    const fs::path data = dir / "Talmirone";
    inst::DeviceChoice choice;
    choice.caller_device_id = 3;
    choice.user_device_id = 1;
    talmirone::test::write_file_bytes(data / "config.json", "{\"audio\": {\"whisper_model\": \"tiny\"}}");
    inst::create_config(data, choice);
    EXPECT_EQ(read_file_bytes(data / "config.json"), inst::first_config_text(data, choice));

    ::testing::internal::CaptureStdout();
    talmirone::Config config(data, talmirone::DeviceDiscovery{});
    const std::string out = ::testing::internal::GetCapturedStdout();
    for (const char* migration : {"⚙️ Migration: Füge Adaptive Beam-Size Einstellungen hinzu...",
                                  "⚙️ Migration: Füge Adaptive Pausen-Erkennung hinzu...",
                                  "⚙️ Migration: Füge Echo-Filterung hinzu..."})
        EXPECT_NE(out.find(migration), std::string::npos) << out;
    EXPECT_EQ(config.audio.caller_device.get(), std::optional<int>(3));
    EXPECT_EQ(config.audio.user_device.get(), std::optional<int>(1));
    EXPECT_EQ(config.audio.speaker_volume.get(), 1.0);
    EXPECT_EQ(config.audio.pause_timeout.get(), 1.5);
    EXPECT_EQ(config.gui.font_size.get(), 18);
    EXPECT_FALSE(config.gui.show_test_buttons.get());
    EXPECT_EQ(config.audio.whisper_model.get(), "medium");
}

TEST(FirstConfig, RemembersTheChosenDevicesNamesForTheFirstCall) {
    // The cable chosen at installation goes before the first call and the microphone takes its
    // number: the first call must not open the microphone as the caller.
    ScratchDir dir("first_config_names");
    const fs::path data = dir / "Talmirone";
    using talmirone::audio::DeviceInfo;
    inst::DeviceChoice choice;
    choice.listed = {DeviceInfo{0, "Mikrofon (USB)", 0, 1, 0, 44100.0},
                     DeviceInfo{1, "CABLE Output (VB-Audio Virtual Cable)", 0, 2, 0, 44100.0},
                     DeviceInfo{2, "Lautsprecher (Realtek)", 0, 0, 2, 48000.0}};
    choice.caller_device_id = 1;
    choice.user_device_id = 0;
    choice.output_device_id = 2;
    inst::create_config(data, choice);

    talmirone::DeviceNames names(talmirone::DeviceNames::file_in(data));
    ASSERT_TRUE(names.get("caller_device"));
    EXPECT_EQ(names.get("caller_device")->name, "CABLE Output (VB-Audio Virtual Cable)");
    EXPECT_EQ(names.get("output_device")->name, "Lautsprecher (Realtek)");
    const std::vector<DeviceInfo> later{DeviceInfo{0, "Lautsprecher (Realtek)", 0, 0, 2, 48000.0},
                                        DeviceInfo{1, "Mikrofon (USB)", 0, 1, 0, 44100.0}};
    const auto caller =
        talmirone::choose_device("caller_device", 1, talmirone::DeviceKind::input, later, names);
    EXPECT_FALSE(caller.usable);
    EXPECT_EQ(caller.problem, "Gerät 'CABLE Output (VB-Audio Virtual Cable)' ist nicht mehr vorhanden");
    // The microphone moved to another number and is found under it.
    const auto user = talmirone::choose_device("user_device", 0, talmirone::DeviceKind::input, later, names);
    EXPECT_TRUE(user.usable);
    EXPECT_EQ(user.index, std::optional<int>(1));
}

TEST(FirstConfig, ReinstallKeepsTheUsersFileUnlessAReset) {
    inst::DeviceChoice choice;
    choice.caller_device_id = 3;
    // The user's file as the main program wrote it: their font size and devices, one key missing.
    const std::string users =
        "{\r\n    \"audio\": {\r\n        \"caller_device\": 7,\r\n        \"whisper_model\": \"small\"\r\n  "
        "  },\r\n"
        "    \"gui\": {\r\n        \"font_size\": 26\r\n    }\r\n}";
    struct Case {
        const char* what;
        std::string before;
        bool reset;
        inst::ConfigOutcome::Kind kind;
        const char* kept_copy_prefix;  // the old file beside it ("" when none)
    };
    const Case cases[] = {
        {"completed", users, false, inst::ConfigOutcome::Kind::completed, ""},
        {"reset", users, true, inst::ConfigOutcome::Kind::reset, "config.json.before-reset-"},
        {"unreadable", "{\"audio\": [", false, inst::ConfigOutcome::Kind::replaced_damaged,
         "config.json.damaged-"},
        {"a section that is no object", "{\"audio\": 5}", false, inst::ConfigOutcome::Kind::replaced_damaged,
         "config.json.damaged-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir("config_reinstall");
        talmirone::test::write_file_bytes(dir / "config.json", c.before);
        const inst::ConfigOutcome out = inst::write_config(dir.path(), choice, c.reset);
        EXPECT_EQ(out.kind, c.kind);
        const std::string after = read_file_bytes(dir / "config.json");
        if (c.kind == inst::ConfigOutcome::Kind::completed) {
            const auto j = nlohmann::ordered_json::parse(after);
            EXPECT_EQ(j["gui"]["font_size"], 26);
            EXPECT_EQ(j["audio"]["caller_device"], 7);  // the user's devices, not the detected ones
            EXPECT_EQ(j["audio"]["whisper_model"], "small");
            EXPECT_EQ(j["gui"]["user_name"], "Ich");              // a missing key added
            EXPECT_EQ(out.added_keys, 26);                        // 16 audio and 13 gui keys, 3 of them there
            EXPECT_EQ(after.find("\r\n"), after.find('\n') - 1);  // still the program's layout
        } else {
            EXPECT_EQ(after, inst::first_config_text(dir.path(), choice));
            ASSERT_TRUE(out.kept_copy.filename().string().starts_with(c.kept_copy_prefix)) << out.kept_copy;
            EXPECT_EQ(read_file_bytes(out.kept_copy), c.before);
        }
    }

    // Nothing missing: the file is not written at all.
    ScratchDir dir("config_kept");
    inst::create_config(dir.path(), choice);
    const std::string full = read_file_bytes(dir / "config.json");
    talmirone::test::write_file_bytes(dir / "config.json",
                                      full + "\r\n");  // a byte the writer would not make
    EXPECT_EQ(inst::write_config(dir.path(), choice, false).kind, inst::ConfigOutcome::Kind::kept);
    EXPECT_EQ(read_file_bytes(dir / "config.json"), full + "\r\n");
}

TEST(FirstConfig, SpaceAndModelTextsFollowTheModelTheInstallationLeaves) {
    // A kept file's model is what the first start fetches; a reset or an unusable name gives the
    // first config's model. The figures come from the model table.
    ScratchDir dir("first_config_model");
    const fs::path data = dir / "Talmirone";
    EXPECT_EQ(inst::whisper_model_after_install(data, false), "medium");  // no file yet
    const struct {
        const char* file;
        bool reset;
        const char* model;
    } cases[] = {
        {R"({"audio": {"whisper_model": "small"}})", false, "small"},
        {R"({"audio": {"whisper_model": "small"}})", true, "medium"},
        {R"({"audio": {"whisper_model": "someone/whisper-de"}})", false, "someone/whisper-de"},
        {R"({"audio": {"whisper_model": "../../etc"}})", false, "medium"},
        {R"({"audio": {"whisper_model": 5}})", false, "medium"},
        {R"({"gui": {}})", false, "medium"},
        {"not json", false, "medium"},
    };
    for (const auto& c : cases) {
        talmirone::test::write_file_bytes(data / "config.json", c.file);
        EXPECT_EQ(inst::whisper_model_after_install(data, c.reset), c.model) << c.file;
    }

    EXPECT_EQ(inst::space_needed_text(41'600'000, "medium", false),
              "Benötigter Speicherplatz: ca. 1,6 GB (Programm ca. 42 MB, dazu beim ersten Start das "
              "Whisper-Modell „medium“, ca. 1,5 GB)");
    EXPECT_EQ(inst::space_needed_text(41'600'000, "small", true),
              "Benötigter Speicherplatz: ca. 42 MB (das Whisper-Modell „small“ ist schon vorhanden)");
    EXPECT_EQ(inst::first_start_model_note("tiny", false),
              "• Beim ersten Start wird das Whisper-KI-Modell heruntergeladen\n  („tiny“, ca. 75 MB; je "
              "nach Verbindung einige Minuten)");
    EXPECT_EQ(inst::model_download_text("someone/whisper-de"), "„someone/whisper-de“");
    EXPECT_EQ(inst::installed_readme_text("a (@WHISPER_MODEL@) b @WHISPER_MODEL@", "base"),
              "a („base“, ca. 145 MB) b „base“, ca. 145 MB");
}
