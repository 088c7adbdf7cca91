#include "audio/engine_log.h"

#include <cstdio>
#include <mutex>

namespace talmirone::engine_log {
namespace {
std::mutex g_mutex;
std::function<void(Level, const std::string&)> g_observer;

void write(Level level, const std::string& message) {
    std::function<void(Level, const std::string&)> observer;
    {
        std::lock_guard lock(g_mutex);
        observer = g_observer;
    }
    if (observer) observer(level, message);
    if (level == Level::debug) return;
    static const char* names[] = {"DEBUG", "INFO", "WARNING", "ERROR"};
    std::fprintf(stderr, "audio_service_dual - %s - %s\n", names[static_cast<int>(level)], message.c_str());
}
}  // namespace

void debug(const std::string& m) { write(Level::debug, m); }
void info(const std::string& m) { write(Level::info, m); }
void warning(const std::string& m) { write(Level::warning, m); }
void error(const std::string& m) { write(Level::error, m); }

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

void set_observer(std::function<void(Level, const std::string&)> observer) {
    std::lock_guard lock(g_mutex);
    g_observer = std::move(observer);
}

}  // namespace talmirone::engine_log
