// Log sink: line format with CR LF, the logging switch, the raw banner and the emergency log.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/config.h"
#include "core/log.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace talmirone {
namespace {

namespace fs = std::filesystem;
using test::read_file_bytes;
using test::ScratchDir;

std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
        lines.push_back(text.substr(start, pos - start));
    EXPECT_EQ(start, text.size()) << "text does not end with CR LF";
    for (const auto& l : lines) EXPECT_EQ(l.find('\n'), std::string::npos) << "bare LF in: " << l;
    return lines;
}

const std::regex kLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - ([a-z_]+) - (INFO|WARNING|ERROR) - (.*))");

class LogTest : public testing::Test {
protected:
    void TearDown() override { log::setup({}, false); }
};

TEST_F(LogTest, LinesHaveTheFormatAndAreAppended) {
    ScratchDir dir("log-format");
    const fs::path file = dir / "temp_audio" / "nadrelo.log";
    test::write_file_bytes(file, "old\r\n");
    log::setup(file, true);
    const log::Logger engine("audio_service_dual");
    engine.info("🎤 caller: Sprache erkannt");
    engine.warning("⚠️ Warnung");
    log::Logger("main").error("Traceback:\nZeile 2");

    const auto lines = crlf_lines(read_file_bytes(file));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "old");
    const std::pair<const char*, const char*> expected[] = {
        {"INFO", "🎤 caller: Sprache erkannt"}, {"WARNING", "⚠️ Warnung"}, {"ERROR", "Traceback:"}};
    for (size_t i = 0; i < 3; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i + 1], m, kLine)) << lines[i + 1];
        EXPECT_EQ(m[1], i < 2 ? "audio_service_dual" : "main");
        EXPECT_EQ(m[2], expected[i].first);
        EXPECT_EQ(m[3], expected[i].second);
    }
    EXPECT_EQ(lines[4], "Zeile 2");
}

TEST(CallContent, WordsOnlyWithTheDiagnosticSwitch) {
    struct Case {
        const char* text;
        const char* count;
    };
    for (const Case& c : {Case{"", "0 Wörter"},
                          {"Ja", "1 Wort"},
                          {"  Guten Tag,\tHerr Müller \r\n", "4 Wörter"},
                          {"Termin am Montag", "3 Wörter"}}) {
        EXPECT_EQ(log::word_count_text(c.text), c.count) << c.text;
        test::ScopedEnv env;
        for (const char* off : {"", "0", "yes"}) {
            env.set(log::kTranscriptSwitch, off);
            EXPECT_EQ(log::logged_text(c.text), c.count) << off;
            EXPECT_EQ(log::logged_quote(c.text, 5), c.count) << off;
        }
        env.set(log::kTranscriptSwitch, "1");
        EXPECT_EQ(log::logged_text(c.text), c.text);
        EXPECT_EQ(log::logged_quote(c.text), std::string("'") + c.text + "'");
    }
    test::ScopedEnv env;
    env.set(log::kTranscriptSwitch, "1");
    EXPECT_EQ(log::logged_quote("Grüße aus München", 4), "'Grüß...'");
}

TEST_F(LogTest, DisabledLoggingWritesNothing) {
    ScratchDir dir("log-off");
    const fs::path file = dir / "nadrelo.log";
    log::setup(file, false);
    log::Logger("main").error("nicht geschrieben");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(log::enabled());
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
    ScratchDir dir("log-threads");
    const fs::path file = dir / "nadrelo.log";
    log::setup(file, true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const log::Logger logger("audio_service_dual");
            for (int i = 0; i < 200; ++i)
                logger.info("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();
    const auto lines = crlf_lines(read_file_bytes(file));
    ASSERT_EQ(lines.size(), 800u);
    for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, kLine)) << l;
}

TEST_F(LogTest, BannerAndStartLinesAndFoldersOfASession) {
    ScratchDir dir("log-session");
    testing::internal::CaptureStdout();
    Config config(dir / "Talmirone", DeviceDiscovery{});
    config.audio.save_dir = dir / "elsewhere" / "gespraeche";  // parent missing: not created
    config.audio.temp_dir = dir / "tmp_audio";
    fs::remove_all(config.audio.temp_dir.get());
    testing::internal::GetCapturedStdout();

    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        config.gui.enable_logging = enabled;
        const fs::path file = log::start_session(config, platform::RunMode::development, "main");
        EXPECT_EQ(file, dir / "Talmirone" / "temp_audio" / "nadrelo.log");
        EXPECT_TRUE(fs::is_directory(dir / "tmp_audio"));
        EXPECT_FALSE(fs::exists(dir / "elsewhere"));

        auto lines = crlf_lines(read_file_bytes(file));
        const std::string sep(70, '=');
        const size_t at = enabled ? 0 : 11;  // second round appends after the first
        ASSERT_EQ(lines.size(), at + (enabled ? 11 : 6));
        EXPECT_EQ(lines[at], "");
        EXPECT_EQ(lines[at + 1], sep);
        EXPECT_TRUE(std::regex_match(lines[at + 2],
                                     std::regex(R"(APP START: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")))
            << lines[at + 2];
        EXPECT_EQ(lines[at + 3], "Running as: Script");
        EXPECT_EQ(lines[at + 4], "Log file: " + file.string());
        EXPECT_EQ(lines[at + 5], sep);
        if (enabled) {
            const std::string messages[] = {sep, "Nadrelo gestartet", "Running as: Script",
                                            "Log-Datei: " + file.string(), sep};
            for (size_t i = 0; i < 5; ++i) {
                std::smatch m;
                ASSERT_TRUE(std::regex_match(lines[6 + i], m, kLine)) << lines[6 + i];
                EXPECT_EQ(m[1], "main");
                EXPECT_EQ(m[3], messages[i]);
            }
        }
    }
}

TEST_F(LogTest, UnwritableBannerGoesToTheEmergencyLog) {
    ScratchDir dir("log-emergency");
    test::ScopedEnv env;
    env.set("TMP", (dir / "systemp").string());
    fs::create_directories(dir / "systemp");
    const fs::path file = dir / "nadrelo.log";
    fs::create_directories(file);  // a folder where the file belongs
    log::write_start_banner(file, platform::RunMode::installed);

    const std::string emergency = read_file_bytes(dir / "systemp" / "talmirone_emergency.log");
    const std::string head = "\r\nERROR: Could not write to " + file.string() + ": ";
    EXPECT_EQ(emergency.rfind(head, 0), 0u) << emergency;
    EXPECT_GT(emergency.size(), head.size() + 2);
    EXPECT_EQ(emergency.substr(emergency.size() - 2), "\r\n");
    EXPECT_EQ(emergency.find('\n', head.size()), emergency.size() - 1);
}

}  // namespace
}  // namespace talmirone
