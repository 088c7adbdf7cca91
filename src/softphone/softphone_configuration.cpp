#include "softphone/softphone_configuration.h"

#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/error_text.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/protected_file.h"
#include "softphone/settings_text.h"
#include "softphone/softphone_locations.h"
#include "softphone/softphone_process.h"
#include "softphone/stored_lines.h"
#include "softphone/trigger_removal.h"
#include "softphone/trigger_writing.h"
#include "softphone/triggers.h"

namespace talmirone::softphone {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The softphone's settings are some kilobytes; a link to an endless file must not fill the memory.
constexpr std::size_t kMaxSettingsBytes = std::size_t(16) * 1024 * 1024;

std::optional<std::string> read_bounded(const fs::path& file) {
    platform::BoundedRead read = platform::read_file_bounded(file, kMaxSettingsBytes);
    if (read.status != platform::BoundedRead::Status::ok) return std::nullopt;
    return std::move(read.bytes);
}

std::string read_bytes(const fs::path& file) {
    platform::BoundedRead read = platform::read_file_bounded(file, kMaxSettingsBytes);
    if (read.status == platform::BoundedRead::Status::too_large)
        throw std::runtime_error(platform::path_to_utf8(file) + " ist größer als 16 MB");
    if (read.status != platform::BoundedRead::Status::ok)
        throw std::runtime_error("Kann " + platform::path_to_utf8(file) + " nicht lesen");
    return std::move(read.bytes);
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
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

// The edit in memory; nothing on disk changes here.
struct PlannedEdit {
    std::string original;
    SettingsText text;
    TriggerEdit edit;
};

PlannedEdit plan_edit(const fs::path& settings_file, const std::string& launcher_path) {
    PlannedEdit plan;
    plan.original = read_bytes(settings_file);
    plan.text = decode_settings(plan.original);
    plan.edit = edit_triggers(plan.text.text, launcher_path_in(plan.text.form, launcher_path));
    return plan;
}

// The stored-lines file as the edit leaves it: a file without our lines starts a fresh list; one
// that holds them (a re-install) keeps the list made at the first installation and adds what this
// edit takes out. Nothing when no file is needed.
std::optional<std::string> stored_lines_after(const fs::path& stored_file, const PlannedEdit& plan) {
    StoredLines stored{plan.text.form, {}};
    if (plan.edit.held_ours && present(stored_file)) {
        const std::optional<std::string> bytes = read_bounded(stored_file);
        std::optional<StoredLines> earlier = bytes ? parse_stored_lines(*bytes) : std::nullopt;
        if (!earlier || earlier->form != plan.text.form)
            throw std::runtime_error(platform::path_to_utf8(stored_file.filename()) + " ist nicht lesbar");
        stored = std::move(*earlier);
    }
    stored.lines.insert(stored.lines.end(), plan.edit.stored.begin(), plan.edit.stored.end());
    if (stored.lines.empty()) return std::nullopt;
    return format_stored_lines(stored);
}

// Puts the stored-lines file back as it was before a failed rewrite.
void put_back(const fs::path& file, const std::optional<std::string>& before, const fs::path& model) {
    try {
        if (before) {
            platform::write_copy_protected_like(file, *before, model);
        } else {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    } catch (const std::exception&) {
        // The extra lines only name lines the file still holds; the uninstaller skips them.
    }
}

}  // namespace

ConfigureOutcome configure_settings_file(const fs::path& settings_file, const std::string& launcher_path,
                                         const ConfigureContext& context) {
    ConfigureOutcome outcome;
    outcome.was_running = is_running();
    if (outcome.was_running) stop_running_softphone(context);

    PlannedEdit plan;
    try {
        plan = plan_edit(settings_file, launcher_path);
    } catch (const std::exception& e) {
        context.log(std::string("   ❌ ") + e.what());
        print_line(std::string("Fehler bei MicroSIP-Konfiguration: ") + e.what());
        print_line(exception_summary(e));
        return outcome;
    }

    // A file that already holds our lines is an installation's result, not the user's original:
    // the backup made before it stays.
    const fs::path backup = backup_path(settings_file);
    const fs::path stored_file = stored_lines_path(settings_file);
    const bool fresh_backup = !plan.edit.held_ours || !present(backup);
    const std::optional<std::string> stored_before =
        present(stored_file) ? read_bounded(stored_file) : std::nullopt;
    try {
        const fs::path model = platform::resolve_links(settings_file);
        const std::optional<std::string> stored = stored_lines_after(stored_file, plan);
        if (fresh_backup) {
            platform::write_copy_protected_like(backup, plan.original, model);
            context.log("   💾 Backup erstellt: " + platform::path_to_utf8(backup.filename()));
        } else {
            context.log("   💾 Backup bleibt erhalten: " + platform::path_to_utf8(backup.filename()));
        }
        if (stored) {
            platform::write_copy_protected_like(stored_file, *stored, model);
        } else if (present(stored_file)) {
            fs::remove(stored_file);
        }
    } catch (const std::exception& e) {
        context.log(std::string("   ⚠️ Backup-Erstellung fehlgeschlagen: ") + e.what());
        return outcome;
    }

    try {
        platform::rewrite_keeping_protection(settings_file,
                                             encode_settings({plan.text.form, plan.edit.text}));
    } catch (const std::exception& e) {
        context.log(std::string("   ❌ Fehler beim Schreiben: ") + e.what());
        context.log("   ℹ️ microsip.ini ist unverändert");
        put_back(stored_file, stored_before, settings_file);
        return outcome;
    }
    context.log("   ✅ microsip.ini erfolgreich aktualisiert");
    outcome.written = true;
    return outcome;
}

void remove_triggers_from(const fs::path& settings_file, const std::function<void(const std::string&)>& log) {
    const SettingsText text = decode_settings(read_bytes(settings_file));
    const fs::path stored_file = stored_lines_path(settings_file);
    std::optional<StoredLines> stored;
    bool stored_unreadable = false;
    if (present(stored_file)) {
        const std::optional<std::string> bytes = read_bounded(stored_file);
        stored = bytes ? parse_stored_lines(*bytes) : std::nullopt;
        if (stored && stored->form != text.form) stored.reset();
        stored_unreadable = !stored;
    }
    const TriggerRemoval r =
        remove_talmirone_triggers(text.text, stored ? stored->lines : std::vector<StoredLine>{});
    for (const std::string& line : r.removed) log("  Entferne: " + text_to_utf8(text.form, line));
    for (const std::string& line : r.restored) log("  Wiederhergestellt: " + text_to_utf8(text.form, line));
    if (stored_unreadable)
        log("  ⚠️ Gespeicherte Zeilen nicht lesbar, bleiben erhalten: " +
            platform::path_to_utf8(stored_file));
    if (!r.changed()) {
        log("  OK - Keine Talmirone-Trigger gefunden");
    } else {
        platform::rewrite_keeping_protection(settings_file, encode_settings({text.form, r.bytes}));
        log("  OK - " + std::to_string(r.removed.size()) + " Trigger-Command(s) entfernt");
    }
    if (stored) {
        std::error_code ignored;
        fs::remove(stored_file, ignored);
    }
}

}  // namespace talmirone::softphone
