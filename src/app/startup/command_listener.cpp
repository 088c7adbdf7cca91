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

using Clock = std::chrono::steady_clock;

// An accepted connection whose command has not arrived yet.
struct PendingConnection {
    net::TcpSocket socket;
    Clock::time_point accepted;
    Clock::time_point deadline;
};

std::chrono::milliseconds until(Clock::time_point when, Clock::time_point now) {
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(when - now));
}

class CommandServer {
public:
    CommandServer(net::TcpSocket& server, CommandDispatcher& dispatcher,
                  const std::atomic<bool>& shutdown_requested, const log::Logger& logger)
        : server_(server), dispatcher_(dispatcher), shutdown_(shutdown_requested), logger_(logger) {}

    void run() {
        while (!shutdown_) {
            const bool take_new = _has_room_or_evictable(Clock::now());
            std::vector<const net::TcpSocket*> sockets;
            for (const PendingConnection& p : pending_) sockets.push_back(&p.socket);
            if (take_new) sockets.push_back(&server_);
            std::vector<bool> ready;
            try {
                ready = net::TcpSocket::wait_readable(sockets, _wait(Clock::now(), take_new));
            } catch (const std::exception& e) {
                // The listening socket itself is broken: nothing more can arrive on it.
                _report(e.what());
                break;
            }
            _serve(ready);
            if (take_new && ready.back() && !_accept_waiting()) break;
        }
        logger_.info("Command-Listener beendet");
        for (PendingConnection& p : pending_) p.socket.close();
        server_.close();
    }

private:
    void _report(const std::string& error) const {
        if (!shutdown_) logger_.error("Command-Listener Fehler: " + error);
    }

    // Room for one more connection, or a silent one that may give way to it.
    bool _has_room_or_evictable(Clock::time_point now) const {
        return pending_.size() < kMaxPendingConnections ||
               (!pending_.empty() && now - pending_.front().accepted >= kSilentGrace);
    }

    // Until the next read limit, the moment the oldest silent connection may give way, or the
    // shutdown test.
    std::chrono::milliseconds _wait(Clock::time_point now, bool take_new) const {
        auto wait = kAcceptLimit;
        for (const PendingConnection& p : pending_) wait = std::min(wait, until(p.deadline, now));
        if (!take_new && !pending_.empty())
            wait = std::min(wait, until(pending_.front().accepted + kSilentGrace, now));
        return wait;
    }

    // Reads the connections whose bytes are there, in the order of their connections, and drops the
    // ones past their read limit. ready holds one flag per pending connection (and maybe more).
    void _serve(const std::vector<bool>& ready) {
        std::deque<PendingConnection> waiting;
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            PendingConnection& p = pending_[i];
            if (ready[i]) {
                _read(p.socket);
            } else if (Clock::now() < p.deadline) {
                waiting.push_back(std::move(p));
            } else {
                p.socket.close();
                _report("timed out");
            }
        }
        pending_ = std::move(waiting);
    }

    void _read(net::TcpSocket& socket) {
        try {
            const std::string text = read_command(socket);
            const std::string rule(50, '=');
            logger_.info(rule);
            logger_.info("Command empfangen: '" + escape_control_characters(text) + "'");
            logger_.info(rule);
            dispatcher_.on_channel_command(text);
        } catch (const std::exception& e) {
            // Only this connection is lost; the others are served as usual.
            _report(e.what());
        }
    }

    // Takes every connection the system holds for us while there is room, so that a burst of
    // launchers never overflows the system's queue. When the queue is full, the commands already
    // there are read first; only a connection that has stayed silent for kSilentGrace gives way.
    // Otherwise the rest wait in the system's queue (back-pressure). False when accepting failed.
    bool _accept_waiting() {
        for (;;) {
            if (pending_.size() >= kMaxPendingConnections) {
                _serve_arrived();
                if (pending_.size() >= kMaxPendingConnections) {
                    if (Clock::now() - pending_.front().accepted < kSilentGrace) return true;
                    pending_.front().socket.close();
                    pending_.pop_front();
                    _report("zu viele offene Verbindungen, die älteste stille wurde geschlossen");
                }
            }
            std::optional<net::TcpSocket> connection;
            try {
                connection = server_.accept(std::chrono::milliseconds(0));
            } catch (const std::exception& e) {
                _report(e.what());
                return false;
            }
            if (!connection) return true;
            const auto now = Clock::now();
            pending_.push_back({std::move(*connection), now, now + kReadLimit});
        }
    }

    // The pending connections whose bytes arrived meanwhile, read without waiting.
    void _serve_arrived() {
        std::vector<const net::TcpSocket*> sockets;
        for (const PendingConnection& p : pending_) sockets.push_back(&p.socket);
        try {
            _serve(net::TcpSocket::wait_readable(sockets, std::chrono::milliseconds(0)));
        } catch (const std::exception& e) {
            _report(e.what());
        }
    }

    net::TcpSocket& server_;
    CommandDispatcher& dispatcher_;
    const std::atomic<bool>& shutdown_;
    const log::Logger& logger_;
    std::deque<PendingConnection> pending_;
};

}  // namespace

// One thread serves every connection: the listening socket and the pending connections are waited
// on together, and a connection is read only once its bytes are there. So a client that connects
// and stays silent holds nobody up; it is dropped at its read limit, or earlier when the queue of
// open connections is full and another one waits (the oldest silent one goes first).
void serve_commands(net::TcpSocket& server, CommandDispatcher& dispatcher,
                    const std::atomic<bool>& shutdown_requested, const log::Logger& logger) {
    CommandServer(server, dispatcher, shutdown_requested, logger).run();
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
