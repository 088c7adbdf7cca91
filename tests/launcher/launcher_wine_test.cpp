// The Windows-built Talmirone_Command.exe, run under wine, hands its command to the Linux Talmirone
// over the real loopback command port: both real processes, the bytes as the Linux program logs them.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "platform/socket.h"
#include "support/child_process.h"
#include "support/log_lines.h"
#include "support/scratch_dir.h"

namespace talmirone {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Waits until an instance of an earlier test has let go of the lock and command ports.
void wait_for_free_ports() {
    for (int i = 0; i < 500; ++i) {
        try {
            net::TcpSocket lock = net::TcpSocket::create();
            lock.bind("127.0.0.1", 47289);
            net::TcpSocket channel = net::TcpSocket::create();
            channel.set_reuse_address();
            channel.bind("127.0.0.1", 47290);
            return;
        } catch (const net::SocketError&) {
            std::this_thread::sleep_for(20ms);
        }
    }
}

TEST(LauncherUnderWine, CommandsReachTheRunningLinuxProgram) {
    test::ScratchDir dir("launcher_wine");
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "home");
    const fs::path log = dir / "local/Talmirone/temp_audio/nadrelo.log";
    test::ChildOptions linux_env{.env = {
                                     {"LOCALAPPDATA", (dir / "local").string()},
                                     {"TMP", (dir / "tmp").string()},
                                     {"HOME", (dir / "home").string()},
                                     {"XDG_CACHE_HOME", (dir / "home/.cache").string()},
                                     // Model downloads go to a closed local port.
                                     {"HF_ENDPOINT", "http://127.0.0.1:9"},
                                     {"TALMIRONE_SILERO_VAD_URL", "http://127.0.0.1:9/silero.zip"},
                                     {"QT_QPA_PLATFORM", "offscreen"},
                                 }};
    wait_for_free_ports();
    test::ChildProcess app(test::program_path("Talmirone"), {}, linux_env);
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
        test::ChildProcess launcher(wine_run, {"--prefix", prefix, (windows_bin / "Talmirone_Command.exe").string(), c.arg},
                                    wine_env);
        // The first run may create the wine prefix.
        ASSERT_TRUE(launcher.wait(120s)) << c.arg;
        EXPECT_EQ(launcher.exit_code(), 0) << c.arg;
        EXPECT_TRUE(test::wait_for_log_line(log, c.effect, before + 1)) << c.arg << "\n" << test::read_file_bytes(log);
        EXPECT_GE(test::count_log_lines(log, "INFO Command empfangen: '" + c.received + "'"), 1u) << c.arg;
    }

    app.send_signal(SIGTERM);
    ASSERT_TRUE(app.wait(10s));
    EXPECT_EQ(app.exit_code(), 0);
}

}  // namespace
}  // namespace talmirone
