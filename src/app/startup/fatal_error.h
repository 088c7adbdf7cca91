#pragma once
// The fatal-error path: an error that escapes the start-up routine is written with its details to
// the log file (or, when that fails, the emergency log), shown in a message box, and the process
// ends with status 1. GUI/start-up thread only.
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace talmirone::startup {

inline constexpr const char* kFatalTitle = "Talmirone - Kritischer Fehler";

// The text written to the log: separator lines of 70 "=" around "FATAL ERROR in main():", the
// error's text and its trace report.
std::string fatal_error_text(const std::string& error, const std::string& trace);

// What the platform can say about where an error came from: the error's type.
std::string trace_report(const std::exception& e);

// Writes the text to log_file (emergency log on failure) and shows the message box, creating a
// QApplication for it when none exists. Never throws.
void report_fatal_error(const std::string& error, const std::string& trace,
                        const std::filesystem::path& log_file);

// Runs body; every error escaping it takes the fatal-error path and gives status 1.
int run_guarded(const std::function<int()>& body, const std::filesystem::path& log_file);

}  // namespace talmirone::startup
