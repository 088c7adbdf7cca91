#include "app/startup/instance.h"

#include <thread>

#include "base/utf8.h"

namespace talmirone::startup {

namespace {
constexpr std::chrono::milliseconds kRetryPause{100};

bool listener_present(std::uint16_t port) {
    try {
        // Binding beside a socket that only waits in TIME_WAIT works with address reuse; binding
        // beside a listening one does not (on Windows, where reuse means exclusive, neither does).
        net::TcpSocket probe = net::TcpSocket::create();
        probe.set_reuse_address();
        probe.bind(kLoopback, port);
        return false;
    } catch (const net::SocketError&) {
        return true;
    }
}
}  // namespace

std::optional<net::TcpSocket> acquire_instance_lock(std::uint16_t port) {
    try {
        net::TcpSocket lock = net::TcpSocket::create();
        lock.set_exclusive_address();
        lock.bind(kLoopback, port);
        return lock;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

ForwardResult forward_command(const std::string& command, const log::Logger& logger, std::uint16_t port,
                              std::chrono::milliseconds listener_limit) {
    const auto give_up = std::chrono::steady_clock::now() + listener_limit;
    for (;;) {
        try {
            net::TcpSocket socket = net::TcpSocket::create();
            socket.connect(kLoopback, port, kForwardLimit);
            socket.send_all(command, kForwardLimit);
            socket.close();
            logger.info("Command '" + escape_control_characters(command) + "' an laufende Instanz gesendet");
            return ForwardResult::sent;
        } catch (const net::ConnectionRefused& e) {
            // The running instance may still be building its window; its listener comes after.
            if (std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(kRetryPause);
                continue;
            }
            logger.error(std::string("Fehler: Konnte nicht mit laufender Instanz kommunizieren: ") +
                         e.what());
            return ForwardResult::refused;
        } catch (const std::exception& e) {
            logger.error(std::string("Fehler: Konnte nicht mit laufender Instanz kommunizieren: ") +
                         e.what());
            return ForwardResult::failed;
        }
    }
}

bool wait_for_listener(std::uint16_t port, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (listener_present(port)) return true;
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(kRetryPause);
    }
}

}  // namespace talmirone::startup
