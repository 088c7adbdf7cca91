#pragma once
// What the user is told when one of the program's two loopback ports is taken by another program:
// an error line in the log and an error box naming the port and what it is for. GUI thread only
// (the box needs the QApplication; report_lock_port_taken makes one when none exists yet).
#include <QString>
#include <cstdint>
#include <string>

#include "core/log.h"

namespace talmirone::startup {

inline constexpr const char* kPortConflictTitle = "Fehler";

// The boxes' texts.
QString lock_port_taken_text(std::uint16_t port);
QString command_port_taken_text(std::uint16_t port, const std::string& error);

// The instance lock is held, but no Talmirone listens behind it: this start cannot run.
void report_lock_port_taken(const log::Logger& logger, std::uint16_t port);

// The command listener could not open its port (its own start line is logged already); the
// program runs on without commands.
void report_command_port_taken(const log::Logger& logger, std::uint16_t port, const std::string& error);

}  // namespace talmirone::startup
