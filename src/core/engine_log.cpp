#include "core/engine_log.h"

#include <cstdio>
#include <mutex>

#include "core/config.h"
#include "core/error_text.h"
#include "core/log.h"

namespace talmirone::engine_log {
namespace {
const std::string kComponent = "audio_service_dual";
std::mutex g_mutex;
std::function<void(Level, const std::string&)> g_observer;

void write(Level level, const std::string& message) {
    std::function<void(Level, const std::string&)> observer;
    {
        std::lock_guard lock(g_mutex);
        observer = g_observer;
    }
    if (observer) observer(level, message);
    // Debug lines are below the level in force and never reach the file.
    switch (level) {
        case Level::debug:
            return;
        case Level::info:
            log::write(kComponent, log::Level::info, message);
            break;
        case Level::warning:
            log::write(kComponent, log::Level::warning, message);
            break;
        case Level::error:
            log::write(kComponent, log::Level::error, message);
            break;
    }
}
}  // namespace

void debug(const std::string& m) { write(Level::debug, m); }
void info(const std::string& m) { write(Level::info, m); }
void warning(const std::string& m) { write(Level::warning, m); }
void error(const std::string& m) { write(Level::error, m); }

void traceback(const std::exception& e) { error("Traceback: " + exception_summary(e)); }

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

void setup(const Config& config) {
    static std::once_flag once;
    std::call_once(once, [&] {
        if (!log::current_file().empty()) return;  // the process log is already in force
        log::setup(log::log_file_for(config.base_path), config.gui.enable_logging.get());
    });
}

void set_observer(std::function<void(Level, const std::string&)> observer) {
    std::lock_guard lock(g_mutex);
    g_observer = std::move(observer);
}

}  // namespace talmirone::engine_log
