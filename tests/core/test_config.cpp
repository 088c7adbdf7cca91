// Configuration file: defaults, migrations, byte-exact layout, failures, concurrent saves.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/config.h"
#include "file_size_limit.h"
#include "support/scratch_dir.h"

namespace talmirone {
namespace {

namespace fs = std::filesystem;
using test::read_file_bytes;
using test::ScratchDir;
using test::write_file_bytes;
using ordered_json = nlohmann::ordered_json;

// "@BASE@/sub" in a golden file's string stands for the folder base/sub as the program writes it:
// the native path (backslashes on Windows) escaped as JSON text.
std::string golden(const std::string& name, const fs::path& base) {
    std::string text = read_file_bytes(fs::path(test::env_or("TALMIRONE_CORE_GOLDEN", "")) / name);
    EXPECT_FALSE(text.empty()) << name;
    const std::string marker = "@BASE@";
    for (size_t pos; (pos = text.find(marker)) != std::string::npos;) {
        const size_t end = text.find('"', pos);
        std::string rest = text.substr(pos + marker.size(), end - pos - marker.size());
        fs::path folder = base;
        if (rest.size() > 1) folder /= fs::path(rest.substr(1));
        const std::string quoted = nlohmann::json(folder.string()).dump();
        text.replace(pos, end - pos, quoted.substr(1, quoted.size() - 2));
    }
    return text;
}

// Builds a Config while capturing what it prints.
struct Built {
    std::unique_ptr<Config> config;
    std::string out;
};
Built build(const fs::path& base, std::optional<DeviceDiscovery> discovery = DeviceDiscovery{}) {
    testing::internal::CaptureStdout();
    auto c = std::make_unique<Config>(base, std::move(discovery));
    return {std::move(c), testing::internal::GetCapturedStdout()};
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

TEST(Config, FirstStartWritesDefaultFileAndSecondStartOnlyReadsIt) {
    ScratchDir dir("config-first");
    const fs::path base = dir / "Local" / "Talmirone";
    auto first = build(base);
    EXPECT_TRUE(fs::is_directory(base / "temp_audio"));
    EXPECT_TRUE(fs::is_directory(base / "conversations"));
    const std::string file = read_file_bytes(base / "config.json");
    EXPECT_EQ(file, golden("default.json", base));
    EXPECT_EQ(first.out, "Konfiguration gespeichert: " + (base / "config.json").string() + "\n");

    auto second = build(base);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(read_file_bytes(base / "config.json"), file);
    EXPECT_EQ(second.config->audio.temp_dir.get(), base / "temp_audio");
    EXPECT_EQ(second.config->audio.language.get(), std::optional<std::string>("de"));
}

TEST(Config, FirstStartDeviceChoiceRunsThroughTheHook) {
    ScratchDir dir("config-hook");
    int calls = 0;
    DeviceDiscovery hook;
    hook.auto_select = [&](AudioConfig& audio) {
        ++calls;
        audio.caller_device = 1;
    };
    auto built = build(dir.path(), hook);
    EXPECT_EQ(calls, 1);
    const std::string file = read_file_bytes(dir / "config.json");
    EXPECT_NE(file.find("\r\n        \"caller_device\": 1,\r\n        \"user_device\": null,\r\n"),
              std::string::npos);

    build(dir.path(), hook);  // the file exists now: no second choice
    EXPECT_EQ(calls, 1);

    // A failing choice leaves the three devices absent and the first start goes on.
    ScratchDir dir2("config-hook-fail");
    hook.auto_select = [](AudioConfig& audio) {
        audio.caller_device = 4;
        throw std::runtime_error("PortAudio nicht verfügbar");
    };
    auto failed = build(dir2.path(), hook);
    EXPECT_NE(
        failed.out.find("⚠️ Fehler bei automatischer Geräte-Auswahl: PortAudio nicht verfügbar\n"),
        std::string::npos);
    EXPECT_EQ(failed.config->audio.caller_device.get(), std::nullopt);
    EXPECT_EQ(read_file_bytes(dir2 / "config.json"), golden("default.json", dir2.path()));
}

TEST(Config, TheProcessWideHookServesConfigsWithoutTheirOwn) {
    ScratchDir dir("config-process-hook");
    DeviceDiscovery hook;
    hook.auto_select = [](AudioConfig& audio) { audio.caller_device = 2; };
    hook.outputs = [] { return std::vector<DeviceRecord>{{3, "Lautsprecher", 2}}; };
    install_device_discovery(hook);
    auto built = build(dir.path(), std::nullopt);
    install_device_discovery({});
    EXPECT_EQ(built.config->audio.caller_device.get(), std::optional<int>(2));
    EXPECT_THROW(built.config->get_available_output_devices(), std::runtime_error);  // hook removed since
}

TEST(Config, DeviceListsComeFromTheHookOrFailWithoutIt) {
    ScratchDir dir("config-lists");
    DeviceDiscovery hook;
    hook.inputs = [] { return std::vector<DeviceRecord>{{1, "CABLE Output (VB-Audio Virtual Cable)", 2}}; };
    auto with_hook = build(dir.path(), hook);
    EXPECT_EQ(with_hook.config->get_available_devices(),
              (std::vector<DeviceRecord>{{1, "CABLE Output (VB-Audio Virtual Cable)", 2}}));
    EXPECT_THROW(with_hook.config->get_available_output_devices(), std::runtime_error);
}

TEST(Config, InstallerFileIsMigratedToAllKeysKeepingItsValues) {
    ScratchDir dir("config-installer");
    write_file_bytes(dir / "config.json", golden("installer_input.json", dir.path()));
    int choices = 0;
    DeviceDiscovery hook;
    hook.auto_select = [&](AudioConfig&) { ++choices; };
    auto built = build(dir.path(), hook);
    EXPECT_EQ(built.out,
              "⚙️ Migration: Füge Adaptive Beam-Size Einstellungen hinzu...\n"
              "⚙️ Migration: Füge Adaptive Pausen-Erkennung hinzu...\n"
              "⚙️ Migration: Füge Echo-Filterung hinzu...\n"
              "💾 Speichere aktualisierte Konfiguration...\n"
              "Konfiguration gespeichert: " +
                  (dir / "config.json").string() + "\n");
    EXPECT_EQ(choices, 0);
    const std::string file = read_file_bytes(dir / "config.json");
    EXPECT_EQ(file, golden("installer_migrated.json", dir.path()));
    const auto parsed = ordered_json::parse(file);
    EXPECT_EQ(parsed["audio"].size(), 32u);
    EXPECT_EQ(parsed["gui"].size(), 14u);
    EXPECT_EQ(built.config->gui.user_name.get(), "J\xc3\xbcrgen");

    EXPECT_EQ(build(dir.path(), hook).out, "");  // later starts: nothing to migrate
}

// A held configuration (a second start of the program) writes nothing, neither the first start's
// file nor a migration nor a later save, until it is released.
TEST(Config, HeldSavesWriteNothingUntilReleased) {
    ScratchDir dir("config-held");
    const std::string old_file = golden("installer_input.json", dir.path());
    write_file_bytes(dir / "config.json", old_file);
    testing::internal::CaptureStdout();
    Config held(dir.path(), DeviceDiscovery{}, Config::SaveMode::held);
    held.gui.user_name = "Zweiter Start";
    held.save();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file_bytes(dir / "config.json"), old_file);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);  // + 2 folders

    ScratchDir fresh("config-held-first");
    testing::internal::CaptureStdout();
    Config first(fresh.path(), DeviceDiscovery{}, Config::SaveMode::held);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(fs::exists(fresh / "config.json"));

    // Released, the one noted save is written.
    testing::internal::CaptureStdout();
    held.release_saves();
    first.release_saves();
    first.release_saves();
    EXPECT_EQ(count(testing::internal::GetCapturedStdout(), "Konfiguration gespeichert"), 2);
    EXPECT_EQ(ordered_json::parse(read_file_bytes(dir / "config.json"))["gui"]["user_name"], "Zweiter Start");
    EXPECT_EQ(read_file_bytes(fresh / "config.json"), golden("default.json", fresh.path()));
}

TEST(Config, UmlautsAreWrittenAsUtf8AndReadBack) {
    ScratchDir dir("config-umlaut");
    auto built = build(dir.path());
    built.config->gui.user_name = "Jörg Müßig-Ärmel";
    built.config->audio.caller_device = 0;
    built.config->audio.language = std::nullopt;
    testing::internal::CaptureStdout();
    built.config->save();
    testing::internal::GetCapturedStdout();
    const std::string file = read_file_bytes(dir / "config.json");
    EXPECT_EQ(file, golden("umlaut_user.json", dir.path()));
    EXPECT_EQ(file.back(), '}');

    auto again = build(dir.path());
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.config->gui.user_name.get(), "Jörg Müßig-Ärmel");
    EXPECT_EQ(again.config->audio.caller_device.get(), std::optional<int>(0));  // caller 0 is a real choice
    EXPECT_EQ(again.config->audio.language.get(), std::nullopt);
}

TEST(Config, MigrationsOfOldFiles) {
    struct Case {
        const char* name;
        const char* file;
        const char* expected_out;
        std::function<void(const Config&)> check;
    };
    const char* full_audio =
        R"("enable_adaptive_beam": true, "enable_adaptive_pause": true, "enable_echo_filter": true)";
    const Case cases[] = {
        {"gui without show_test_buttons", R"({"gui": {"user_name": "Anna"}})",
         "💾 Speichere aktualisierte Konfiguration...\n",
         [](const Config& c) {
             EXPECT_TRUE(c.gui.show_test_buttons.get());
             EXPECT_EQ(c.gui.user_name.get(), "Anna");
         }},
        {"user and output device 0", nullptr,
         "⚙️ Migration: Setze user_device auf Systemstandard (None)...\n"
         "⚙️ Migration: Setze output_device auf Systemstandard (None)...\n"
         "💾 Speichere aktualisierte Konfiguration...\n",
         [](const Config& c) {
             EXPECT_EQ(c.audio.caller_device.get(), std::optional<int>(0));
             EXPECT_EQ(c.audio.user_device.get(), std::nullopt);
             EXPECT_EQ(c.audio.output_device.get(), std::nullopt);
         }},
        {"neither section", R"({"other": 1})", "", [](const Config&) {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScratchDir dir("config-migrate");
        const std::string text = k.file
                                     ? std::string(k.file)
                                     : std::string(R"({"audio": {"caller_device": 0, "user_device": 0, )") +
                                           R"("output_device": 0, )" + full_audio + "}}";
        write_file_bytes(dir / "config.json", text);
        auto built = build(dir.path());
        const bool saved = std::string(k.expected_out).find("💾") != std::string::npos;
        EXPECT_EQ(built.out,
                  std::string(k.expected_out) +
                      (saved ? "Konfiguration gespeichert: " + (dir / "config.json").string() + "\n" : ""));
        k.check(*built.config);
        const std::string file = read_file_bytes(dir / "config.json");
        if (saved) {
            EXPECT_EQ(file, built.config->to_file_text());
            EXPECT_EQ(ordered_json::parse(file)["gui"]["show_test_buttons"],
                      built.config->gui.show_test_buttons.get());
        } else {
            EXPECT_EQ(file, text);
        }
    }
}

// Each migration on its own: the current file with one key taken out or set to 0. The step prints its
// line (or none), the file is saved, and what is written is the current layout byte for byte, with
// the step's value where it sets one. Steps that do not apply leave the file as it was.
TEST(Config, EachMigrationAloneRewritesTheCurrentFile) {
    const ordered_json kMissing;
    struct Case {
        const char* section;
        const char* key;
        ordered_json value;   // kMissing: the key is taken out
        const char* printed;  // nullptr: the step is silent; "": the step does not apply
        std::pair<const char*, const char*> written;  // a part of the current file and what replaces it
    };
    const Case cases[] = {
        {"audio",
         "enable_adaptive_beam",
         kMissing,
         "⚙️ Migration: Füge Adaptive Beam-Size Einstellungen hinzu...",
         {}},
        {"audio",
         "enable_adaptive_pause",
         kMissing,
         "⚙️ Migration: Füge Adaptive Pausen-Erkennung hinzu...",
         {}},
        {"audio", "enable_echo_filter", kMissing, "⚙️ Migration: Füge Echo-Filterung hinzu...", {}},
        {"gui",
         "show_test_buttons",
         kMissing,
         nullptr,
         {"\"show_test_buttons\": false", "\"show_test_buttons\": true"}},
        {"audio", "user_device", 0, "⚙️ Migration: Setze user_device auf Systemstandard (None)...", {}},
        {"audio",
         "output_device",
         0.0,
         "⚙️ Migration: Setze output_device auf Systemstandard (None)...",
         {}},
        {"audio", "caller_device", 0, "", {}},
        {"audio", "user_device", 1, "", {}},
        {"gui", "enable_logging", kMissing, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "." + c.key);
        ScratchDir dir("config-migration-step");
        const std::string current = golden("default.json", dir.path());
        ordered_json file = ordered_json::parse(current);
        if (c.value.is_null())
            file[c.section].erase(c.key);
        else
            file[c.section][c.key] = c.value;
        const std::string written = file.dump(2);
        write_file_bytes(dir / "config.json", written);

        auto built = build(dir.path());
        const bool applies = !(c.printed && *c.printed == '\0');
        if (!applies) {
            EXPECT_EQ(built.out, "");
            EXPECT_EQ(read_file_bytes(dir / "config.json"), written);
            continue;
        }
        EXPECT_EQ(built.out, (c.printed ? std::string(c.printed) + "\n" : std::string()) +
                                 "💾 Speichere aktualisierte Konfiguration...\n"
                                 "Konfiguration gespeichert: " +
                                 (dir / "config.json").string() + "\n");
        std::string expected = current;
        if (c.written.first) {
            const std::size_t at = expected.find(c.written.first);
            ASSERT_NE(at, std::string::npos);
            expected.replace(at, std::string(c.written.first).size(), c.written.second);
        }
        EXPECT_EQ(read_file_bytes(dir / "config.json"), expected);
    }
}

TEST(Config, UnknownKeysAndMembersAreDroppedAtTheNextSave) {
    ScratchDir dir("config-unknown");
    write_file_bytes(
        dir / "config.json",
        R"({"extra": [1], "audio": {"sample_rate": 48000, "old_key": 3, "enable_adaptive_beam": false,)"
        R"( "enable_adaptive_pause": true, "enable_echo_filter": true},)"
        R"( "gui": {"show_test_buttons": false, "theme": "dark"}})");
    auto built = build(dir.path());
    EXPECT_EQ(built.out, "");
    EXPECT_EQ(built.config->audio.sample_rate.get(), 48000);
    EXPECT_FALSE(built.config->audio.enable_adaptive_beam.get());
    testing::internal::CaptureStdout();
    built.config->save();
    testing::internal::GetCapturedStdout();
    const auto parsed = ordered_json::parse(read_file_bytes(dir / "config.json"));
    EXPECT_EQ(parsed.size(), 2u);
    EXPECT_FALSE(parsed["audio"].contains("old_key"));
    EXPECT_FALSE(parsed["gui"].contains("theme"));
    EXPECT_EQ(parsed["audio"]["sample_rate"], 48000);
}

TEST(Config, ValuesOfTheWrongTypeAreIgnoredAndOthersTaken) {
    ScratchDir dir("config-types");
    write_file_bytes(
        dir / "config.json",
        R"({"audio": {"sample_rate": "fast", "channels": 2.5, "chunk_size": 2048.0,)"
        R"( "caller_device": "CABLE", "user_device": 3, "speaker_volume": true, "pause_timeout": 1,)"
        R"( "language": 5, "whisper_model": null, "temp_dir": 7, "enable_adaptive_beam": 1,)"
        R"( "enable_adaptive_pause": true, "enable_echo_filter": false, "beam_size_max": 1e12, "beam_size_min": -1e300},)"
        R"( "gui": {"font_size": 20, "user_name": ["x"], "enable_logging": "no", "show_test_buttons": true}})");
    auto built = build(dir.path());
    const Config& c = *built.config;
    EXPECT_EQ(c.audio.sample_rate.get(), 16000);
    EXPECT_EQ(c.audio.channels.get(), 1);
    EXPECT_EQ(c.audio.chunk_size.get(), 2048);
    EXPECT_EQ(c.audio.caller_device.get(), std::nullopt);
    EXPECT_EQ(c.audio.user_device.get(), std::optional<int>(3));
    EXPECT_EQ(c.audio.speaker_volume.get(), 0.8);
    EXPECT_EQ(c.audio.pause_timeout.get(), 1.0);
    EXPECT_EQ(c.audio.language.get(), std::optional<std::string>("de"));
    EXPECT_EQ(c.audio.whisper_model.get(), "medium");
    EXPECT_EQ(c.audio.temp_dir.get(), dir / "temp_audio");
    EXPECT_TRUE(c.audio.enable_adaptive_beam.get());
    EXPECT_FALSE(c.audio.enable_echo_filter.get());
    EXPECT_EQ(c.audio.beam_size_max.get(), 5);
    EXPECT_EQ(c.audio.beam_size_min.get(), 1);
    EXPECT_EQ(c.gui.font_size.get(), 20);
    EXPECT_EQ(c.gui.user_name.get(), "Ich");
    EXPECT_TRUE(c.gui.enable_logging.get());
    EXPECT_EQ(count(built.out, "ignoriert"), 12);
    EXPECT_EQ(built.out.find("Fehler"), std::string::npos);
}

TEST(Config, AValueThatBreaksAnInstalledRuleIsIgnoredLikeAWrongTypeAndNoted) {
    install_value_rules({.whisper_model = [](const std::string& m) { return m != "huge"; }});
    const struct {
        const char* stored;
        const char* model;                 // what the configuration then holds
        std::optional<std::string> noted;  // what it notes as rejected
    } cases[] = {
        {R"("huge")", "medium", R"("huge")"},
        {"7", "medium", "7"},
        {R"("small")", "small", std::nullopt},
    };
    for (const auto& c : cases) {
        ScratchDir dir("config-rule");
        write_file_bytes(dir / "config.json",
                         std::string(R"({"audio": {"whisper_model": )") + c.stored + R"(, "channels": 1}})");
        auto built = build(dir.path());
        EXPECT_EQ(built.config->audio.whisper_model.get(), c.model) << c.stored;
        EXPECT_EQ(built.config->rejected_value("whisper_model"), c.noted) << c.stored;
        EXPECT_EQ(built.config->rejected_value("channels"), std::nullopt);
        EXPECT_EQ(count(built.out, "Ungültiger Wert für 'whisper_model' ignoriert"), c.noted ? 1 : 0)
            << built.out;
    }
    install_value_rules({});
}

TEST(Config, BrokenFilesReportOnceKeepDefaultsAndStayUntouched) {
    const std::pair<const char*, const char*> cases[] = {
        {"invalid JSON", R"({"audio": {"sample_rate": 44100,)"},
        {"empty file", ""},
        {"not an object", R"([1, 2])"},
        {"gui section not an object", R"({"audio": {"sample_rate": 44100}, "gui": "dark"})"},
        {"invalid UTF-8", "{\"gui\": {\"user_name\": \"\xff\"}}"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        ScratchDir dir("config-broken");
        write_file_bytes(dir / "config.json", text);
        int choices = 0;
        DeviceDiscovery hook;
        hook.auto_select = [&](AudioConfig&) { ++choices; };
        auto built = build(dir.path(), hook);
        EXPECT_EQ(count(built.out, "Fehler beim Laden der Konfiguration: "), 1) << built.out;
        EXPECT_EQ(built.out.find("Konfiguration gespeichert"), std::string::npos);
        EXPECT_EQ(read_file_bytes(dir / "config.json"), text);
        EXPECT_EQ(choices, 0);
        EXPECT_EQ(built.config->gui.user_name.get(), "Ich");
        if (std::string(name) == "gui section not an object") {
            EXPECT_EQ(built.config->audio.sample_rate.get(), 44100);  // applied before the failure
        } else {
            EXPECT_EQ(built.config->audio.sample_rate.get(), 16000);
        }
    }
}

// The damaged copies beside config.json.
std::vector<fs::path> damaged_copies(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("config.json.damaged-", 0) == 0) found.push_back(e.path());
    return found;
}

TEST(Config, AnUnreadableFileIsMovedAsideBeforeTheFirstSaveOverIt) {
    // A file cut off in the middle (as a full disk leaves it), and one nested so deep that a parser
    // without a depth limit runs out of stack.
    std::string truncated = golden("default.json", "C:\\Users\\x\\AppData\\Local\\Talmirone");
    truncated.resize(truncated.size() / 2);
    const std::string deep = "{\"audio\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
    for (const std::string& text : {truncated, deep}) {
        SCOPED_TRACE(text.substr(0, 40));
        ScratchDir dir("config-damaged");
        write_file_bytes(dir / "config.json", text);
        auto built = build(dir.path());
        EXPECT_EQ(count(built.out, "Fehler beim Laden der Konfiguration: "), 1) << built.out;
        if (text == deep) {
            EXPECT_NE(built.out.find("JSON zu tief verschachtelt"), std::string::npos) << built.out;
        }
        // The message names the copy the file will become; nothing is renamed before a save.
        EXPECT_NE(built.out.find("config.json.damaged-"), std::string::npos) << built.out;
        EXPECT_TRUE(damaged_copies(dir.path()).empty());
        EXPECT_EQ(read_file_bytes(dir / "config.json"), text);

        built.config->gui.user_name = "Neu";
        testing::internal::CaptureStdout();
        built.config->save();
        const std::string out = testing::internal::GetCapturedStdout();
        const auto copies = damaged_copies(dir.path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(read_file_bytes(copies[0]), text);
        EXPECT_NE(out.find("Beschädigte Konfiguration aufbewahrt als: " + copies[0].string()),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("Konfiguration gespeichert"), std::string::npos) << out;
        EXPECT_EQ(ordered_json::parse(read_file_bytes(dir / "config.json"))["gui"]["user_name"], "Neu");

        // Later saves write over the new, readable file only.
        built.config->save();
        EXPECT_EQ(damaged_copies(dir.path()).size(), 1u);
        EXPECT_EQ(read_file_bytes(copies[0]), text);
    }
}

TEST(Config, FailedSaveReportsAndKeepsThePreviousFile) {
    ScratchDir dir("config-save-fail");
    auto built = build(dir.path());
    const std::string before = read_file_bytes(dir / "config.json");
    built.config->gui.user_name = "Neu";

    std::string out, err;
    {
#ifdef _WIN32
        // The file held open elsewhere cannot be replaced.
        test::FileInUse limit(dir / "config.json");
#else
        // A file-size limit below the file's size makes the write itself fail (also for root).
        test::FileSizeLimit limit(200);
#endif
        ASSERT_TRUE(limit.ok());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        built.config->save();
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
    }

    EXPECT_EQ(out.rfind("Fehler beim Speichern der Konfiguration: ", 0), 0u) << out;
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(read_file_bytes(dir / "config.json"), before);
    EXPECT_EQ(built.config->gui.user_name.get(), "Neu");
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);  // no temporary file left behind

    // A folder where the file belongs: reported the same way.
    ScratchDir dir2("config-save-dir");
    auto other = build(dir2.path());
    fs::remove(dir2 / "config.json");
    fs::create_directories(dir2 / "config.json" / "sub");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    other.config->save();
    const std::string out2 = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out2.rfind("Fehler beim Speichern der Konfiguration: ", 0), 0u) << out2;
}

TEST(Config, SavesFromTwoThreadsLeaveAValidFile) {
    ScratchDir dir("config-threads");
    auto built = build(dir.path());
    Config& c = *built.config;
    std::atomic<bool> stop{false};
    testing::internal::CaptureStdout();
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            c.audio.user_beam_size = i % 5 + 1;
            c.gui.user_name = i % 2 ? "Änne" : "Bo";
        }
    });
    auto saver = [&] {
        for (int i = 0; i < 40; ++i) c.save();
    };
    std::thread a(saver), b(saver);
    a.join();
    b.join();
    stop = true;
    writer.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "Konfiguration gespeichert: "), 80);
    const auto parsed = ordered_json::parse(read_file_bytes(dir / "config.json"));
    EXPECT_EQ(parsed["audio"].size(), 32u);
    EXPECT_EQ(parsed["gui"].size(), 14u);
    const std::string name = parsed["gui"]["user_name"];
    EXPECT_TRUE(name == "Änne" || name == "Bo");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              3);  // file + 2 folders
}

}  // namespace
}  // namespace talmirone
