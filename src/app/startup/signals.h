#pragma once
// Interrupt and termination signals (Ctrl+C, SIGTERM; on Windows the console's control events).
// The OS handler only records the signal; the reaction runs on the GUI thread through the event
// loop, where it may log and end the loop safely.
#include <functional>

namespace talmirone::startup {

// Installs the handlers. A signal that arrives before connect_signal_reaction is kept for it.
// Start-up thread, once.
void install_signal_handlers();

// Runs `reaction` on the GUI thread for a signal that arrived or arrives. Needs the
// QCoreApplication; GUI thread, once.
void connect_signal_reaction(std::function<void()> reaction);

}  // namespace talmirone::startup
