#pragma once
// Programs by image name ("microsip.exe", "Talmirone.exe"): is one running, stop them all. Windows
// asks the system tools "tasklist" and "taskkill" (as child processes without a console window and
// with the 5-second limit); POSIX reads the process table (/proc) and sends SIGKILL. Any thread.
#include <chrono>
#include <string>

#include "platform/process.h"

namespace talmirone::platform {

enum class ListScope {
    by_name,  // Windows: tasklist /FI "IMAGENAME eq <name>"
    all,      // Windows: tasklist without a filter
};

struct RunningQuery {
    bool running = false;  // a process of that image name runs; false whenever the query failed
    std::string error;     // why the listing could not be taken; empty when it was
    bool ok() const { return error.empty(); }
};

// Windows: runs tasklist and answers whether its lower-cased output contains the lower-cased
// image_name; failing to run it, its time-out or a failing exit status are errors. POSIX: whether a
// live process has that name (its executable's file name or its command name, compared without
// regard to case; scope makes no difference).
RunningQuery query_running(const std::string& image_name, ListScope scope = ListScope::by_name,
                           std::chrono::milliseconds limit = kDefaultProcessTimeout);

// Windows: runs taskkill /F /IM image_name and hands back its result (exit status non-zero when no
// such process ran). POSIX: sends SIGKILL to every process of that name that we may signal; the
// result is started, with exit status 0 when at least one was signalled and 128 otherwise, and the
// output names the process ids.
ProcessResult stop_all(const std::string& image_name,
                       std::chrono::milliseconds limit = kDefaultProcessTimeout);

// The image name of one of our programs on this OS: "Talmirone" gives "Talmirone.exe" on Windows
// and "Talmirone" on POSIX.
std::string executable_image_name(const std::string& program);

namespace detail {
// Whether the lower-cased listing contains the lower-cased name (ASCII letters only are folded).
bool listing_mentions(const std::string& listing, const std::string& image_name);
}  // namespace detail

}  // namespace talmirone::platform
