#pragma once
// The running softphone: is it running, stop it, start it again. Through platform/running_programs.h
// (tasklist / taskkill with the 5-second limit and no console on Windows, the process table on
// POSIX) and platform/process.h. Any thread.
#include <filesystem>

#include "platform/process.h"

namespace talmirone::softphone {

// Whether a process named microsip.exe runs; a failed or timed-out query counts as not running.
bool is_running();

// Stops every microsip.exe. The result tells whether the stop command ran (finished()) and how.
platform::ProcessResult stop();

// Starts the program without arguments in its own folder and does not wait for it. Throws
// platform::ProcessError when it cannot start.
platform::ProcessId start(const std::filesystem::path& program);

}  // namespace talmirone::softphone
