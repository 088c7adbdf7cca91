#include "launcher/launcher.h"

#include "base/ascii.h"
#include "platform/socket/socket.h"

namespace talmirone::launcher {

bool send_command(std::string_view command, std::uint16_t port, std::chrono::milliseconds limit) {
    try {
        // One limit for the whole exchange, as the softphone waits for this process.
        auto deadline = std::chrono::steady_clock::now() + limit;
        auto left = [&] {
            auto ms =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            return ms.count() > 0 ? ms : std::chrono::milliseconds(0);
        };
        net::TcpSocket socket = net::TcpSocket::create();
        socket.connect(command_channel::kHost, port, left());
        socket.send_all(command, left());
        socket.close();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string lower_case(std::string_view utf8) { return latin1_lower(utf8); }

int run(const std::vector<std::string>& args) {
    if (args.empty()) return 0;
    send_command(lower_case(args.front()));
    return 0;
}

}  // namespace talmirone::launcher
