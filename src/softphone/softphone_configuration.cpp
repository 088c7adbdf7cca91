#include "softphone/softphone_configuration.h"

#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/error_text.h"
#include "core/print.h"
#include "softphone/softphone_locations.h"
#include "softphone/softphone_process.h"
#include "softphone/trigger_writing.h"
#include "softphone/triggers.h"
#include "platform/file_replace.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace talmirone::softphone {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read_bytes(const fs::path& file) {
    std::optional<std::string> bytes = platform::read_file(file);
    if (!bytes) throw std::runtime_error("Kann " + platform::path_to_utf8(file) + " nicht lesen");
    return std::move(*bytes);
}

// Puts the backup back over the settings file; true when it did. A failure is ignored: the backup
// itself stays for the user.
bool restore_backup(const fs::path& settings_file, const fs::path& backup) {
    std::error_code ec;
    if (!fs::exists(backup, ec)) return false;
    try {
        platform::copy_file_replacing(backup, settings_file);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void stop_running_softphone(const ConfigureContext& context) {
    const platform::ProcessResult stopped = stop();
    if (stopped.finished()) {
        context.log("   ⏳ Warte bis MicroSIP vollständig beendet ist...");
        context.wait(3s);
    } else {
        context.log("   ⚠️ Fehler beim Beenden: " + stopped.error);
        context.wait(2s);
    }
}

}  // namespace

ConfigureOutcome configure_settings_file(const fs::path& settings_file, const std::string& launcher_path,
                                         const ConfigureContext& context) {
    ConfigureOutcome outcome;
    outcome.was_running = is_running();
    if (outcome.was_running) stop_running_softphone(context);

    const fs::path backup = backup_path(settings_file);
    try {
        platform::copy_file_replacing(settings_file, backup);
        context.log("   💾 Backup erstellt: " + platform::path_to_utf8(backup.filename()));
    } catch (const std::exception& e) {
        context.log(std::string("   ⚠️ Backup-Erstellung fehlgeschlagen: ") + e.what());
        return outcome;
    }

    std::string new_bytes;
    try {
        new_bytes = write_triggers(read_bytes(settings_file), launcher_path_bytes(launcher_path));
    } catch (const std::exception& e) {
        print_line(std::string("Fehler bei MicroSIP-Konfiguration: ") + e.what());
        print_line(exception_summary(e));
        restore_backup(settings_file, backup);
        return outcome;
    }

    try {
        platform::write_file_replacing(settings_file, new_bytes);
    } catch (const std::exception& e) {
        context.log(std::string("   ❌ Fehler beim Schreiben: ") + e.what());
        if (restore_backup(settings_file, backup)) context.log("   🔄 Backup wiederhergestellt");
        return outcome;
    }
    context.log("   ✅ microsip.ini erfolgreich aktualisiert");
    outcome.written = true;
    return outcome;
}

}  // namespace talmirone::softphone
