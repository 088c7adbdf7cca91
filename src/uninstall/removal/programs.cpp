#include "uninstall/removal/programs.h"

#include <thread>

#include "core/log.h"
#include "platform/running_programs.h"

namespace talmirone::uninstall {

namespace {
constexpr std::chrono::seconds kStopSettle{2};

std::string main_program_image() { return platform::executable_image_name("Talmirone"); }
}  // namespace

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

bool is_running() {
    const auto q = platform::query_running(main_program_image(), platform::ListScope::all);
    if (!q.ok()) {
        print_line("is_running() error: " + q.error);
        return false;
    }
    return q.running;
}

bool terminate_talmirone(const WaitFunction& wait) {
    if (!is_running()) return true;
    const auto stop = platform::stop_all(main_program_image());
    if (stop.finished()) wait(kStopSettle);
    return !is_running();
}

}  // namespace talmirone::uninstall
