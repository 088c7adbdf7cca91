#pragma once
// Single instance: the lock is a TCP socket bound to 127.0.0.1:47289 that never listens. Whoever
// binds it is the running instance; every later start fails to bind and only forwards its command
// to the running instance over the command channel. Start-up thread only.
//
// A lock port held by another program looks like a running instance from here; what tells them
// apart is the command port: a running Talmirone listens there (once its window is built), another
// program's lock has nobody listening behind it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/startup/command_protocol.h"
#include "core/log.h"
#include "platform/socket/socket.h"

namespace talmirone::startup {

// How long a second start waits for the running instance's command listener: the instance binds
// the lock before it builds its window and starts listening only after that.
inline constexpr std::chrono::milliseconds kListenerStartLimit{5000};

// The bound lock socket, or nothing when it cannot be bound (another instance holds it, or any
// other failure). The lock lasts until the socket is closed or the process ends.
std::optional<net::TcpSocket> acquire_instance_lock(std::uint16_t port = kLockPort);

enum class ForwardResult {
    sent,
    refused,  // nobody listened on the command port within the listener's start limit
    failed,   // any other failure
};

// The second start's client: connects to the running instance (a refused connection is tried again
// until `listener_limit` has passed), writes the command's bytes and closes, then logs
// "Command '{command}' an laufende Instanz gesendet"; on failure logs "Fehler: Konnte nicht mit
// laufender Instanz kommunizieren: {error}".
ForwardResult forward_command(const std::string& command, const log::Logger& logger,
                              std::uint16_t port = kCommandPort,
                              std::chrono::milliseconds listener_limit = kListenerStartLimit);

// Whether some program listens on 127.0.0.1:port, found without connecting (the listener sees
// nothing): the port cannot then be bound for listening. Waits up to `limit` for a listener to
// appear; false when none did.
bool wait_for_listener(std::uint16_t port = kCommandPort,
                       std::chrono::milliseconds limit = kListenerStartLimit);

}  // namespace talmirone::startup
