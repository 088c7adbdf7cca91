#include "uninstall/removal/programs.h"

#include <thread>

#include "core/print.h"
#include "platform/process.h"
#include "platform/running_programs.h"
#include "uninstall/removal/locations.h"

namespace talmirone::uninstall {

namespace fs = std::filesystem;

namespace {
constexpr const char* kSoftphoneImage = "microsip.exe";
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

bool _is_microsip_running() {
    const auto q = platform::query_running(kSoftphoneImage, platform::ListScope::by_name);
    return q.ok() && q.running;
}

bool terminate_talmirone(const WaitFunction& wait) {
    if (!is_running()) return true;
    const auto stop = platform::stop_all(main_program_image());
    if (stop.finished()) wait(kStopSettle);
    return !is_running();
}

std::optional<std::string> stop_microsip() {
    const auto stop = platform::stop_all(kSoftphoneImage);
    if (stop.finished()) return std::nullopt;
    return stop.error.empty() ? std::string("Zeitlimit überschritten") : stop.error;
}

std::optional<fs::path> find_microsip_exe() {
    for (const auto& candidate : microsip_exe_candidates()) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

void start_microsip(const fs::path& exe) { platform::start_detached(exe, {}, exe.parent_path()); }

}  // namespace talmirone::uninstall
