#pragma once
// The programs the uninstaller stops and starts: the main program (by its image name, Talmirone.exe
// on Windows) and the softphone (microsip.exe). Stopping reaches every process of that name on the
// machine. Waits go through the caller's wait function, so the GUI can keep its windows drawn.
// Any thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace talmirone::uninstall {

using WaitFunction = std::function<void(std::chrono::milliseconds)>;
// Sleeps the calling thread.
void sleep_for(std::chrono::milliseconds duration);

// Whether the main program runs (the full process list; Talmirone_Command alone does not count).
// A failed query prints "is_running() error: ..." to standard output and answers false.
bool is_running();
// Whether the softphone runs; a failed query counts as not running.
bool _is_microsip_running();

// Stops the main program: true at once when it does not run; otherwise the stop command, 2 s of
// waiting (skipped when the command itself failed) and whether it is gone now.
bool terminate_talmirone(const WaitFunction& wait = sleep_for);

// Stops every softphone process; the error text when the stop command could not run or timed out.
std::optional<std::string> stop_microsip();

// The first microsip.exe that exists among the candidates (locations.h); none when there is none.
std::optional<std::filesystem::path> find_microsip_exe();
// Starts it without arguments in its own folder and does not wait. Throws platform::ProcessError.
void start_microsip(const std::filesystem::path& exe);

}  // namespace talmirone::uninstall
