#include "app/startup/command_listener.h"

#include <cstdio>
#include <stdexcept>

#include "app/startup/command_protocol.h"
#include "base/utf8.h"

namespace talmirone::startup {

std::optional<std::size_t> find_invalid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t at = pos;
        if (!decode_utf8(bytes, pos)) return at;
    }
    return std::nullopt;
}

std::string read_command(net::TcpSocket& connection) {
    std::string bytes;
    try {
        bytes = connection.receive(kMaxCommandBytes, kReadLimit);
    } catch (...) {
        connection.close();
        throw;
    }
    connection.close();
    if (auto bad = find_invalid_utf8(bytes)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(bytes[*bad]));
        throw std::runtime_error("invalid UTF-8: byte " + std::string(hex) + " at position " +
                                 std::to_string(*bad));
    }
    return bytes;
}

net::TcpSocket open_command_socket(std::uint16_t port) {
    net::TcpSocket server = net::TcpSocket::create();
    server.set_reuse_address();
    server.bind(kLoopback, port);
    server.listen(kListenBacklog);
    return server;
}

void serve_commands(net::TcpSocket& server, CommandDispatcher& dispatcher,
                    const std::atomic<bool>& shutdown_requested, const log::Logger& logger) {
    const std::string rule(50, '=');
    while (!shutdown_requested) {
        std::optional<net::TcpSocket> connection;
        try {
            connection = server.accept(kAcceptLimit);
        } catch (const std::exception& e) {
            // The listening socket itself is broken: nothing more can arrive on it.
            if (!shutdown_requested) logger.error(std::string("Command-Listener Fehler: ") + e.what());
            break;
        }
        if (!connection) continue;
        try {
            std::string text = read_command(*connection);
            logger.info(rule);
            logger.info("Command empfangen: '" + text + "'");
            logger.info(rule);
            dispatcher.on_channel_command(text);
        } catch (const std::exception& e) {
            // Only this connection is lost; the next one is served as usual.
            if (!shutdown_requested) logger.error(std::string("Command-Listener Fehler: ") + e.what());
        }
    }
    logger.info("Command-Listener beendet");
    server.close();
}

void command_listener(CommandDispatcher& dispatcher, const std::atomic<bool>& shutdown_requested,
                      const log::Logger& logger, std::uint16_t port) {
    net::TcpSocket server;
    try {
        server = open_command_socket(port);
        logger.info("Command-Listener gestartet auf Port " + std::to_string(port));
    } catch (const std::exception& e) {
        logger.error(std::string("Command-Listener Fehler beim Start: ") + e.what());
        server.close();
        return;
    }
    serve_commands(server, dispatcher, shutdown_requested, logger);
}

}  // namespace talmirone::startup
