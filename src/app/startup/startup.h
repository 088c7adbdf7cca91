#pragma once
// Entry of the main program Talmirone: process start (configuration, log, start banner), the
// instance lock, the second start that only forwards its command, the main window, the command
// listener, the event loop, the end steps and the fatal-error path.
//
// Threads: everything here runs on the process's main thread, which becomes the GUI thread; the
// command listener runs on a thread of its own and only posts.
#include <optional>
#include <string>

#include "app/startup/command_dispatcher.h"

namespace talmirone {
class TranscriptionWindow;
}

namespace talmirone::startup {

// The command: the first argument after the program name, lower-cased; none without one. Further
// arguments are ignored.
std::optional<std::string> parse_arguments(int argc, char** argv);

// The window operations the commands use.
CommandActions window_actions(TranscriptionWindow& window);

// The reaction to an interrupt or termination signal, on the GUI thread: like the tray's quit, but
// without asking: a running call is ended first (capture stops), then the window's quit stops the
// tray icon, and the event loop ends; the end steps of the start-up routine follow.
void signal_handler(TranscriptionWindow& window);

// The start-up sequence after process start; returns the exit status (0). Throws on errors that
// must take the fatal-error path.
int run_program(int argc, char** argv);

// The whole program: process start, run_program under the fatal-error path. Ends the
// process with the status without waiting for the background threads (never returns).
[[noreturn]] void main(int argc, char** argv);

}  // namespace talmirone::startup
