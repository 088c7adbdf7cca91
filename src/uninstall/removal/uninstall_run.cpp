#include "uninstall/removal/uninstall_run.h"

#include <algorithm>
#include <iterator>

#include "core/error_text.h"
#include "core/log.h"
#include "softphone/softphone_configuration.h"
#include "softphone/softphone_locations.h"
#include "softphone/softphone_process.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/shell_script.h"
#include "platform/shortcut.h"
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

// Whether path is one of the entries of a manifest's outside list that we act on: the shortcut
// places the installer uses, nothing else a manifest might name.
const installation::ManifestFile* outside_entry(const installation::InstallManifest& m,
                                                const fs::path& path) {
    for (const auto& f : m.outside_files)
        if (platform::utf8_to_path(f.path) == path) return &f;
    return nullptr;
}

bool listed_folder(const installation::InstallManifest& m, const fs::path& folder) {
    for (const auto& f : m.outside_folders)
        if (platform::utf8_to_path(f) == folder) return true;
    return false;
}

// Deeper folders before their parents.
std::vector<std::string> deepest_first(std::vector<std::string> folders) {
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        const auto depth = [](const std::string& s) {
            return s.empty() ? 0 : 1 + std::count(s.begin(), s.end(), '/');
        };
        return depth(a) != depth(b) ? depth(a) > depth(b) : a > b;
    });
    return folders;
}

// Full paths, a folder's path before that of the folder it lies in.
std::vector<std::string> longest_first(std::vector<std::string> folders) {
    std::sort(folders.begin(), folders.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return folders;
}

bool is_strict_parent(const fs::path& parent, const fs::path& child) {
    const fs::path p = parent.lexically_normal(), c = child.lexically_normal();
    if (p == c) return false;
    auto [pe, ce] = std::mismatch(p.begin(), p.end(), c.begin(), c.end());
    return pe == p.end() || (std::next(pe) == p.end() && pe->empty());
}

class Run {
public:
    Run(const UninstallLocations& where, const UninstallOptions& options, const RunHooks& hooks)
        : where_(where),
          options_(options),
          hooks_(hooks),
          // Taken before anything goes: the user's chosen repository is named in config.json,
          // which the removal of the user data takes away.
          model_folders_(whisper_model_folders(where.whisper_cache_path, where.user_data_path)) {}

    RunResult perform() {
        check_ = check_install_folder(where_.install_path);
        if (!check_.ok) {
            // Started from a folder the installer did not make (a download folder, say): nothing
            // anywhere is touched, neither there nor the data, shortcuts or triggers of the real
            // installation.
            log("❌ FEHLER - " + check_.reason);
            log("Es wurde nichts entfernt und nichts verändert.");
            fail(check_.reason);
            result_.refused = true;
            return std::move(result_);
        }
        if (check_.legacy)
            log("ℹ️ Installation ohne Manifest: nur die bekannten Talmirone-Dateien werden entfernt");
        _stop_programs();
        _remove_program_files();
        if (options_.remove_user_data) _remove_user_data();
        if (options_.remove_conversations)
            _log_removal("\nGespräche werden entfernt...", remove_directory_safe(where_.conversations_path()),
                         "Gespräche");
        if (options_.remove_whisper_cache) _remove_models();
        if (options_.remove_log) _remove_logs();
        if (options_.remove_autostart) {
            log("\nAutostart wird entfernt...");
            _remove_shortcut(where_.autostart_path, "Autostart");
        }
        if (options_.remove_startmenu) _remove_startmenu();
        if (options_.remove_desktop_shortcut) {
            log("\nDesktop-Verknüpfung wird entfernt...");
            _remove_shortcut(where_.desktop_shortcut_path, "Desktop-Verknüpfung");
        }
        _remove_made_folders();
        _remove_triggers();
        _report_kept();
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
    void keep(const std::string& what) { result_.kept.push_back(what); }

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
            log("  ⏳ Warte 5 Sekunden, damit alle Dateien freigegeben werden...");
            hooks_.wait(seconds(5));
        }
        log("");
    }

    // The files of the manifest: removed while unchanged; the programs, which are still running
    // (this one at least), and the manifest itself go to the clean-up script, then the empty
    // folders we made.
    void _remove_program_files() {
        log("\nProgramm-Dateien werden entfernt...");
        const installation::InstallManifest& m = check_.manifest;
        std::vector<std::string> later = installed_program_names();
        later.push_back(installation::kLegacyMarkerName);  // like the manifest: until the script runs
        CleanupPlan plan;
        plan.install_folder = where_.install_path;
        std::vector<std::string> ours;
        for (const auto& file : m.files) {
            ours.push_back(file.path);
            const fs::path path = m.inside(file.path);
            if (installation::passes_through_link(where_.install_path, file.path)) {
                log("  BEHALTEN - " + file.path + " (Pfad führt über eine Verknüpfung)");
                keep(platform::path_to_utf8(path) + " (über eine Verknüpfung)");
                continue;
            }
            if (!exists_or_link(path)) continue;
            if (!installation::file_matches(path, file.digest)) {
                log("  BEHALTEN - " + file.path + " (seit der Installation verändert)");
                keep(platform::path_to_utf8(path) + " (verändert)");
                continue;
            }
            if (std::find(later.begin(), later.end(), file.path) != later.end()) {
                log("  ÜBERSPRINGE - " + file.path + " (wird später entfernt)");
                plan.files.push_back(path);
                continue;
            }
            std::error_code ec;
            fs::remove(path, ec);
            if (ec) {
                log("  FEHLER - " + file.path + ": " + first_characters(ec.message(), 40));
                fail(file.path + ": " + ec.message());
            } else {
                log("  OK - " + file.path);
            }
        }
        // The manifest goes last, with the programs: a second run until then still finds the folder.
        plan.files.push_back(where_.install_path / installation::kManifestName);
        ours.push_back(installation::kManifestName);
        ours.push_back(installation::kLegacyMarkerName);

        std::vector<std::string> folders = deepest_first(m.folders);
        for (const auto& folder : folders) {
            ours.push_back(folder);
            if (!folder.empty() && (installation::passes_through_link(where_.install_path, folder) ||
                                    platform::is_link(m.inside(folder))))
                continue;  // a link in our place: it and what it leads to stay
            plan.folders.push_back(m.inside(folder));
            if (folder.empty()) continue;
            std::error_code ec;
            if (fs::is_directory(fs::symlink_status(m.inside(folder), ec)) &&
                fs::is_empty(m.inside(folder), ec))
                fs::remove(m.inside(folder), ec);  // the script tries again; only an empty one goes
        }
        // Parents of the install folder that the installer made can only go after it, in the script.
        for (const std::string& text : longest_first(m.outside_folders)) {
            const fs::path folder = platform::utf8_to_path(text);
            if (is_strict_parent(folder, where_.install_path)) plan.folders.push_back(folder);
        }
        _name_foreign_entries(ours);
        try {
            result_.cleanup_batch = write_cleanup_script(plan, platform::system_temp_dir());
            log("  OK - Cleanup-Script erstellt");
        } catch (const std::exception& e) {
            log("  FEHLER: " + first_characters(e.what(), 60));
            fail(std::string("Cleanup-Script: ") + e.what());
        }
    }

    // Everything in the install folder that is not ours stays, and the user hears of it.
    void _name_foreign_entries(const std::vector<std::string>& ours) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(where_.install_path, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string relative =
                platform::path_to_utf8(it->path().lexically_relative(where_.install_path));
            std::string generic = relative;
            std::replace(generic.begin(), generic.end(), '\\', '/');
            if (std::find(ours.begin(), ours.end(), generic) != ours.end()) continue;
            std::error_code entry_error;
            const bool folder = it->is_directory(entry_error) && !it->is_symlink(entry_error);
            log("  BEHALTEN - " + generic + (folder ? "/" : "") + " (nicht von Talmirone)");
            keep(platform::path_to_utf8(it->path()) + " (nicht von Talmirone)");
            if (folder) it.disable_recursion_pending();  // one line for a foreign folder
        }
    }

    // One shortcut: removed when the manifest names it and it is unchanged.
    void _remove_shortcut(const fs::path& path, const std::string& what) {
        const installation::ManifestFile* entry = outside_entry(check_.manifest, path);
        if (!exists_or_link(path)) {
            log("  OK - Datei existiert nicht");
            return;
        }
        if (entry == nullptr || !installation::file_matches(path, entry->digest)) {
            log("  BEHALTEN - " + platform::path_to_utf8(path) +
                (entry ? " (seit der Installation verändert)" : " (nicht von Talmirone angelegt)"));
            keep(platform::path_to_utf8(path) + (entry ? " (verändert)" : " (nicht von Talmirone)"));
            return;
        }
        _log_result(remove_file_safe(path), what);
    }

    void _remove_startmenu() {
        log("\nStartmenü wird entfernt...");
        const fs::path& folder = where_.startmenu_path;
        std::error_code ec;
        if (!exists_or_link(folder)) {
            log("  OK - Verzeichnis existiert nicht");
            return;
        }
        for (const char* stem : {"Talmirone", "Talmirone deinstallieren"}) {
            const fs::path link = folder / platform::shortcut_file_name(stem);
            if (exists_or_link(link)) _remove_shortcut(link, "Startmenü");
        }
        if (!listed_folder(check_.manifest, folder)) return;
        if (fs::is_directory(fs::symlink_status(folder, ec)) && !platform::is_link(folder) &&
            fs::is_empty(folder, ec)) {
            _log_result(remove_directory_safe(folder), "Startmenü");
        } else {
            log("  BEHALTEN - " + platform::path_to_utf8(folder) + " (enthält fremde Einträge)");
            keep(platform::path_to_utf8(folder) + " (enthält fremde Einträge)");
        }
    }

    // The folders outside the install folder that the installer made for its shortcuts (a desktop,
    // start menu or autostart folder missing on a fresh profile, with their parents): each goes
    // when it is empty now, deepest first (a longer path before the folder it lies in). One that
    // holds anything stays as it is; a link is never followed.
    void _remove_made_folders() {
        bool heading = false;
        for (const std::string& text : longest_first(check_.manifest.outside_folders)) {
            const fs::path folder = platform::utf8_to_path(text);
            std::error_code ec;
            if (!fs::is_directory(fs::symlink_status(folder, ec)) || platform::is_link(folder)) continue;
            if (!fs::is_empty(folder, ec) || ec) continue;
            if (!heading) log("\nLeere Ordner von Talmirone werden entfernt...");
            heading = true;
            fs::remove(folder, ec);  // only ever an empty folder
            if (ec) {
                log("  FEHLER - " + text + ": " + ec.message());
                fail("Ordner " + text + ": " + ec.message());
            } else {
                log("  OK - " + text);
            }
        }
    }

    // The log and the emergency log: ours by name, and the only files where call content could
    // have reached.
    void _remove_logs() {
        log("\nProtokoll wird entfernt...");
        for (const fs::path& file : {where_.log_file, where_.emergency_log_file}) {
            const RemovalResult r = remove_file_safe(file);
            log("  " + std::string(r.success ? "OK" : "FEHLER") + " - " +
                platform::path_to_utf8(file.filename()) + ": " + r.message);
            if (!r.success) fail("Protokoll: " + r.message);
        }
    }

    void _report_kept() {
        if (result_.kept.empty()) return;
        log("\nNicht entfernt (nicht von Talmirone oder seit der Installation verändert):");
        for (const auto& item : result_.kept) log("  • " + item);
    }

    void _log_result(const RemovalResult& r, const std::string& what) {
        log(std::string("  ") + (r.success ? "OK" : "FEHLER") + " - " + r.message);
        if (!r.success) fail(what + ": " + r.message);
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
        _log_result(r, what);
    }

    void _remove_models() {
        log("\nWhisper-Modelle werden entfernt...");
        std::error_code ec;
        if (!fs::is_directory(where_.whisper_cache_path, ec)) return;
        int removed = 0;
        for (const auto& folder : model_folders_) {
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
    const std::vector<fs::path> model_folders_;
    InstallFolderCheck check_;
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
