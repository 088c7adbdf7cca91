// The Windows-built Talmirone_Command.exe, run under wine, hands its command to the Linux Talmirone
// over the real loopback command port: both real processes, the bytes as the Linux program logs them.
#include <gtest/gtest.h>

#include <csignal>

#include "support/app_instance.h"
#include "support/child_process.h"
#include "support/log_lines.h"
#include "support/scratch_dir.h"

namespace talmirone {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(LauncherUnderWine, CommandsReachTheRunningLinuxProgram) {
    test::ScratchDir dir("launcher_wine");
    const fs::path log = dir / "local/Talmirone/temp_audio/nadrelo.log";
    test::wait_for_free_app_ports();
    test::ChildProcess app(test::program_path("Talmirone"), {}, {.env = test::isolated_app_env(dir.path())});
    ASSERT_TRUE(test::wait_for_log_line(log, "Command-Listener gestartet auf Port 47290", 1, 20s))
        << test::read_file_bytes(log);

    const fs::path windows_bin = test::env_or("TALMIRONE_WINDOWS_BIN_DIR", "");
    const std::string wine_run = test::env_or("TALMIRONE_WINE_RUN", "");
    const std::string prefix = test::env_or("TALMIRONE_WINE_PREFIX", "");
    ASSERT_TRUE(fs::is_regular_file(windows_bin / "Talmirone_Command.exe")) << windows_bin;
    // Wine turns the Linux arguments into the Windows command line in the locale's character set.
    const test::ChildOptions wine_env{.env = {{"LC_ALL", "C.UTF-8"}}};

    struct Case {
        std::string arg, received, effect;
    } cases[] = {
        {"/callstart", "/callstart", "INFO 📥 /callstart -> Zeige Fenster und starte Transkription"},
        // Read from the wide command line and lower-cased, umlaut included.
        {"/CALLEND", "/callend", "INFO 📭 /callend -> Stoppe Transkription"},
        {"/\xC3\x84rger", "/\xC3\xA4rger", "WARNING ⚠️  Unbekanntes Command: '/\xC3\xA4rger'"},
    };
    for (const Case& c : cases) {
        const std::size_t before = test::count_log_lines(log, c.effect);
        test::ChildProcess launcher(
            wine_run, {"--prefix", prefix, (windows_bin / "Talmirone_Command.exe").string(), c.arg},
            wine_env);
        // The first run may create the wine prefix.
        ASSERT_TRUE(launcher.wait(120s)) << c.arg;
        EXPECT_EQ(launcher.exit_code(), 0) << c.arg;
        EXPECT_TRUE(test::wait_for_log_line(log, c.effect, before + 1)) << c.arg << "\n"
                                                                        << test::read_file_bytes(log);
        EXPECT_GE(test::count_log_lines(log, "INFO Command empfangen: '" + c.received + "'"), 1u) << c.arg;
    }

    app.send_signal(SIGTERM);
    ASSERT_TRUE(app.wait(10s));
    EXPECT_EQ(app.exit_code(), 0);
}

}  // namespace
}  // namespace talmirone
