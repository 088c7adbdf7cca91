// The command channel in one process: the real listener on a loopback port of its own, real client
// sockets, the real poster and log file; the window operations are recorded (or, in the last test,
// the real TranscriptionWindow).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "app/startup/command_listener.h"
#include "app/startup/instance.h"
#include "app/startup/port_conflict.h"
#include "app/startup/startup.h"
#include "app/ui/dialogs.h"
#include "app/window/transcription_window.h"
#include "support/window_access.h"
#include "core/config.h"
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
        std::string shown;               // the text as the log shows it
        std::vector<std::string> lines;  // after the three "received" lines
        std::vector<std::string> ops;
    } cases[] = {
        {"/incoming", "/incoming", {"INFO 📨 /incoming -> Zeige Fenster"}, {"show_from_tray"}},
        {"/callstart",
         "/callstart",
         {"INFO 📥 /callstart -> Zeige Fenster und starte Transkription"},
         {"show_from_tray", "start_call"}},
        {"/callend", "/callend", {"INFO 📭 /callend -> Stoppe Transkription"}, {"end_call"}},
        {"/CALLSTART", "/CALLSTART", {"WARNING ⚠️  Unbekanntes Command: '/CALLSTART'"}, {}},
        {" /callend", " /callend", {"WARNING ⚠️  Unbekanntes Command: ' /callend'"}, {}},
        {"", "", {"WARNING ⚠️  Unbekanntes Command: ''"}, {}},
        {"/Änderung", "/Änderung", {"WARNING ⚠️  Unbekanntes Command: '/Änderung'"}, {}},
        // Control characters are shown escaped: no forged log line, no terminal escape sequence.
        {"/callstart\n", "/callstart\\n", {"WARNING ⚠️  Unbekanntes Command: '/callstart\\n'"}, {}},
        {"x\r\n2026-01-01 00:00:00,000 - main - INFO - Anwendung beendet",
         "x\\r\\n2026-01-01 00:00:00,000 - main - INFO - Anwendung beendet",
         {"WARNING ⚠️  Unbekanntes Command: 'x\\r\\n2026-01-01 00:00:00,000 - main - INFO - Anwendung "
          "beendet'"},
         {}},
        {"\x1b[2J\x07\t\\\x7f\xc2\x9b\xe2\x80\xa8",
         "\\x1b[2J\\x07\\t\\\\\\x7f\\u009b\\u2028",
         {"WARNING ⚠️  Unbekanntes Command: '\\x1b[2J\\x07\\t\\\\\\x7f\\u009b\\u2028'"},
         {}},
        // Bidirectional overrides and isolates would show the line reordered.
        {"/callend\xe2\x80\xae\xe2\x81\xa6x\xd8\x9c",
         "/callend\\u202e\\u2066x\\u061c",
         {"WARNING ⚠️  Unbekanntes Command: '/callend\\u202e\\u2066x\\u061c'"},
         {}},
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
        std::vector<std::string> want{"INFO " + rule, "INFO Command empfangen: '" + c.shown + "'",
                                      "INFO " + rule};
        want.insert(want.end(), c.lines.begin(), c.lines.end());
        ASSERT_TRUE(spin_until([&] { return log_messages(log_file).size() >= want.size(); })) << c.bytes;
        // Give delayed operations their time, then compare everything that happened.
        spin_until([&] { return recorded().size() >= c.ops.size(); });
        spin_until([] { return false; }, 250ms);
        EXPECT_EQ(log_messages(log_file), want) << c.bytes;
        EXPECT_EQ(recorded(), c.ops) << c.bytes;
        // Each entry stays one line of the file.
        const std::string file = test::read_file_bytes(log_file);
        EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), static_cast<long>(want.size())) << c.bytes;
    }
}

// Clients that connect and say nothing hold nobody up, however many there are: every command is
// served while they are still connected, long before their read limit drops them.
TEST_F(CommandChannelTest, SilentClientsDoNotHoldUpTheCommands) {
    CommandDispatcher dispatcher(recording_actions(), logger);
    std::uint16_t port = start_listener(dispatcher);
    std::vector<net::TcpSocket> silent;
    for (std::size_t i = 0; i < kMaxPendingConnections + 4; ++i) {
        silent.push_back(net::TcpSocket::create());
        silent.back().connect("127.0.0.1", port, 2000ms);
    }
    for (int i = 0; i < 10; ++i) send_raw(port, "/incoming");
    ASSERT_TRUE(spin_until([&] { return recorded().size() == 10; }));

    // Beyond the bound of open connections the oldest silent ones gave way (after their grace);
    // none timed out yet.
    EXPECT_EQ(count_lines_with("ERROR Command-Listener Fehler: timed out"), 0u)
        << test::read_file_bytes(log_file);
    EXPECT_GE(count_lines_with("ERROR Command-Listener Fehler: zu viele offene Verbindungen"),
              silent.size() - kMaxPendingConnections);
    EXPECT_EQ(count_lines_with("INFO Command empfangen: '/incoming'"), 10u);
    // The ones still open are dropped at their read limit, and the channel goes on.
    ASSERT_TRUE(spin_until([&] { return count_lines_with("timed out") > 0; }, 8s));
    send_raw(port, "/callend");
    ASSERT_TRUE(spin_until([&] { return recorded().size() == 11; }));
}

// Many launchers at once (the softphone's events of many calls, a script): every complete command
// arrives, none is closed as one too many, none waits until its sender gives up.
TEST_F(CommandChannelTest, BurstsOfCompleteCommandsAllArrive) {
    CommandDispatcher dispatcher(recording_actions(), logger);
    const std::uint16_t port = start_listener(dispatcher);
    constexpr int kSenders = 32;
    constexpr int kRounds = 10;
    std::atomic<int> failed{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&] {
            ++ready;
            while (ready < kSenders) std::this_thread::yield();  // all start together
            for (int r = 0; r < kRounds; ++r) {
                try {
                    send_raw(port, "/incoming");
                } catch (const std::exception&) {
                    ++failed;
                }
            }
        });
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(failed, 0);
    ASSERT_TRUE(spin_until([&] { return recorded().size() == kSenders * kRounds; }, 20s))
        << recorded().size() << " of " << kSenders * kRounds << "\n"
        << test::read_file_bytes(log_file);
    EXPECT_EQ(count_lines_with("ERROR"), 0u) << test::read_file_bytes(log_file);
}

TEST_F(CommandChannelTest, BrokenOrSilentConnectionCostsOnlyThatConnection) {
    CommandDispatcher dispatcher(recording_actions(), logger);
    std::uint16_t port = start_listener(dispatcher);

    send_raw(port, "/call\xff\xfe");
    send_raw(port, "/inc\xC3");  // cut inside a character
    send_raw(port, "/incoming");
    ASSERT_TRUE(spin_until([&] { return recorded().size() == 1; }));

    // A client that connects and says nothing is dropped after the read limit; meanwhile the next
    // one is served.
    net::TcpSocket silent = net::TcpSocket::create();
    silent.connect("127.0.0.1", port, 2000ms);
    std::this_thread::sleep_for(50ms);
    send_raw(port, "/callend");
    ASSERT_TRUE(spin_until([&] { return recorded().size() == 2; }));
    EXPECT_EQ(count_lines_with("timed out"), 0u);
    ASSERT_TRUE(spin_until([&] { return count_lines_with("timed out") == 1; }, 8s));

    EXPECT_EQ(recorded(), (std::vector<std::string>{"show_from_tray", "end_call"}));
    auto lines = log_messages(log_file);
    std::vector<std::string> errors;
    for (const auto& l : lines)
        if (l.rfind("ERROR ", 0) == 0) errors.push_back(l);
    EXPECT_THAT(
        errors,
        ElementsAre(HasSubstr("ERROR Command-Listener Fehler: invalid UTF-8: byte 0xff at position 5"),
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
        if (r.size() >= 2 && start_ran == std::chrono::steady_clock::time_point{})
            start_ran = std::chrono::steady_clock::now();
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
                  c.hidden_line ? std::vector<std::string>{"INFO Starte versteckt im System Tray"}
                                : std::vector<std::string>{})
            << c.command.value_or("<none>");
    }
}

TEST_F(CommandChannelTest, ListenerStopsOnShutdownAndReportsAPortInUse) {
    CommandDispatcher dispatcher(recording_actions(), logger);
    std::uint16_t port = start_listener(dispatcher);

    // A second listener on the same port cannot start, and hands its error on.
    std::string reported;
    command_listener(dispatcher, shutdown, logger, port, [&](const std::string& error) { reported = error; });
    EXPECT_EQ(count_lines_with("ERROR Command-Listener Fehler beim Start: [Errno"), 1u);
    EXPECT_THAT(reported, HasSubstr("[Errno 98]"));

    shutdown = true;
    listener.join();
    EXPECT_EQ(log_messages(log_file).back(), "INFO Command-Listener beendet");
    EXPECT_FALSE(server.is_open());
}

// A free loopback port (free when asked; nobody else in this test binds it).
std::uint16_t free_port() {
    net::TcpSocket s = net::TcpSocket::create();
    s.bind("127.0.0.1", 0);
    return s.local_port();
}

// The second start tells a running instance (whose listener may come up a moment later) from
// another program that holds the lock port with nobody listening behind it.
TEST_F(CommandChannelTest, SecondStartFindsTheRunningInstanceOrNobody) {
    const std::uint16_t port = free_port();
    EXPECT_FALSE(wait_for_listener(port, 300ms));
    EXPECT_EQ(forward_command("/incoming", logger, port, 300ms), ForwardResult::refused);
    EXPECT_EQ(count_lines_with("ERROR Fehler: Konnte nicht mit laufender Instanz kommunizieren: [Errno 111]"),
              1u);

    // The listener comes up while the second start waits for it: the command arrives.
    CommandDispatcher dispatcher(recording_actions(), logger);
    std::thread late([&] {
        std::this_thread::sleep_for(400ms);
        server = open_command_socket(port);
        serve_commands(server, dispatcher, shutdown, logger);
    });
    EXPECT_TRUE(wait_for_listener(port, 5s));
    EXPECT_EQ(forward_command("/incoming", logger, port, 5s), ForwardResult::sent);
    ASSERT_TRUE(spin_until([&] { return recorded() == std::vector<std::string>{"show_from_tray"}; }));
    // The look at the port was silent: only the forwarded command reached the listener.
    EXPECT_EQ(count_lines_with("Command empfangen"), 1u);
    shutdown = true;
    late.join();
}

// What the user sees when another program holds a port: an error box naming the port, and a log
// line. The real boxes are also grabbed as pictures for the README.
TEST_F(CommandChannelTest, PortsTakenByAnotherProgramAreShownAndLogged) {
    ui::Dialogs::script();
    report_lock_port_taken(logger, 47289);
    report_command_port_taken(logger, 47290, "[Errno 98] Address already in use");
    const auto shown = ui::Dialogs::shown();
    ui::Dialogs::stop_scripting();
    ui::Dialogs::clear_shown();
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& box : shown) {
        EXPECT_EQ(box.kind, ui::DialogKind::Critical);
        EXPECT_EQ(box.title, "Fehler");
    }
    EXPECT_THAT(shown[0].text.toStdString(),
                HasSubstr("Der Port 47289 (127.0.0.1) ist von einem anderen Programm belegt"));
    EXPECT_THAT(shown[1].text.toStdString(), HasSubstr("Der Port 47290 (127.0.0.1)"));
    EXPECT_THAT(shown[1].text.toStdString(), HasSubstr("[Errno 98] Address already in use"));
    EXPECT_EQ(count_lines_with("ERROR Port 47289 ist von einem anderen Programm belegt"), 1u);
    EXPECT_EQ(count_lines_with("ERROR Port 47290 nicht verfügbar"), 1u);

    const std::filesystem::path pictures = test::env_or("TALMIRONE_TEST_TMP", dir.path().string());
    std::filesystem::create_directories(pictures);
    for (std::uint16_t port : {47289, 47290}) {
        QTimer::singleShot(300, [&, port] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                box->grab().save(QString::fromStdString(
                    (pictures / ("port_" + std::to_string(port) + "_taken.png")).string()));
                box->close();
            }
        });
        if (port == 47289)
            report_lock_port_taken(logger, port);
        else
            report_command_port_taken(logger, port, "[Errno 98] Address already in use");
    }
    EXPECT_TRUE(std::filesystem::exists(pictures / "port_47289_taken.png"));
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

// The real window behind the channel. The call start's service build is held behind a start-up
// model load until the running call's status was read; then it fails, always on the model (an empty
// hub cache and a closed hub address), and the status says so until the call ends.
TEST_F(CommandChannelTest, ChannelDrivesTheRealWindow) {
    // The failure's box returns at once.
    ui::Dialogs::script();
    TranscriptionWindow window;
    window.hide_window();
    ServiceHolder& holder = in(window).call_state().holder;
    holder.begin_startup_load();
    CommandDispatcher dispatcher(window_actions(window), logger);
    std::uint16_t port = start_listener(dispatcher);
    const QString model = QString::fromStdString(config().audio.whisper_model.get());
    auto status = [&] { return in(window).status_label()->text(); };

    send_raw(port, "/callstart");
    ASSERT_TRUE(spin_until([&] { return window.isVisible(); }));
    ASSERT_TRUE(spin_until([&] { return count_lines_with("Gespräch gestartet") == 1; }));
    EXPECT_TRUE(status().startsWith("Gespräch läuft (seit ")) << status().toStdString();
    EXPECT_TRUE(ui::Dialogs::shown().empty());

    holder.end_startup_load();
    const QString failed =
        QStringLiteral(
            "Sprachmodell '%1' fehlt – keine Verbindung zum Modell-Server (siehe Meldung) – "
            "zum Anzeigen klicken")
            .arg(model);
    ASSERT_TRUE(spin_until([&] { return status() == failed; })) << status().toStdString();
    const auto shown = ui::Dialogs::shown();
    std::string titles;
    for (const auto& box : shown) titles += box.title.toStdString() + "; ";
    // The call's box; the window's own start-up check of the model may show its box ("Sprachmodell
    // fehlt") before or after it.
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const auto& box) {
        return box.title == "Sprachmodell nicht verfügbar";
    })) << titles;

    send_raw(port, "/callend");
    ASSERT_TRUE(spin_until([&] { return status().startsWith("Gespräch beendet"); }));
    // The duration is the call's wall-clock time, which a slow machine may push past a second.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Gespräch beendet - Dauer: \\d+:\\d\\d$"))
                    .match(status())
                    .hasMatch())
        << status().toStdString();
    ui::Dialogs::stop_scripting();
    ui::Dialogs::clear_shown();
}

}  // namespace
}  // namespace talmirone::startup
