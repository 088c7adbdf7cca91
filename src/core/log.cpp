#include "core/log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "base/utf8.h"
#include "core/config.h"
#include "core/error_text.h"
#include "core/iso_time.h"
#include "platform/console.h"
#include "platform/files.h"

namespace talmirone::log {

namespace fs = std::filesystem;

namespace {

// The sink: one open file, written line by line under the mutex and flushed after each line, so
// that lines of other processes appending to the same file (a second start) stay whole.
struct Sink {
    std::mutex mutex;
    fs::path file;
    std::FILE* stream = nullptr;
    bool enabled = false;
};

Sink& sink() {
    static Sink* s = new Sink;  // never destroyed: threads may still log while the process ends
    return *s;
}

std::mutex g_observer_mutex;
Observer& observer() {
    static Observer* o = new Observer;
    return *o;
}
// Calls of the observer in progress (it runs outside the lock, so that it may log itself);
// set_observer waits for them, so that an observer is never called after it was replaced.
int g_observer_calls = 0;
std::condition_variable& observer_idle() {
    static auto* idle = new std::condition_variable;
    return *idle;
}

void call_observer(const Observer& watching, const std::string& component, Level level,
                   const std::string& message) {
    struct Done {
        ~Done() {
            std::lock_guard lock(g_observer_mutex);
            if (--g_observer_calls == 0) observer_idle().notify_all();
        }
    } done;
    watching(component, level, message);
}

std::string with_crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

const char* level_name(Level level) {
    switch (level) {
        case Level::debug:
            return "DEBUG";
        case Level::info:
            return "INFO";
        case Level::warning:
            return "WARNING";
        case Level::error:
            return "ERROR";
    }
    return "INFO";
}

const std::string kBannerSeparator(70, '=');

}  // namespace

fs::path log_file_for(const fs::path& base_path) { return base_path / "temp_audio" / "nadrelo.log"; }

fs::path emergency_log_file() { return platform::system_temp_dir() / "talmirone_emergency.log"; }

void setup(const fs::path& file, bool enabled) {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    if (s.stream != nullptr) {
        std::fclose(s.stream);
        s.stream = nullptr;
    }
    s.file = file;
    s.enabled = enabled;
    if (!enabled) return;
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    s.stream = platform::open_file(file, "ab");
    if (s.stream == nullptr) {
        append_emergency("\nERROR: Could not open log file " + platform::path_to_utf8(file) + ": " +
                         std::strerror(errno) + "\n");
    }
}

fs::path current_file() {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    return s.file;
}

bool transcripts_logged() { return platform::env_value(kTranscriptSwitch).value_or("") == "1"; }

std::string word_count_text(const std::string& text) {
    std::size_t words = 0;
    bool in_word = false;
    for (unsigned char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!blank && !in_word) ++words;
        in_word = !blank;
    }
    return words == 1 ? "1 Wort" : std::to_string(words) + " Wörter";
}

std::string logged_text(const std::string& text) {
    return transcripts_logged() ? text : word_count_text(text);
}

std::string logged_quote(const std::string& text, std::size_t prefix) {
    if (!transcripts_logged()) return word_count_text(text);
    return prefix ? "'" + utf8_prefix(text, prefix) + "...'" : "'" + text + "'";
}

bool enabled() {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    return s.enabled;
}

void write(const std::string& component, Level level, const std::string& message) {
    Observer watching;
    {
        std::lock_guard lock(g_observer_mutex);
        watching = observer();
        if (watching) ++g_observer_calls;
    }
    if (watching) call_observer(watching, component, level, message);
    if (level == Level::debug) return;  // below the level in force
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    if (!s.enabled || s.stream == nullptr) return;
    const std::string line = log_time(std::chrono::system_clock::now()) + " - " + component + " - " +
                             level_name(level) + " - " + with_crlf(message) + "\r\n";
    std::fwrite(line.data(), 1, line.size(), s.stream);
    std::fflush(s.stream);
}

void append_raw(const fs::path& file, const std::string& text) {
    const std::string bytes = with_crlf(text);
    std::FILE* f = platform::open_file(file, "ab");
    if (f == nullptr) {
        throw std::runtime_error(std::strerror(errno));
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
    const int err = errno;
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) throw std::runtime_error(std::strerror(ok ? errno : err));
}

void append_emergency(const std::string& text) {
    try {
        append_raw(emergency_log_file(), text);
    } catch (...) {
    }
}

void append_or_emergency(const fs::path& file, const std::string& text) {
    try {
        append_raw(file, text);
    } catch (...) {
        append_emergency(text);
    }
}

bool route_missing_standard_streams(const fs::path& file) {
    const bool redirected = platform::redirect_missing_standard_streams(file);
    if (redirected && !platform::redirected_streams_translate_line_ends()) set_print_crlf(true);
    return redirected;
}

void write_start_banner(const fs::path& file, platform::RunMode mode) {
    const std::string banner = "\n" + kBannerSeparator + "\n" + "APP START: " + iso_time_now() + "\n" +
                               "Running as: " + platform::run_mode_name(mode) + "\n" +
                               "Log file: " + platform::path_to_utf8(file) + "\n" + kBannerSeparator + "\n";
    try {
        append_raw(file, banner);
    } catch (const std::exception& e) {
        append_emergency("\nERROR: Could not write to " + platform::path_to_utf8(file) + ": " + e.what() +
                         "\n");
    }
}

fs::path start_session(const Config& config, platform::RunMode mode, const std::string& component) {
    const fs::path file = log_file_for(config.base_path);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    write_start_banner(file, mode);
    setup(file, config.gui.enable_logging.get());

    const Logger logger(component);
    logger.info(kBannerSeparator);
    logger.info("Nadrelo gestartet");
    logger.info(std::string("Running as: ") + platform::run_mode_name(mode));
    logger.info("Log-Datei: " + platform::path_to_utf8(file));
    logger.info(kBannerSeparator);

    // Only the last level is created here; missing parents are left to the user's choice of folder.
    for (const fs::path& dir : {config.audio.temp_dir.get(), config.audio.save_dir.get()}) {
        if (!dir.empty()) fs::create_directory(dir, ec);
    }
    return file;
}

void setup_once(const Config& config) {
    static std::once_flag once;
    std::call_once(once, [&] {
        if (!current_file().empty()) return;  // the process log is already in force
        setup(log_file_for(config.base_path), config.gui.enable_logging.get());
    });
}

void set_observer(Observer o) {
    std::unique_lock lock(g_observer_mutex);
    observer() = std::move(o);
    observer_idle().wait(lock, [] { return g_observer_calls == 0; });
}

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

void Logger::traceback(const std::exception& e) const { error("Traceback: " + exception_summary(e)); }

const Logger& engine() {
    static const Logger* l = new Logger("audio_service_dual");
    return *l;
}

}  // namespace talmirone::log

namespace talmirone {

namespace {
std::mutex g_print_mutex;
std::atomic<bool> g_crlf{false};

void put_line(std::FILE* stream, const std::string& text) {
    const bool crlf = g_crlf.load();
    std::lock_guard lock(g_print_mutex);
    for (char c : text) {
        if (c == '\n' && crlf) std::fputc('\r', stream);
        std::fputc(c, stream);
    }
    std::fputs(crlf ? "\r\n" : "\n", stream);
    std::fflush(stream);
}
}  // namespace

void print_line(const std::string& text) { put_line(stdout, text); }
void print_error_line(const std::string& text) { put_line(stderr, text); }
void set_print_crlf(bool crlf) { g_crlf.store(crlf); }

}  // namespace talmirone
