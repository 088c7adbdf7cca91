// The command channel in one process: the real listener on a loopback port of its own, real client
// sockets, the real poster and log file; the window operations are recorded (or, in the last test,
// the real TranscriptionWindow).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <mutex>
#include <thread>

#include "app/startup/command_listener.h"
#include "app/startup/startup.h"
#include "app/ui/dialogs.h"
#include "app/window/transcription_window.h"
#include "support/window_access.h"
#include "core/log.h"
#include "qt_test_app.h"
#include "support/log_lines.h"
#include "support/scratch_dir.h"

namespace talmirone::startup {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

QApplication& app() { return test::qt_app<QApplication>(); }
using test::spin_until;

// Connects, writes the bytes (none for an empty text) and closes.
void send_raw(std::uint16_t port, const std::string& bytes) {
    net::TcpSocket client = net::TcpSocket::create();
    client.connect("127.0.0.1", port, 2000ms);
    if (!bytes.empty()) client.send_all(bytes, 2000ms);
}

std::vector<std::string> log_messages(const std::filesystem::path& file) { return test::log_messages(file); }

class CommandChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        log::setup(log_file, true);
    }
    void TearDown() override {
        shutdown = true;
        if (listener.joinable()) listener.join();
        log::setup(log_file, false);
    }

    CommandActions recording_actions() {
        auto rec = [this](const char* what) {
            return [this, what] {
                std::lock_guard lock(mutex);
                actions.emplace_back(what);
            };
        };
        return {rec("show_from_tray"), rec("start_call"), rec("end_call"), rec("show_plain"), rec("hide")};
    }

    // Starts serve_commands on a free port with the given dispatcher.
    std::uint16_t start_listener(CommandDispatcher& dispatcher) {
        server = open_command_socket(0);
        std::uint16_t port = server.local_port();
        listener = std::thread([this, &dispatcher] { serve_commands(server, dispatcher, shutdown, logger); });
        return port;
    }

    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex);
        return actions;
    }
    std::size_t count_lines_with(const std::string& part) { return test::count_log_lines(log_file, part); }

    test::ScratchDir dir{"command_channel"};
    std::filesystem::path log_file = dir / "temp_audio/nadrelo.log";
    log::Logger logger{"main"};
    std::atomic<bool> shutdown{false};
    net::TcpSocket server;
    std::thread listener;
    std::mutex mutex;
    std::vector<std::string> actions;
};

TEST_F(CommandChannelTest, EachTextLogsItsLinesAndPostsItsOperations) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;  // after the three "received" lines
        std::vector<std::string> ops;
    } cases[] = {
        {"/incoming", {"INFO 📨 /incoming -> Zeige Fenster"}, {"show_from_tray"}},
        {"/callstart",
         {"INFO 📥 /callstart -> Zeige Fenster und starte Transkription"},
         {"show_from_tray", "start_call"}},
        {"/callend", {"INFO 📭 /callend -> Stoppe Transkription"}, {"end_call"}},
        {"/CALLSTART", {"WARNING ⚠️  Unbekanntes Command: '/CALLSTART'"}, {}},
        {"/callstart\n", {"WARNING ⚠️  Unbekanntes Command: '/callstart\n'"}, {}},
        {" /callend", {"WARNING ⚠️  Unbekanntes Command: ' /callend'"}, {}},
        {"", {"WARNING ⚠️  Unbekanntes Command: ''"}, {}},
    };
    CommandDispatcher dispatcher(recording_actions(), logger);
    std::uint16_t port = start_listener(dispatcher);
    const std::string rule(50, '=');
    for (const Case& c : cases) {
        std::filesystem::resize_file(log_file, 0);
        {
            std::lock_guard lock(mutex);
            actions.clear();
        }
        send_raw(port, c.bytes);
        std::vector<std::string> want{"INFO " + rule, "INFO Command empfangen: '" + c.bytes + "'", "INFO " + rule};
        want.insert(want.end(), c.lines.begin(), c.lines.end());
        ASSERT_TRUE(spin_until([&] { return log_messages(log_file).size() >= want.size(); })) << c.bytes;
        // Give delayed operations their time, then compare everything that happened.
        spin_until([&] { return recorded().size() >= c.ops.size(); });
        spin_until([] { return false; }, 250ms);
        EXPECT_EQ(log_messages(log_file), want) << c.bytes;
        EXPECT_EQ(recorded(), c.ops) << c.bytes;
    }
}

TEST_F(CommandChannelTest, BrokenOrSilentConnectionCostsOnlyThatConnection) {
    CommandDispatcher dispatcher(recording_actions(), logger);
    std::uint16_t port = start_listener(dispatcher);

    send_raw(port, "/call\xff\xfe");
    send_raw(port, "/inc\xC3");  // cut inside a character
    send_raw(port, "/incoming");
    ASSERT_TRUE(spin_until([&] { return recorded().size() == 1; }));

    // A client that connects and says nothing is dropped after the read limit; the next one is served.
    net::TcpSocket silent = net::TcpSocket::create();
    silent.connect("127.0.0.1", port, 2000ms);
    std::this_thread::sleep_for(50ms);
    send_raw(port, "/callend");
    ASSERT_TRUE(spin_until([&] { return recorded().size() == 2; }, 8s));

    EXPECT_EQ(recorded(), (std::vector<std::string>{"show_from_tray", "end_call"}));
    auto lines = log_messages(log_file);
    std::vector<std::string> errors;
    for (const auto& l : lines)
        if (l.rfind("ERROR ", 0) == 0) errors.push_back(l);
    EXPECT_THAT(errors, ElementsAre(HasSubstr("ERROR Command-Listener Fehler: invalid UTF-8: byte 0xff at position 5"),
                                    HasSubstr("ERROR Command-Listener Fehler: invalid UTF-8: byte 0xc3 at position 4"),
                                    "ERROR Command-Listener Fehler: timed out"));
    EXPECT_EQ(count_lines_with("Command empfangen"), 2u);
}

TEST_F(CommandChannelTest, CallEndRightAfterCallStartRunsAfterThatCallStart) {
    CommandDispatcher dispatcher(recording_actions(), logger);
    std::uint16_t port = start_listener(dispatcher);
    auto t0 = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point start_ran{};
    send_raw(port, "/callstart");
    ASSERT_TRUE(spin_until([&] { return count_lines_with("/callstart ->") == 1; }));
    send_raw(port, "/callend");
    ASSERT_TRUE(spin_until([&] {
        auto r = recorded();
        if (r.size() >= 2 && start_ran == std::chrono::steady_clock::time_point{}) start_ran = std::chrono::steady_clock::now();
        return r.size() == 3;
    }));
    EXPECT_EQ(recorded(), (std::vector<std::string>{"show_from_tray", "start_call", "end_call"}));
    EXPECT_GE(start_ran - t0, 200ms);

    // The same holds against the first start's longer delay.
    {
        std::lock_guard lock(mutex);
        actions.clear();
    }
    dispatcher.on_start_command("/callstart");
    send_raw(port, "/callend");
    ASSERT_TRUE(spin_until([&] { return recorded().size() == 3; }));
    EXPECT_EQ(recorded(), (std::vector<std::string>{"show_from_tray", "start_call", "end_call"}));
}

TEST_F(CommandChannelTest, FirstStartCommands) {
    struct Case {
        std::optional<std::string> command;
        std::vector<std::string> ops;
        bool hidden_line;
    } cases[] = {
        {"/incoming", {"show_from_tray"}, false},
        {"/callstart", {"show_from_tray", "start_call"}, false},
        {"/callend", {"show_plain", "end_call"}, false},
        {std::nullopt, {"hide"}, true},
        {"/hallo", {"hide"}, true},
    };
    CommandDispatcher dispatcher(recording_actions(), logger);
    for (const Case& c : cases) {
        std::filesystem::resize_file(log_file, 0);
        {
            std::lock_guard lock(mutex);
            actions.clear();
        }
        dispatcher.on_start_command(c.command);
        spin_until([&] { return recorded().size() >= c.ops.size(); });
        spin_until([] { return false; }, 100ms);
        EXPECT_EQ(recorded(), c.ops) << c.command.value_or("<none>");
        EXPECT_EQ(log_messages(log_file),
                  c.hidden_line ? std::vector<std::string>{"INFO Starte versteckt im System Tray"} : std::vector<std::string>{})
            << c.command.value_or("<none>");
    }
}

TEST_F(CommandChannelTest, ListenerStopsOnShutdownAndReportsAPortInUse) {
    CommandDispatcher dispatcher(recording_actions(), logger);
    std::uint16_t port = start_listener(dispatcher);

    // A second listener on the same port cannot start.
    command_listener(dispatcher, shutdown, logger, port);
    EXPECT_EQ(count_lines_with("ERROR Command-Listener Fehler beim Start: [Errno"), 1u);

    shutdown = true;
    listener.join();
    EXPECT_EQ(log_messages(log_file).back(), "INFO Command-Listener beendet");
    EXPECT_FALSE(server.is_open());
}

TEST(Arguments, FirstArgumentLowerCased) {
    char prog[] = "Talmirone", a[] = "/CallStart", b[] = "/callend", u[] = "/\xC3\x84NDERN";
    char* none[] = {prog, nullptr};
    char* two[] = {prog, a, b, nullptr};
    char* umlaut[] = {prog, u, nullptr};
    EXPECT_EQ(parse_arguments(1, none), std::nullopt);
    EXPECT_EQ(parse_arguments(3, two), "/callstart");
    EXPECT_EQ(parse_arguments(2, umlaut), "/\xC3\xA4ndern");
}

// The real window behind the channel: a call start shows it with the running call's status.
TEST_F(CommandChannelTest, ChannelDrivesTheRealWindow) {
    // The window's own start-up work (model check) may ask or warn; such boxes return at once.
    ui::Dialogs::script();
    TranscriptionWindow window;
    window.hide_window();
    CommandDispatcher dispatcher(window_actions(window), logger);
    std::uint16_t port = start_listener(dispatcher);

    send_raw(port, "/callstart");
    ASSERT_TRUE(spin_until([&] { return window.isVisible(); }));
    ASSERT_TRUE(spin_until([&] { return in(window).status_label()->text().startsWith("Gespräch läuft (seit "); }));

    send_raw(port, "/callend");
    ASSERT_TRUE(spin_until([&] { return in(window).status_label()->text().startsWith("Gespräch beendet"); }));
    EXPECT_EQ(in(window).status_label()->text(), "Gespräch beendet - Dauer: 0:00");
    ui::Dialogs::stop_scripting();
    ui::Dialogs::clear_shown();
}

}  // namespace
}  // namespace talmirone::startup
