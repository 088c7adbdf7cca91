#include "app/startup/command_listener.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <thread>
#include <vector>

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

namespace {

constexpr int kOpenAttempts = 3;
constexpr std::chrono::milliseconds kOpenRetryPause{200};

// An accepted connection whose command has not arrived yet.
struct PendingConnection {
    net::TcpSocket socket;
    std::chrono::steady_clock::time_point deadline;
};

}  // namespace

// One thread serves every connection: the listening socket and the pending connections are waited
// on together, and a connection is read only once its bytes are there. So a client that connects
// and stays silent holds nobody up; it is dropped at its read limit, or earlier
// when more than kMaxPendingConnections are open (the oldest goes first).
void serve_commands(net::TcpSocket& server, CommandDispatcher& dispatcher,
                    const std::atomic<bool>& shutdown_requested, const log::Logger& logger) {
    const std::string rule(50, '=');
    std::deque<PendingConnection> pending;
    auto report = [&](const std::string& error) {
        if (!shutdown_requested) logger.error("Command-Listener Fehler: " + error);
    };
    while (!shutdown_requested) {
        // Wake up for the next connection, the next read limit, and the shutdown test.
        const auto now = std::chrono::steady_clock::now();
        auto wait = kAcceptLimit;
        for (const PendingConnection& p : pending)
            wait = std::min(wait, std::max(std::chrono::milliseconds(0),
                                           std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now)));
        std::vector<const net::TcpSocket*> sockets{&server};
        for (const PendingConnection& p : pending) sockets.push_back(&p.socket);
        std::vector<bool> ready;
        std::optional<net::TcpSocket> connection;
        try {
            ready = net::TcpSocket::wait_readable(sockets, wait);
            if (ready[0]) connection = server.accept(std::chrono::milliseconds(0));
        } catch (const std::exception& e) {
            // The listening socket itself is broken: nothing more can arrive on it.
            report(e.what());
            break;
        }

        // Commands that arrived, in the order of their connections.
        std::deque<PendingConnection> waiting;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            PendingConnection& p = pending[i];
            if (!ready[i + 1]) {
                if (std::chrono::steady_clock::now() < p.deadline) {
                    waiting.push_back(std::move(p));
                } else {
                    p.socket.close();
                    report("timed out");
                }
                continue;
            }
            try {
                const std::string text = read_command(p.socket);
                const std::string shown = escape_control_characters(text);
                logger.info(rule);
                logger.info("Command empfangen: '" + shown + "'");
                logger.info(rule);
                dispatcher.on_channel_command(text);
            } catch (const std::exception& e) {
                // Only this connection is lost; the others are served as usual.
                report(e.what());
            }
        }
        pending = std::move(waiting);

        if (connection) {
            pending.push_back({std::move(*connection), std::chrono::steady_clock::now() + kReadLimit});
            if (pending.size() > kMaxPendingConnections) {
                pending.front().socket.close();
                pending.pop_front();
                report("zu viele offene Verbindungen, die älteste wurde geschlossen");
            }
        }
    }
    logger.info("Command-Listener beendet");
    for (PendingConnection& p : pending) p.socket.close();
    server.close();
}

void command_listener(CommandDispatcher& dispatcher, const std::atomic<bool>& shutdown_requested,
                      const log::Logger& logger, std::uint16_t port,
                      const std::function<void(const std::string&)>& on_start_failure) {
    net::TcpSocket server;
    for (int attempt = 1;; ++attempt) {
        try {
            server = open_command_socket(port);
            break;
        } catch (const std::exception& e) {
            server.close();
            // A second start probes the port for a moment while this instance comes up.
            if (attempt < kOpenAttempts) {
                std::this_thread::sleep_for(kOpenRetryPause);
                continue;
            }
            logger.error(std::string("Command-Listener Fehler beim Start: ") + e.what());
            if (on_start_failure) on_start_failure(e.what());
            return;
        }
    }
    logger.info("Command-Listener gestartet auf Port " + std::to_string(port));
    serve_commands(server, dispatcher, shutdown_requested, logger);
}

}  // namespace talmirone::startup
