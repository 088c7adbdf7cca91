#include "launcher/launcher.h"

#include "platform/socket.h"

namespace talmirone::launcher {

bool send_command(std::string_view command, std::uint16_t port, std::chrono::milliseconds limit) {
    try {
        // One limit for the whole exchange, as the softphone waits for this process.
        auto deadline = std::chrono::steady_clock::now() + limit;
        auto left = [&] {
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

// Its own small copy rather than base/utf8.h: the launcher links nothing but the sockets.
std::string lower_case(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (c == 0xC3 && i + 1 < utf8.size()) {
            // U+00C0..U+00DE are encoded C3 80..C3 9E; their small forms are 0x20 higher. U+00D7 is "×".
            unsigned char next = static_cast<unsigned char>(utf8[i + 1]);
            out.push_back(static_cast<char>(c));
            out.push_back(static_cast<char>(next >= 0x80 && next <= 0x9E && next != 0x97 ? next + 0x20 : next));
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

int run(const std::vector<std::string>& args) {
    if (args.empty()) return 0;
    send_command(lower_case(args.front()));
    return 0;
}

}  // namespace talmirone::launcher
