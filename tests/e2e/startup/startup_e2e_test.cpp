// Talmirone and Talmirone_Command as real processes on the real ports: start-up, first-start
// commands, the command channel, the second start, signals. Each test points the program at a fresh
// LOCALAPPDATA and runs it under the offscreen platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

#include "platform/socket/socket.h"
#include "support/app_instance.h"
#include "support/child_process.h"
#include "support/log_lines.h"
#include "support/scratch_dir.h"

namespace talmirone {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr std::uint16_t kLockPort = 47289;
constexpr std::uint16_t kCommandPort = 47290;

// One user-data tree and the programs started against it.
class Installation {
public:
    Installation() { options.env = test::isolated_app_env(dir.path()); }
    std::filesystem::path user_data() const { return dir / "local/Talmirone"; }
    std::filesystem::path log_file() const { return user_data() / "temp_audio/nadrelo.log"; }

    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args, bool close_stdio = false) {
        test::ChildOptions o = options;
        o.close_stdio = close_stdio;
        return std::make_unique<ChildProcess>(test::program_path("Talmirone"), args, o);
    }
    // Starts the running instance and waits until its command channel is up.
    std::unique_ptr<ChildProcess> start_running(const std::vector<std::string>& args = {},
                                                bool close_stdio = false) {
        test::wait_for_free_app_ports();
        auto p = start(args, close_stdio);
        EXPECT_TRUE(wait_for("Command-Listener gestartet auf Port 47290", ++listener_starts));
        return p;
    }
    // Runs a short-lived program to its end; its exit status, or -1 when it did not end in time.
    int run(const std::string& program, const std::vector<std::string>& args) {
        ChildProcess p(test::program_path(program), args, options);
        return p.wait(15s) ? p.exit_code() : -1;
    }
    bool wait_for(const std::string& part, std::size_t count = 1, std::chrono::milliseconds limit = 10s) {
        return test::wait_for_log_line(log_file(), part, count, limit);
    }
    std::size_t count(const std::string& part) { return test::count_log_lines(log_file(), part); }
    std::vector<std::string> lines() { return test::log_messages(log_file()); }

    // Ends the program with a signal and checks the end steps.
    void stop(ChildProcess& p, int signal = SIGTERM) {
        p.send_signal(signal);
        ASSERT_TRUE(p.wait(10s));
        EXPECT_EQ(p.exit_code(), 0);
        // Other threads may still write a line in between, and printed text without a console may
        // follow a line, so only the order of the lines' beginnings is checked.
        auto all = lines();
        auto starting = [&](const std::string& head) {
            return std::find_if(all.begin(), all.end(),
                                [&](const std::string& l) { return l.rfind(head, 0) == 0; });
        };
        auto signal_line = starting("INFO Signal empfangen - beende Anwendung");
        auto end_line = starting("INFO Anwendung beendet");
        EXPECT_NE(signal_line, all.end()) << test::read_file_bytes(log_file());
        EXPECT_NE(end_line, all.end());
        EXPECT_LT(signal_line, end_line);
    }

    test::ScratchDir dir{"startup_e2e"};
    test::ChildOptions options;
    std::size_t listener_starts = 0;
};

void send_raw(const std::string& bytes) {
    net::TcpSocket client = net::TcpSocket::create();
    client.connect("127.0.0.1", kCommandPort, 2000ms);
    if (!bytes.empty()) client.send_all(bytes, 2000ms);
}

TEST(StartupE2E, FreshStartRunsHiddenAndServesTheChannelUntilTerminated) {
    Installation inst;
    auto app = inst.start_running();
    // The first start writes the default configuration, byte for byte.
    std::string golden = test::read_file_bytes(
        std::filesystem::path(test::env_or("TALMIRONE_SOURCE_DIR", ".")) / "tests/core/golden/default.json");
    for (auto at = golden.find("@BASE@"); at != std::string::npos; at = golden.find("@BASE@"))
        golden.replace(at, 6, inst.user_data().string());
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(test::read_file_bytes(inst.user_data() / "config.json"), golden);
    EXPECT_EQ(inst.count("INFO App-Instanz gestartet (Singleton)"), 1u);
    EXPECT_EQ(inst.count("INFO Starte versteckt im System Tray"), 1u);

    // Each command through the launcher, which lower-cases it.
    struct Step {
        std::string arg, received, effect;
    } steps[] = {
        {"/incoming", "/incoming", "INFO 📨 /incoming -> Zeige Fenster"},
        {"/CALLSTART", "/callstart", "INFO 📥 /callstart -> Zeige Fenster und starte Transkription"},
        {"/callend", "/callend", "INFO 📭 /callend -> Stoppe Transkription"},
        {"/Hallo", "/hallo", "WARNING ⚠️  Unbekanntes Command: '/hallo'"},
    };
    for (const Step& s : steps) {
        std::size_t before = inst.count(s.effect);
        EXPECT_EQ(inst.run("Talmirone_Command", {s.arg}), 0);
        EXPECT_TRUE(inst.wait_for(s.effect, before + 1)) << s.arg;
        EXPECT_GE(inst.count("INFO Command empfangen: '" + s.received + "'"), 1u) << s.arg;
    }
    EXPECT_TRUE(inst.wait_for("Gespräch gestartet"));

    // Raw clients: nothing, a line end after the command, broken bytes, silence. None of them stops
    // the channel.
    send_raw("");
    EXPECT_TRUE(inst.wait_for("WARNING ⚠️  Unbekanntes Command: ''"));
    send_raw("/callstart\n");
    EXPECT_TRUE(inst.wait_for("WARNING ⚠️  Unbekanntes Command: '/callstart\\n'"));
    send_raw("\xff\xfe\x00garbage");
    EXPECT_TRUE(inst.wait_for("ERROR Command-Listener Fehler: invalid UTF-8"));
    {
        net::TcpSocket silent = net::TcpSocket::create();
        silent.connect("127.0.0.1", kCommandPort, 2000ms);
        std::size_t before = inst.count("📨 /incoming");
        EXPECT_EQ(inst.run("Talmirone_Command", {"/incoming"}), 0);
        EXPECT_TRUE(inst.wait_for("ERROR Command-Listener Fehler: timed out"));
        EXPECT_TRUE(inst.wait_for("📨 /incoming", before + 1));
    }
    std::size_t calls = inst.count("INFO 📥 /callstart");
    EXPECT_EQ(inst.run("Talmirone_Command", {"/callstart"}), 0);
    EXPECT_TRUE(inst.wait_for("INFO 📥 /callstart", calls + 1));

    inst.stop(*app, SIGTERM);
}

TEST(StartupE2E, SecondStartForwardsItsCommandOrEndsQuietly) {
    Installation inst;
    auto app = inst.start_running();

    EXPECT_EQ(inst.run("Talmirone", {"/CALLEND", "/incoming"}), 0);
    EXPECT_TRUE(inst.wait_for("INFO Command empfangen: '/callend'"));
    EXPECT_EQ(inst.count("INFO Command '/callend' an laufende Instanz gesendet"), 1u);
    EXPECT_EQ(inst.count("App-Instanz gestartet"), 1u);
    // Its own process start runs too: two banners' worth of start lines by now.
    EXPECT_EQ(inst.count("INFO Nadrelo gestartet"), 2u);

    // Without a command the second start tells the running instance nothing.
    EXPECT_EQ(inst.run("Talmirone", {}), 0);
    EXPECT_TRUE(inst.wait_for("INFO Nadrelo gestartet", 3));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(inst.count("Command empfangen"), 1u) << test::read_file_bytes(inst.log_file());
    EXPECT_EQ(inst.count("an laufende Instanz gesendet"), 1u);

    inst.stop(*app, SIGINT);
}

// The softphone's commands get through however many clients connect and stay silent.
TEST(StartupE2E, SilentClientsDoNotCostTheSoftphonesCommands) {
    Installation inst;
    auto app = inst.start_running();
    std::vector<net::TcpSocket> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(net::TcpSocket::create());
        silent.back().connect("127.0.0.1", kCommandPort, 2000ms);
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(inst.run("Talmirone_Command", {"/incoming"}), 0);
    EXPECT_TRUE(inst.wait_for("INFO 📨 /incoming -> Zeige Fenster", 10))
        << test::read_file_bytes(inst.log_file());
    EXPECT_EQ(inst.count("INFO Command empfangen: '/incoming'"), 10u);
    inst.stop(*app);
}

// Another program holds the lock port with nobody of ours listening behind it: the start neither
// forwards into the void nor ends silently, it says which port is taken (and waits in its box).
TEST(StartupE2E, LockPortHeldByAnotherProgramIsReported) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/callstart"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(args.empty() ? "<none>" : args[0]);
        Installation inst;
        test::wait_for_free_app_ports();
        net::TcpSocket lock = net::TcpSocket::create();
        lock.bind("127.0.0.1", kLockPort);
        auto p = inst.start(args);
        EXPECT_TRUE(inst.wait_for("ERROR Port 47289 ist von einem anderen Programm belegt", 1, 20s))
            << test::read_file_bytes(inst.log_file());
        if (!args.empty()) {
            EXPECT_EQ(inst.count("ERROR Fehler: Konnte nicht mit laufender Instanz kommunizieren: [Errno "
                                 "111] Connection refused"),
                      1u);
        }
        EXPECT_EQ(inst.count("App-Instanz gestartet"), 0u);
        // The error box is up: the process waits for the user.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(p->running());
        p->send_signal(SIGKILL);
        p->wait(10s);
    }
}

// Another program listens on the command port: the program runs on, tells the user and logs it.
TEST(StartupE2E, CommandPortHeldByAnotherProgramIsReported) {
    Installation inst;
    test::wait_for_free_app_ports();
    net::TcpSocket foreign = net::TcpSocket::create();
    foreign.set_reuse_address();  // earlier tests' connections may linger on the port
    foreign.bind("127.0.0.1", kCommandPort);
    foreign.listen(1);
    auto app = inst.start({});
    EXPECT_TRUE(inst.wait_for("ERROR Port 47290 nicht verfügbar", 1, 20s))
        << test::read_file_bytes(inst.log_file());
    EXPECT_EQ(inst.count("ERROR Command-Listener Fehler beim Start: [Errno 98]"), 1u);
    EXPECT_EQ(inst.count("App-Instanz gestartet"), 1u);
    inst.stop(*app);
}

TEST(StartupE2E, FirstStartCommandsAndAMissingConsole) {
    struct Case {
        std::string arg;
        std::string window_line;  // shows that the command's operation ran
        bool close_stdio;
    } cases[] = {
        {"/incoming", "INFO Zeige Fenster aus System Tray", false},
        {"/CallStart", "Gespräch gestartet", true},
        {"/callend", "Gespräch beendet", false},
    };
    for (const Case& c : cases) {
        Installation inst;
        auto app = inst.start_running({c.arg}, c.close_stdio);
        EXPECT_TRUE(inst.wait_for(c.window_line)) << c.arg;
        EXPECT_EQ(inst.count("Starte versteckt"), 0u) << c.arg;
        EXPECT_EQ(inst.count("Command empfangen"), 0u) << c.arg;
        if (c.close_stdio) {
            // Without standard output the first start's configuration message went into the log.
            const std::string saved =
                "Konfiguration gespeichert: " + (inst.user_data() / "config.json").string() + "\r\n";
            EXPECT_NE(test::read_file_bytes(inst.log_file()).find(saved), std::string::npos);
            // And so did the line that says where the program now waits and how a call starts.
            EXPECT_TRUE(inst.wait_for(
                "Talmirone ist bereit und wartet im Infobereich der Taskleiste (System-Tray). Ein "
                "Anruf startet über das Softphone oder mit 'Talmirone_Command /callstart'."));
        }
        inst.stop(*app);
        // A signal during a call ends the call before the program goes.
        if (c.arg == "/CallStart") {
            EXPECT_EQ(inst.count("Gespräch beendet"), 1u);
        }
    }
}

// Utterance files (call audio) that a crash left in the temporary folder are removed by the next
// running instance; nothing else there is touched, and a second start leaves the folder alone.
TEST(StartupE2E, LeftoverUtteranceFilesGoAtStartAndNothingElse) {
    Installation inst;
    const std::filesystem::path tmp = inst.dir / "tmp";
    inst.options.env["TMPDIR"] = tmp.string();
    auto touch = [](const std::filesystem::path& p) { std::ofstream(p) << "RIFF"; };
    touch(tmp / "talmirone-utterance-abc_1234.wav");
    const std::filesystem::path others[] = {tmp / "tmpabc_1234.wav", tmp / "talmirone-utterance-abc_1234.txt",
                                            tmp / "notes.wav"};
    for (const auto& o : others) touch(o);

    auto app = inst.start_running();
    EXPECT_EQ(inst.count("1 zurückgebliebene Audiodatei(en) aus " + tmp.string() + " entfernt"), 1u);
    EXPECT_FALSE(std::filesystem::exists(tmp / "talmirone-utterance-abc_1234.wav"));
    for (const auto& o : others) EXPECT_TRUE(std::filesystem::exists(o)) << o;

    touch(tmp / "talmirone-utterance-zzzzzzzz.wav");  // stands for a file of the running instance
    EXPECT_EQ(inst.run("Talmirone", {"/incoming"}), 0);
    EXPECT_TRUE(std::filesystem::exists(tmp / "talmirone-utterance-zzzzzzzz.wav"));
    inst.stop(*app);
}

// Temporary files that killed saves left behind go when the running instance starts; a second
// start writes nothing of the running one's: not config.json (no migration save), not its
// temporary files.
TEST(StartupE2E, InterruptedSavesAreCleanedAndASecondStartWritesNoConfig) {
    Installation inst;
    namespace fs = std::filesystem;
    auto touch = [](const fs::path& p, const std::string& text) { test::write_file_bytes(p, text); };
    const fs::path conversations = inst.user_data() / "conversations";
    touch(inst.user_data() / ".config.json.tmp-1234567-0", "{");
    touch(conversations / ".gespraech_2026-01-01_10-00-00.json.tmp-99-3", "[");
    const fs::path kept[] = {inst.user_data() / ".config.json.tmp-x",
                             conversations / "gespraech.json.tmp-1-2", conversations / ".notes.txt"};
    for (const auto& k : kept) touch(k, "mine");

    auto app = inst.start_running();
    EXPECT_EQ(inst.count("INFO 🧹 2 Reste unterbrochener Speichervorgänge entfernt"), 1u)
        << test::read_file_bytes(inst.log_file());
    EXPECT_FALSE(fs::exists(inst.user_data() / ".config.json.tmp-1234567-0"));
    EXPECT_FALSE(fs::exists(conversations / ".gespraech_2026-01-01_10-00-00.json.tmp-99-3"));
    for (const auto& k : kept) EXPECT_EQ(test::read_file_bytes(k), "mine") << k;

    // An older file (without the keys a migration adds) and a save of the running instance under way.
    std::string old_file = test::read_file_bytes(inst.user_data() / "config.json");
    const auto at = old_file.find("\"enable_echo_filter\"");
    ASSERT_NE(at, std::string::npos);
    old_file.replace(at, 1, "\"x");
    touch(inst.user_data() / "config.json", old_file);
    touch(inst.user_data() / ".config.json.tmp-55-0", "{");
    EXPECT_EQ(inst.run("Talmirone", {"/incoming"}), 0);
    EXPECT_TRUE(inst.wait_for("INFO 📨 /incoming"));
    EXPECT_EQ(test::read_file_bytes(inst.user_data() / "config.json"), old_file);
    EXPECT_TRUE(fs::exists(inst.user_data() / ".config.json.tmp-55-0"));
    inst.stop(*app);
}

}  // namespace
}  // namespace talmirone
