#pragma once
// Writing the trigger lines into the softphone's settings file on disk: the softphone is stopped
// when it runs (it writes its settings back when it ends), the file is backed up beside itself,
// rewritten with write_triggers, and restored from the backup when that fails. Runs on the
// installation run's thread; log lines go out through the caller's function.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace talmirone::softphone {

struct ConfigureContext {
    std::function<void(const std::string&)> log;          // one log line
    std::function<void(std::chrono::milliseconds)> wait;  // the pauses while the softphone ends
};

struct ConfigureOutcome {
    bool written = false;      // the settings file now holds the triggers
    bool was_running = false;  // the softphone ran when the edit began (and was stopped)
};

// launcher_path is the launcher's absolute path (UTF-8) as it goes between the quotes.
// Log lines: the wait for the stopped softphone (or why the stop failed), "💾 Backup erstellt",
// "✅ microsip.ini erfolgreich aktualisiert"; on a failed write "❌ Fehler beim Schreiben" and
// "🔄 Backup wiederhergestellt". A failure to back up leaves the file untouched. Reading the file
// or turning the path into the file's one-byte text failing is printed on standard output (not
// logged) and the backup is copied back. Never throws.
ConfigureOutcome configure_settings_file(const std::filesystem::path& settings_file,
                                         const std::string& launcher_path, const ConfigureContext& context);

}  // namespace talmirone::softphone
