#pragma once
// The program's one log sink: the file "nadrelo.log" in temp_audio of the user-data folder,
// always appended, UTF-8, CR LF line ends. Lines read
//   "YYYY-MM-DD HH:MM:SS,mmm - {component} - {LEVEL} - {message}"
// with levels INFO, WARNING and ERROR; nothing is written while logging is disabled or before
// setup(). Line breaks inside a message are written as CR LF. Besides the lines: raw texts (the
// start banner, fatal-error reports) that are written whatever the setting, and the emergency log
// "talmirone_emergency.log" in the system's temporary folder for when the log file cannot be
// written. All functions are safe from any thread; each line is written and flushed whole.
//
// Every part of the program writes its lines through a Logger named for its component; the
// transcription engine (audio, voice activity, channels, service) shares engine(). Debug lines
// never reach the file: they exist for the observer that tests and benchmarks install. Plain lines
// on the console (print_line, below) are the other way out of the program.
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/paths.h"

namespace talmirone {
class Config;
}

namespace talmirone::log {

enum class Level { debug, info, warning, error };

// base_path/temp_audio/nadrelo.log (always this folder, whatever temp_dir names).
std::filesystem::path log_file_for(const std::filesystem::path& base_path);
// system temp folder/talmirone_emergency.log
std::filesystem::path emergency_log_file();

// Directs log lines to file (its folder is created when missing) when enabled; with enabled false
// no line is written. May be called again to switch files. When the file cannot be opened, lines
// are dropped and one note goes to the emergency log.
void setup(const std::filesystem::path& file, bool enabled);
// The current log file (empty before setup) and whether lines are written.
std::filesystem::path current_file();
bool enabled();

// Writes one line when enabled (debug lines never). Any thread.
void write(const std::string& component, Level level, const std::string& message);

// The process log set up for a configuration when the process has none yet (programs and tests
// that start the engine without the start-up routine): lines of level info and above go to
// log_file_for(base_path) if gui.enable_logging is true. Takes effect once per process; later
// calls, and calls after a log is in force, change nothing.
void setup_once(const Config& config);

// Receives every line written through write(), debug included and whether or not logging is
// enabled, on the writing thread (tests/support/log_recorder.h). An empty function removes it.
// set_observer returns once no thread is inside the previous observer any more (so that it may be
// destroyed then); never call it from inside the observer.
using Observer = std::function<void(const std::string& component, Level, const std::string& message)>;
void set_observer(Observer observer);

// A number with a fixed count of decimals ("%.2f"), as log lines show values.
std::string fixed(double value, int decimals);

// Appends text (line breaks turned into CR LF) to file and flushes; throws std::runtime_error
// with the cause when the file cannot be opened or written.
void append_raw(const std::filesystem::path& file, const std::string& text);
// Appends text to the emergency log; failures are swallowed (there is nowhere left to report).
void append_emergency(const std::string& text);

// Appends text to file; when that fails, to the emergency log instead (fatal-error reports).
// Never throws.
void append_or_emergency(const std::filesystem::path& file, const std::string& text);

// When the process has no standard output/error (no console), opens them on the log file and
// makes printed lines end with CR LF like the rest of it (text written by other code, such as the
// GUI toolkit's warnings, gets CR LF on Windows, where the streams are in text mode). Returns whether
// standard output was redirected. Start-up, main thread, once.
bool route_missing_standard_streams(const std::filesystem::path& file);

// The raw start banner: an empty line, 70 "=", "APP START: {iso time}", "Running as: {mode}",
// "Log file: {path}", 70 "=". When it cannot be written, "\nERROR: Could not write to {file}:
// {error}\n" goes to the emergency log instead. Never throws.
void write_start_banner(const std::filesystem::path& file, platform::RunMode mode);

// Process start after the configuration exists: creates the log folder, writes the banner, sets
// logging up from gui.enable_logging, logs the five start lines under `component`, and creates
// temp_dir and save_dir (without missing parents). Returns the log file. Never throws.
std::filesystem::path start_session(const Config& config, platform::RunMode mode,
                                    const std::string& component);

// Call content in log lines. What the parties of a call said stays out of the log unless the
// diagnostic switch TALMIRONE_LOG_TRANSCRIPTS=1 is set in the environment (for support and tests);
// without it a text is described by the number of its words. Any thread; read at every call.
inline constexpr const char* kTranscriptSwitch = "TALMIRONE_LOG_TRANSCRIPTS";
bool transcripts_logged();
// "{n} Wörter" ("1 Wort"): words are runs of characters between blanks.
std::string word_count_text(const std::string& text);
// `text` itself with the switch, else its word count.
std::string logged_text(const std::string& text);
// `text` in single quotes with the switch, else its word count. With `prefix`, only the first
// `prefix` characters are quoted, followed by "...".
std::string logged_quote(const std::string& text, std::size_t prefix = 0);

// A named writer of log lines, e.g. Logger("audio_service_dual"). Cheap to copy; any thread.
class Logger {
public:
    explicit Logger(std::string component) : component_(std::move(component)) {}
    void debug(const std::string& message) const { write(component_, Level::debug, message); }
    void info(const std::string& message) const { write(component_, Level::info, message); }
    void warning(const std::string& message) const { write(component_, Level::warning, message); }
    void error(const std::string& message) const { write(component_, Level::error, message); }
    // The second error line after a failure: "Traceback: {exception type}: {what}".
    void traceback(const std::exception& e) const;
    const std::string& component() const { return component_; }

private:
    std::string component_;
};

// The transcription engine's logger, component "audio_service_dual". Lives until the process ends.
const Logger& engine();

}  // namespace talmirone::log

namespace talmirone {

// Plain message lines on standard output and standard error (the configuration's and other
// parts' printed messages). Each call writes one whole line and flushes, under one lock, so lines
// from different threads never interleave. While the standard streams lead into the log file
// (route_missing_standard_streams) lines end with CR LF like the rest of that file, otherwise with LF.
void print_line(const std::string& text);
void print_error_line(const std::string& text);

// Set by start-up when standard output/error were opened on the log file.
void set_print_crlf(bool crlf);

}  // namespace talmirone
