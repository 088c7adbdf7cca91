#include "softphone/softphone_process.h"

#include "softphone/softphone_locations.h"
#include "platform/running_programs.h"

namespace talmirone::softphone {

bool is_running() { return platform::query_running(kImageName).running; }

platform::ProcessResult stop() { return platform::stop_all(kImageName); }

platform::ProcessId start(const std::filesystem::path& program) {
    return platform::start_detached(program, {}, program.parent_path());
}

}  // namespace talmirone::softphone
