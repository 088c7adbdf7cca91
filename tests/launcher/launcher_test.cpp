// Talmirone_Command: lower-casing, the wire bytes, its time limit, and the real program on the real port.
#include <gtest/gtest.h>

#include <thread>

#include "support/net_namespace.h"
#include "launcher/launcher.h"
#include "platform/socket/socket.h"
#include "support/child_process.h"

namespace talmirone::launcher {
namespace {

using namespace std::chrono_literals;
using net::TcpSocket;

// A listener on 127.0.0.1:port; a fixed port that a program of an earlier test still holds while
// it goes down is retried for a few seconds.
TcpSocket listening_socket(std::uint16_t port, int backlog = 1) {
    if (port != 0) test::reserve_ports_in_own_network_namespace({port});
    for (int attempt = 0;; ++attempt) {
        try {
            TcpSocket s = TcpSocket::create();
            s.set_reuse_address();
            s.bind("127.0.0.1", port);
            s.listen(backlog);
            return s;
        } catch (const net::SocketError&) {
            if (port == 0 || attempt == 250) throw;
            std::this_thread::sleep_for(20ms);
        }
    }
}

// Accepts one connection and reads until the peer closes; nullopt when none came in time.
std::optional<std::string> accept_all_bytes(TcpSocket& server, std::chrono::milliseconds limit) {
    auto conn = server.accept(limit);
    if (!conn) return std::nullopt;
    std::string all;
    for (;;) {
        std::string part = conn->receive(4096, 2000ms);
        if (part.empty()) return all;
        all += part;
    }
}

TEST(LauncherText, LowerCasesAsciiAndLatinCapitalsOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/CALLSTART", "/callstart"},
        {"/CallEnd", "/callend"},
        {"/incoming", "/incoming"},
        {"/\xC3\x84RGER-\xC3\x96L-\xC3\x9C", "/\xC3\xA4rger-\xC3\xB6l-\xC3\xBC"},  // Ä Ö Ü
        {"5\xC3\x97"
         "3",
         "5\xC3\x97"
         "3"},                                       // × stays
        {"\xE2\x82\xAC \xFF", "\xE2\x82\xAC \xFF"},  // € and a stray byte
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(lower_case(c.in), c.out) << c.in;
}

TEST(LauncherSend, WritesExactlyTheCommandBytesAndCloses) {
    TcpSocket server = listening_socket(0);
    std::optional<std::string> got;
    std::thread t([&] { got = accept_all_bytes(server, 5000ms); });
    EXPECT_TRUE(send_command("/callstart", server.local_port()));
    t.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "/callstart");
}

TEST(LauncherSend, RefusedConnectionGivesFalseAtOnce) {
    std::uint16_t port;
    {
        TcpSocket probe = listening_socket(0);
        port = probe.local_port();
    }
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(send_command("/callstart", port));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kSendLimit);
}

TEST(LauncherSend, PeerThatNeverAcceptsRunsIntoTheLimit) {
    // A listener that never accepts and whose queue is full lets further connects hang.
    TcpSocket server = listening_socket(0, 0);
    std::vector<TcpSocket> fillers;
    for (int i = 0; i < 8; ++i) {
        TcpSocket c = TcpSocket::create();
        try {
            c.connect("127.0.0.1", server.local_port(), 200ms);
            fillers.push_back(std::move(c));
        } catch (const net::SocketError&) {
            break;  // the queue is full
        }
    }
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(send_command("/callstart", server.local_port(), 300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

// --- the real program on the real command port ---

int run_launcher(const std::vector<std::string>& args) {
    test::ChildProcess p(test::program_path("Talmirone_Command"), args, {.env = {}, .close_stdio = true});
    if (!p.wait(10s)) return -1;
    return p.exit_code();
}

TEST(LauncherProgram, WithoutRunningMainProgramEndsAtOnceWithStatusZero) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run_launcher({"/callstart"}), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kSendLimit + 3s);
}

TEST(LauncherProgram, SendsFirstArgumentLowerCasedAndIgnoresTheRest) {
    TcpSocket server = listening_socket(kCommandPort);
    EXPECT_EQ(run_launcher({"/CallStart", "/callend"}), 0);
    EXPECT_EQ(accept_all_bytes(server, 5000ms).value_or("<none>"), "/callstart");
}

TEST(LauncherProgram, WithoutArgumentOpensNoConnection) {
    TcpSocket server = listening_socket(kCommandPort);
    EXPECT_EQ(run_launcher({}), 0);
    EXPECT_FALSE(server.accept(300ms).has_value());
}

}  // namespace
}  // namespace talmirone::launcher
