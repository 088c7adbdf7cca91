#pragma once
// Single instance: the lock is a TCP socket bound to 127.0.0.1:47289 that never listens. Whoever
// binds it is the running instance; every later start fails to bind and only forwards its command
// to the running instance over the command channel. Start-up thread only.
#include <cstdint>
#include <optional>
#include <string>

#include "app/startup/command_protocol.h"
#include "core/log.h"
#include "platform/socket.h"

namespace talmirone::startup {

// The bound lock socket, or nothing when it cannot be bound (another instance holds it, or any
// other failure). The lock lasts until the socket is closed or the process ends.
std::optional<net::TcpSocket> acquire_instance_lock(std::uint16_t port = kLockPort);

// The second start's client: connects to the running instance, writes the command's bytes and
// closes, then logs "Command '{command}' an laufende Instanz gesendet"; on any failure logs
// "Fehler: Konnte nicht mit laufender Instanz kommunizieren: {error}". Returns whether it was sent.
bool forward_command(const std::string& command, const log::Logger& logger, std::uint16_t port = kCommandPort);

}  // namespace talmirone::startup
