#pragma once
// The main program as the uninstaller stops it, by its image name (Talmirone.exe on Windows);
// stopping reaches every process of that name on the machine. The softphone's test, stop and start
// are softphone/softphone_process.h. Waits go through the caller's wait function, so the GUI
// can keep its windows drawn. Any thread.
#include <chrono>
#include <functional>

namespace talmirone::uninstall {

using WaitFunction = std::function<void(std::chrono::milliseconds)>;
// Sleeps the calling thread.
void sleep_for(std::chrono::milliseconds duration);

// Whether the main program runs (the full process list; Talmirone_Command alone does not count).
// A failed query prints "is_running() error: ..." to standard output and answers false.
bool is_running();

// Stops the main program: true at once when it does not run; otherwise the stop command, 2 s of
// waiting (skipped when the command itself failed) and whether it is gone now.
bool terminate_talmirone(const WaitFunction& wait = sleep_for);

}  // namespace talmirone::uninstall
