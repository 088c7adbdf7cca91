#pragma once
// The command channel's server: a TCP listener on 127.0.0.1 that reads one command per connection
// and hands it to the CommandDispatcher. Connections are served side by side on the listener's one
// thread: each command is taken as soon as its bytes arrive, whatever other clients do meanwhile.
//
// A complete command is never dropped: every connection the system holds is taken at once while
// the queue of open connections has room (so a burst of launchers never overflows the system's
// own queue), and when the queue is full the rest wait in the system's queue until a connection
// is read or an old one has stayed silent for kSilentGrace and gives way. A connection that fails
// while being read, stays silent past the read limit or brings bytes that are not valid UTF-8
// costs only that connection: the error is logged and the listener goes on. Command texts are
// logged with control characters escaped.
//
// Threads: command_listener is the body of its own std::thread; it polls `shutdown_requested` at
// least once per accept limit (1 s) and ends when it is set.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/startup/command_dispatcher.h"
#include "core/log.h"
#include "platform/socket/socket.h"

namespace talmirone::startup {

// Connections waiting for their command at once (one below what wait_readable can watch, for the
// listening socket), and how long one of them has to have been silent before it gives way to a new
// one when all places are taken (a launcher writes its command right after it connects).
inline constexpr std::size_t kMaxPendingConnections = 63;
inline constexpr std::chrono::milliseconds kSilentGrace{500};

// Creates the listening socket (address reuse, bound to 127.0.0.1:port, backlog kListenBacklog). Throws
// net::SocketError. Port 0 picks a free port (tests).
net::TcpSocket open_command_socket(std::uint16_t port);

// Serves connections on an open listening socket until `shutdown_requested` is set or accepting
// fails; then logs "Command-Listener beendet" and closes the socket.
void serve_commands(net::TcpSocket& server, CommandDispatcher& dispatcher,
                    const std::atomic<bool>& shutdown_requested, const log::Logger& logger);

// The listener thread's body: open_command_socket, the start line, serve_commands. A failure to set
// the socket up (tried three times within half a second) is logged, handed to `on_start_failure`
// with its text, and ends the thread; the program then runs without a command channel.
void command_listener(CommandDispatcher& dispatcher, const std::atomic<bool>& shutdown_requested,
                      const log::Logger& logger, std::uint16_t port,
                      const std::function<void(const std::string&)>& on_start_failure = {});

// Reads one command from an accepted connection: one read of at most 1024 bytes within the read
// limit (at once when the bytes are there already), decoded as UTF-8; closes the connection. Throws on a
// failed or timed-out read and on bytes that are not valid UTF-8.
std::string read_command(net::TcpSocket& connection);

// Position of the first byte that breaks UTF-8 (overlong forms, surrogates and values past
// U+10FFFF count as broken), or nullopt when the whole text is valid.
std::optional<std::size_t> find_invalid_utf8(std::string_view bytes);

}  // namespace talmirone::startup
