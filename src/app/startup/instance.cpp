#include "app/startup/instance.h"

namespace talmirone::startup {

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

bool forward_command(const std::string& command, const log::Logger& logger, std::uint16_t port) {
    try {
        net::TcpSocket socket = net::TcpSocket::create();
        socket.connect(kLoopback, port, kForwardLimit);
        socket.send_all(command, kForwardLimit);
        socket.close();
        logger.info("Command '" + command + "' an laufende Instanz gesendet");
        return true;
    } catch (const std::exception& e) {
        logger.error(std::string("Fehler: Konnte nicht mit laufender Instanz kommunizieren: ") + e.what());
        return false;
    }
}

}  // namespace talmirone::startup
