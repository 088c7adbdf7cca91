#include "support/app_instance.h"

#include <thread>

#include "platform/socket/socket.h"
#include "support/net_namespace.h"

namespace talmirone::test {

std::map<std::string, std::string> isolated_app_env(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "tmp");
    std::filesystem::create_directories(dir / "home");
    return {
        {"LOCALAPPDATA", (dir / "local").string()},
        {"TMP", (dir / "tmp").string()},
        {"HOME", (dir / "home").string()},
        {"XDG_CACHE_HOME", (dir / "home/.cache").string()},
        // Nothing may reach outside this machine: model downloads go to a closed local port.
        {"HF_ENDPOINT", "http://127.0.0.1:9"},
        {"TALMIRONE_SILERO_VAD_URL", "http://127.0.0.1:9/silero.zip"},
        {"QT_QPA_PLATFORM", "offscreen"},
    };
}

void wait_for_free_app_ports() {
    // From now on no other test's connection takes one of them as its source port.
    reserve_ports_in_own_network_namespace({47289, 47290});
    for (int i = 0; i < 500; ++i) {
        try {
            net::TcpSocket lock = net::TcpSocket::create();
            lock.bind("127.0.0.1", 47289);
            net::TcpSocket channel = net::TcpSocket::create();
            channel.set_reuse_address();
            channel.bind("127.0.0.1", 47290);
            return;
        } catch (const net::SocketError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

}  // namespace talmirone::test
