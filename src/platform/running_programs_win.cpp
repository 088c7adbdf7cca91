// Windows: the system's process tools, as the installer and uninstaller have always asked them.
#include "platform/running_programs.h"

namespace talmirone::platform {

RunningQuery query_running(const std::string& image_name, ListScope scope, std::chrono::milliseconds limit) {
    std::vector<std::string> args;
    if (scope == ListScope::by_name) args = {"/FI", "IMAGENAME eq " + image_name};
    const ProcessResult r = run_process("tasklist", args, limit);
    RunningQuery q;
    if (!r.finished()) {
        q.error = r.error;
    } else if (r.exit_code != 0) {
        q.error = "tasklist endete mit Status " + std::to_string(r.exit_code) + ": " + r.output;
    } else {
        q.running = detail::listing_mentions(r.output, image_name);
    }
    return q;
}

ProcessResult stop_all(const std::string& image_name, std::chrono::milliseconds limit) {
    return run_process("taskkill", {"/F", "/IM", image_name}, limit);
}

std::string executable_image_name(const std::string& program) { return program + ".exe"; }

}  // namespace talmirone::platform
