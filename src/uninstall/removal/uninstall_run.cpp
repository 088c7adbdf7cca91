#include "uninstall/removal/uninstall_run.h"

#include <algorithm>
#include <iterator>

#include "core/error_text.h"
#include "core/print.h"
#include "softphone/softphone_configuration.h"
#include "softphone/softphone_locations.h"
#include "softphone/softphone_process.h"
#include "platform/paths.h"
#include "platform/shell_script.h"
#include "uninstall/removal/cleanup_script.h"
#include "uninstall/removal/install_folder.h"
#include "uninstall/removal/removal.h"

namespace talmirone::uninstall {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

const std::string kRule(60, '=');

bool exists_or_link(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

class Run {
public:
    Run(const UninstallLocations& where, const UninstallOptions& options, const RunHooks& hooks)
        : where_(where), options_(options), hooks_(hooks) {}

    RunResult perform() {
        _stop_programs();
        _remove_program_files();
        if (options_.remove_user_data) _remove_user_data();
        if (options_.remove_conversations)
            _log_removal("\nGespräche werden entfernt...", remove_directory_safe(where_.conversations_path()),
                         "Gespräche");
        if (options_.remove_whisper_cache) _remove_models();
        if (options_.remove_autostart)
            _log_removal("\nAutostart wird entfernt...", remove_file_safe(where_.autostart_path),
                         "Autostart");
        if (options_.remove_startmenu)
            _log_removal("\nStartmenü wird entfernt...", remove_directory_safe(where_.startmenu_path),
                         "Startmenü");
        _remove_triggers();
        log("\n" + kRule);
        log("👋 Deinstallation abgeschlossen!");
        log(kRule);
        return std::move(result_);
    }

private:
    void log(const std::string& line) const {
        if (hooks_.log) hooks_.log(line);
    }
    void fail(const std::string& reason) { result_.failures.push_back(reason); }

    void _stop_programs() {
        log("Anwendungen werden beendet...");
        const bool talmirone_running = is_running();
        microsip_was_running_ = softphone::is_running();
        if (talmirone_running) {
            log("  Talmirone läuft - wird beendet...");
            if (terminate_talmirone(hooks_.wait)) {
                log("  ✓ Talmirone beendet");
            } else {
                log("  ❌ Talmirone konnte nicht beendet werden!");
                fail("Talmirone konnte nicht beendet werden");
            }
        } else {
            log("  ✓ Talmirone läuft nicht");
        }
        if (microsip_was_running_) {
            log("  MicroSIP läuft - wird beendet...");
            const auto stop = softphone::stop();
            if (stop.finished()) {
                log("  ✓ MicroSIP beendet");
            } else {
                log("  ⚠️ Fehler beim Beenden: " + stop.error);
            }
        } else {
            log("  ✓ MicroSIP läuft nicht");
        }
        if (talmirone_running || microsip_was_running_) {
            log("  ⏳ Warte 5 Sekunden damit alle Dateien freigegeben werden...");
            hooks_.wait(seconds(5));
        }
        log("");
    }

    void _remove_program_files() {
        log("\nProgramm-Dateien werden entfernt...");
        const InstallFolderCheck check = check_install_folder(where_.install_path);
        if (!check.ok) {
            // Started from a folder the installer did not make (a download folder, say): its
            // files are the user's, so nothing there is touched and no script will delete it.
            log("  FEHLER - " + check.reason);
            log("  Nichts aus diesem Ordner wird entfernt, kein Cleanup-Script erstellt");
            fail(check.reason);
            return;
        }
        std::vector<std::string> kept = installed_program_names();
        kept.push_back(
            kInstallMarkerName);  // left for the script, so a second run still finds an install folder
        try {
            std::vector<fs::directory_entry> entries;
            std::copy(fs::directory_iterator(where_.install_path), fs::directory_iterator(),
                      std::back_inserter(entries));
            for (const auto& entry : entries) _remove_entry(entry, kept);
            result_.cleanup_batch = write_cleanup_script(where_.install_path, platform::system_temp_dir());
            log("  OK - Cleanup-Script erstellt");
        } catch (const std::exception& e) {
            log("  FEHLER: " + first_characters(e.what(), 60));
            fail(std::string("Programm-Dateien: ") + e.what());
        }
    }

    void _remove_entry(const fs::directory_entry& entry, const std::vector<std::string>& kept) {
        const std::string name = platform::path_to_utf8(entry.path().filename());
        if (std::find(kept.begin(), kept.end(), name) != kept.end()) {
            log("  ÜBERSPRINGE - " + name + " (wird später entfernt)");
            return;
        }
        std::error_code ec;
        const bool folder = entry.is_directory(ec) && !entry.is_symlink(ec);
        if (folder) {
            fs::remove_all(entry.path(), ec);
        } else {
            fs::remove(entry.path(), ec);
        }
        if (ec) {
            log("  FEHLER - " + name + ": " + first_characters(ec.message(), 40));
            fail(name + ": " + ec.message());
            return;
        }
        log("  OK - " + name + (folder ? "/" : ""));
    }

    void _remove_user_data() {
        log("\nBenutzerdaten werden entfernt...");
        try {
            if (!exists_or_link(where_.user_data_path)) {
                log("  OK - Verzeichnis existiert nicht");
            } else if (remove_tree_best_effort(where_.user_data_path)) {
                log("  OK - Benutzerdaten vollständig entfernt");
            } else {
                log("  OK - Meiste Benutzerdaten entfernt");
                fail("Benutzerdaten nicht vollständig entfernt");
            }
        } catch (const std::exception& e) {
            log("  FEHLER - " + first_characters(e.what(), 60));
            fail(std::string("Benutzerdaten: ") + e.what());
        }
    }

    void _log_removal(const std::string& heading, const RemovalResult& r, const std::string& what) {
        log(heading);
        log(std::string("  ") + (r.success ? "OK" : "FEHLER") + " - " + r.message);
        if (!r.success) fail(what + ": " + r.message);
    }

    void _remove_models() {
        log("\nWhisper-Modelle werden entfernt...");
        std::error_code ec;
        if (!fs::is_directory(where_.whisper_cache_path, ec)) return;
        int removed = 0;
        for (const auto& folder : whisper_model_folders(where_.whisper_cache_path)) {
            const RemovalResult r = remove_directory_safe(folder);
            if (r.success) {
                ++removed;
            } else {
                fail(platform::path_to_utf8(folder.filename()) + ": " + r.message);
            }
        }
        log("  OK - " + std::to_string(removed) + " Modell(e) entfernt");
    }

    void _remove_triggers() {
        log("\nMicroSIP Trigger-Commands werden entfernt...");
        std::vector<fs::path> found;
        for (const fs::path& ini : where_.microsip_ini_paths)
            if (exists_or_link(ini)) found.push_back(ini);
        if (found.empty()) {
            log("  OK - MicroSIP.ini nicht gefunden (bereits gelöscht?)");
            return;
        }
        bool all_done = true;
        for (const fs::path& ini : found) {
            if (found.size() > 1) log("  " + platform::path_to_utf8(ini));
            try {
                softphone::remove_triggers_from(ini, [this](const std::string& line) { log(line); });
            } catch (const std::exception& e) {
                log("  FEHLER - " + first_characters(e.what(), 60));
                fail(std::string("MicroSIP.ini: ") + e.what());
                all_done = false;
            }
        }
        if (microsip_was_running_ && all_done) _restart_microsip(found.front());
    }

    void _restart_microsip(const fs::path& ini) {
        const auto exe = softphone::find_program(ini);
        if (!exe) {
            log("  ⚠️ MicroSIP.exe nicht gefunden - bitte manuell starten");
            return;
        }
        log("  🔄 Starte MicroSIP neu...");
        try {
            softphone::start(*exe);
            hooks_.wait(seconds(1));
            log("  OK - MicroSIP wurde neu gestartet");
        } catch (const std::exception& e) {
            log(std::string("  ⚠️ Fehler beim Neustart: ") + e.what());
        }
    }

    const UninstallLocations& where_;
    const UninstallOptions& options_;
    const RunHooks& hooks_;
    bool microsip_was_running_ = false;
    RunResult result_;
};

}  // namespace

RunResult perform_uninstall(const UninstallLocations& where, const UninstallOptions& options,
                            const RunHooks& hooks) {
    return Run(where, options, hooks).perform();
}

bool start_cleanup(const std::optional<fs::path>& script, const fs::path& install_folder,
                   const WaitFunction& wait) {
    std::error_code ec;
    if (!script || !fs::is_regular_file(*script, ec)) return false;
    try {
        platform::start_script_detached(*script, cleanup_working_folder(install_folder));
        wait(milliseconds(500));
        print_line("Cleanup-Script gestartet: " + platform::path_to_utf8(*script));
        return true;
    } catch (const std::exception& e) {
        print_line("Fehler beim Starten von " + platform::path_to_utf8(script->filename()) + ": " + e.what());
        print_line(exception_summary(e));
        return false;
    }
}

}  // namespace talmirone::uninstall
