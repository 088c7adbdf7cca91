#pragma once
// What the installer's background work reports to its front end: log lines, the status line and
// its pauses. The wizard posts each call to its GUI thread; the unattended mode prints the lines.
// The functions are called on the working thread.
#include <chrono>
#include <functional>
#include <string>

namespace talmirone::installer {

struct RunReporter {
    std::function<void(const std::string&)> log;     // one log entry (a line break follows it)
    std::function<void(const std::string&)> status;  // replaces the status line
    std::function<void(std::chrono::milliseconds)> wait;
};

}  // namespace talmirone::installer
