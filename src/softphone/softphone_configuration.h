#pragma once
// Writing the trigger lines into the softphone's settings file on disk, and taking them out again.
// Installing: the softphone is stopped when it runs (it writes its settings back when it ends),
// the file is read and decoded (settings_text.h) and the edit is made in memory; only then is the
// file backed up beside itself (unless a backup of the file as it was before any installation is
// already there), the lines of others that the edit takes out are stored beside the backup, and
// the file is rewritten in one step keeping its protection (platform/protected_file.h). Removing:
// our lines go, the stored ones come back. Runs on the installation run's thread or the
// uninstaller's GUI thread; log lines go out through the caller's function.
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
// Log lines: the wait for the stopped softphone (or why the stop failed); "💾 Backup erstellt" (or
// "💾 Backup bleibt erhalten" when the file already holds our lines and a backup exists, which then
// is the file from before the first installation); "✅ microsip.ini erfolgreich aktualisiert". A
// file that cannot be read or decoded, or a launcher path the file cannot hold, is logged with its
// reason ("❌ ...", and on standard output) and nothing is written. A failed backup ("⚠️
// Backup-Erstellung fehlgeschlagen") or a failed rewrite ("❌ Fehler beim Schreiben", the file
// then unchanged) leaves the settings file as it was. Never throws.
ConfigureOutcome configure_settings_file(const std::filesystem::path& settings_file,
                                         const std::string& launcher_path, const ConfigureContext& context);

// Takes our trigger lines out of one settings file and puts the stored lines back, logging
// "  Entferne: " and "  Wiederhergestellt: " per line and then "  OK - N Trigger-Command(s)
// entfernt" or "  OK - Keine Talmirone-Trigger gefunden" (the file then untouched, its date
// included). The stored-lines file is removed once its lines are back; one that cannot be read is
// kept and named. Throws std::runtime_error with the reason when the file cannot be read, decoded
// or written; it is then unchanged.
void remove_triggers_from(const std::filesystem::path& settings_file,
                          const std::function<void(const std::string&)>& log);

}  // namespace talmirone::softphone
