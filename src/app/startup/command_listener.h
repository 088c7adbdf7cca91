#pragma once
// The command channel's server: a TCP listener on 127.0.0.1 that reads one command per connection
// and hands it to the CommandDispatcher. It serves one connection at a time, in arrival order.
//
// A connection that fails while being read, stays silent past the read limit or brings bytes that
// are not valid UTF-8 costs only that connection: the error is logged and the listener goes on.
//
// Threads: command_listener is the body of its own std::thread; it polls `shutdown_requested` at
// least once per accept limit (1 s) and ends when it is set.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/startup/command_dispatcher.h"
#include "core/log.h"
#include "platform/socket.h"

namespace talmirone::startup {

// Creates the listening socket (address reuse, bound to 127.0.0.1:port, backlog 1). Throws
// net::SocketError. Port 0 picks a free port (tests).
net::TcpSocket open_command_socket(std::uint16_t port);

// Serves connections on an open listening socket until `shutdown_requested` is set or accepting
// fails; then logs "Command-Listener beendet" and closes the socket.
void serve_commands(net::TcpSocket& server, CommandDispatcher& dispatcher,
                    const std::atomic<bool>& shutdown_requested, const log::Logger& logger);

// The listener thread's body: open_command_socket, the start line, serve_commands. A failure to set
// the socket up is logged and ends the thread; the program then runs without a command channel.
void command_listener(CommandDispatcher& dispatcher, const std::atomic<bool>& shutdown_requested,
                      const log::Logger& logger, std::uint16_t port);

// Reads one command from an accepted connection: one read of at most 1024 bytes within the read
// limit, decoded as UTF-8; closes the connection. Throws on a failed or timed-out read and on bytes
// that are not valid UTF-8.
std::string read_command(net::TcpSocket& connection);

// Position of the first byte that breaks UTF-8 (overlong forms, surrogates and values past
// U+10FFFF count as broken), or nullopt when the whole text is valid.
std::optional<std::size_t> find_invalid_utf8(std::string_view bytes);

}  // namespace talmirone::startup
