#include "installer/run/install_run.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/atomic_file.h"
#include "installer/run/first_config.h"
#include "installation/install_target.h"
#include "installation/legacy_installation.h"
#include "installer/run/install_layout.h"
#include "installer/run/install_record.h"
#include "installer/run/model_note.h"
#include "installer/run/shortcuts.h"
#include "softphone/softphone_configuration.h"
#include "softphone/softphone_locations.h"
#include "softphone/softphone_process.h"
#include "platform/file_replace.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/running_programs.h"

namespace talmirone::installer {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The run's state: the options, the reporter, the record of what it made and its errors.
class Run {
public:
    Run(const InstallOptions& o, const RunReporter& r, InstallRecord& record, InstallOutcome& outcome)
        : o_(o), r_(r), record_(record), outcome_(outcome) {}

    void error(const std::string& what) { outcome_.errors.push_back(what); }

    // Copies one file if it is there; a missing required one is an error of the run.
    void copy_if_present(const fs::path& from, const std::string& name, bool required) {
        if (!present(from)) {
            r_.log("   " + std::string(required ? "❌ " : "⚠️ ") + name + " nicht gefunden");
            if (required) error(name + " nicht gefunden: " + platform::path_to_utf8(from));
            return;
        }
        platform::copy_file_replacing(from, o_.install_path / platform::utf8_to_path(name));
        record_.file_written(name);
        r_.log("   ✅ " + name);
    }

    // README.txt names the model the main program will fetch, with its size.
    void write_readme() {
        const fs::path from = o_.documents_dir / kReadmeFile;
        const std::optional<std::string> text = present(from) ? platform::read_file(from) : std::nullopt;
        if (!text) {
            r_.log(std::string("   ❌ ") + kReadmeFile + " nicht gefunden");
            error(std::string(kReadmeFile) + " nicht gefunden: " + platform::path_to_utf8(from));
            return;
        }
        const std::string model = whisper_model_after_install(o_.user_data_dir, o_.reset_config);
        write_file_atomically(o_.install_path / kReadmeFile, installed_readme_text(*text, model));
        record_.file_written(kReadmeFile);
        r_.log(std::string("   ✅ ") + kReadmeFile);
    }

    // The main program's images: every file below from, replacing files of the same name.
    void copy_folder(const fs::path& from, const std::string& to) {
        record_.create_folder(to);
        for (const auto& entry : fs::recursive_directory_iterator(from)) {
            std::string relative = platform::path_to_utf8(fs::relative(entry.path(), from));
            std::replace(relative.begin(), relative.end(), '\\', '/');
            const std::string target = to + "/" + relative;
            if (entry.is_directory()) {
                record_.create_folder(target);
            } else {
                platform::copy_file_replacing(
                    entry.path(), (o_.install_path / platform::utf8_to_path(target)).make_preferred());
                record_.file_written(target);
            }
        }
    }

    void copy_files() {
        for (const std::string& name : program_files()) {
            copy_if_present(o_.source_path / name, name, true);
            r_.wait(200ms);
        }
        // Without the pinned model beside the programs, the main program fetches it at its start.
        copy_if_present(o_.source_path / kVoiceModelFile, kVoiceModelFile, false);
        for (const char* name : kDocumentFiles) {
            if (std::string_view(name) == kReadmeFile)
                write_readme();
            else
                copy_if_present(o_.documents_dir / name, name, true);
            r_.wait(200ms);
        }
        const std::string images = std::string("resources/") + kAppResources;
        if (present(o_.app_resources_dir)) {
            copy_folder(o_.app_resources_dir, images);
            r_.log("   ✅ " + images);
        } else {
            r_.log("   ❌ " + images + " nicht gefunden");
            error(images + " nicht gefunden: " + platform::path_to_utf8(o_.app_resources_dir));
        }
        r_.log("");
    }

    void restart_softphone(SoftphoneFlags& flags) {
        const fs::path program =
            o_.microsip_path.value_or(o_.microsip_ini_path->parent_path()) / softphone::kImageName;
        if (!present(program)) {
            r_.log("   ⚠️ MicroSIP.exe nicht gefunden: " + platform::path_to_utf8(program));
            flags.microsip_restarted = false;
            error(
                "MicroSIP wurde beendet und konnte nicht neu gestartet werden (MicroSIP.exe nicht gefunden)");
            return;
        }
        try {
            r_.log("   🔄 Versuche MicroSIP neu zu starten...");
            softphone::start(program);
            r_.wait(2s);
            flags.microsip_restarted = softphone::is_running();
            r_.log(flags.microsip_restarted ? "   ✅ MicroSIP wurde erfolgreich neu gestartet"
                                            : "   ⚠️ MicroSIP konnte nicht neu gestartet werden");
            if (!flags.microsip_restarted) error("MicroSIP konnte nicht neu gestartet werden");
        } catch (const std::exception& e) {
            r_.log(std::string("   ❌ Fehler beim MicroSIP-Neustart: ") + e.what());
            flags.microsip_restarted = false;
            error(std::string("MicroSIP-Neustart: ") + e.what());
        }
    }

    void configure_softphone(SoftphoneFlags& flags) {
        r_.status("Konfiguriere MicroSIP...");
        r_.log("🔧 Konfiguriere MicroSIP-Integration...");
        flags.microsip_was_running_before = softphone::is_running();
        if (flags.microsip_was_running_before)
            r_.log("   ℹ️ MicroSIP läuft - wird für Konfiguration beendet");

        const softphone::ConfigureOutcome edit = softphone::configure_settings_file(
            *o_.microsip_ini_path, launcher_path_text(o_.install_path), {r_.log, r_.wait});
        if (edit.written) {
            flags.microsip_was_running_before = edit.was_running;
            r_.log("   ✅ MicroSIP konfiguriert");
            if (flags.microsip_was_running_before) {
                restart_softphone(flags);
            } else {
                r_.log("   ℹ️ MicroSIP war nicht aktiv (Neustart nicht nötig)");
                flags.microsip_restarted = true;
            }
            r_.log("");
        } else {
            // A softphone stopped for the edit stays stopped; the finish page says so.
            r_.log("   ❌ MicroSIP-Konfiguration fehlgeschlagen\n");
            flags.microsip_restarted = false;
            error("MicroSIP-Konfiguration fehlgeschlagen: " + platform::path_to_utf8(*o_.microsip_ini_path));
        }
        r_.wait(300ms);
    }

    // One shortcut step with its status, heading and outcome line; a failure is an error of the run.
    template <typename F>
    void shortcut_step(const char* status, const char* heading, const char* done, const char* failed,
                       const char* error_text, F&& create) {
        r_.status(status);
        r_.log(heading);
        const bool made = create();
        r_.log(made ? done : failed);
        if (!made) error(error_text);
        r_.wait(300ms);
    }

    // The folders up to `folder` that do not exist yet, deepest first.
    static std::vector<fs::path> missing_folders(fs::path folder) {
        std::vector<fs::path> missing;
        for (; !folder.empty() && !present(folder) && folder != folder.root_path();
             folder = folder.parent_path())
            missing.push_back(folder);
        return missing;
    }

    // Records the folders of `missing` that a step made, so the uninstaller can take them away when
    // they are empty again.
    void record_made_folders(const std::vector<fs::path>& missing) {
        for (const fs::path& folder : missing)
            if (present(folder)) record_.outside_folder_created(folder);
    }

    // Records the shortcuts that are there now (a step that failed half-way may have made one).
    void record_shortcut(const fs::path& link) {
        std::error_code ec;
        if (fs::is_regular_file(link, ec)) record_.outside_file_written(link);
    }

    void shortcuts() {
        if (o_.create_desktop_shortcut) {
            const auto missing = missing_folders(desktop_shortcut_path().parent_path());
            shortcut_step("Erstelle Desktop-Verknüpfung...", "🖥️ Erstelle Desktop-Verknüpfung...",
                          "   ✅ Desktop-Verknüpfung erstellt\n",
                          "   ❌ Konnte Desktop-Verknüpfung nicht erstellen\n",
                          "Desktop-Verknüpfung nicht erstellt",
                          [&] { return create_desktop_shortcut(o_.install_path); });
            record_made_folders(missing);
            record_shortcut(desktop_shortcut_path());
        }
        if (o_.create_startmenu) {
            const auto missing = missing_folders(startmenu_folder());
            shortcut_step("Erstelle Startmenü-Einträge...", "📋 Erstelle Startmenü-Einträge...",
                          "   ✅ Startmenü-Einträge erstellt\n",
                          "   ❌ Konnte Startmenü-Einträge nicht erstellen\n",
                          "Startmenü-Einträge nicht erstellt",
                          [&] { return create_startmenu_entries(o_.install_path); });
            record_made_folders(missing);
            record_shortcut(installation::startmenu_shortcut_path());
            record_shortcut(installation::startmenu_uninstall_shortcut_path());
        }
        if (o_.enable_autostart) {
            const auto missing = missing_folders(autostart_shortcut_path().parent_path());
            shortcut_step("Konfiguriere Autostart...", "🚀 Konfiguriere Autostart...",
                          "   ✅ Autostart konfiguriert\n", "   ❌ Konnte Autostart nicht konfigurieren\n",
                          "Autostart nicht eingerichtet", [&] { return create_autostart(o_.install_path); });
            record_made_folders(missing);
            record_shortcut(autostart_shortcut_path());
        }
    }

private:
    const InstallOptions& o_;
    const RunReporter& r_;
    InstallRecord& record_;
    InstallOutcome& outcome_;
};

void fail_run(InstallOutcome& outcome, const RunReporter& r, const std::string& error) {
    outcome.error = error;
    r.log("\n❌ FEHLER: " + outcome.error);
    r.status("Installation fehlgeschlagen!");
}

}  // namespace

InstallOptions default_install_options() {
    InstallOptions o;
    o.install_path = default_install_dir();
    o.source_path = platform::executable_dir();
    o.documents_dir = platform::resource_dir("installer");
    o.app_resources_dir = platform::resource_dir(kAppResources);
    o.user_data_dir = installed_user_data_dir();
    o.microsip_ini_path = softphone::find_settings_file();
    o.microsip_path = softphone::program_folder(o.microsip_ini_path);
    return o;
}

InstallOutcome perform_install(const InstallOptions& o, const DeviceChoice& choice, const RunReporter& r,
                               SoftphoneFlags flags) {
    InstallOutcome outcome;
    r.status("Erstelle Installationsverzeichnis...");
    r.log("📁 Erstelle Installationsverzeichnis...");
    const installation::TargetCheck target = installation::check_install_target(o.install_path);
    if (!target.accepted()) {
        outcome.refused = true;
        fail_run(outcome, r, target.reason);
        outcome.flags = flags;
        return outcome;
    }
    std::optional<InstallRecord> record;
    try {
        record.emplace(o.install_path, target);
        record->create_install_folder();
        if (target.kind == installation::TargetKind::legacy_installation)
            r.log("   ℹ️ Bestehende Installation ohne Manifest: bekannte Dateien werden übernommen");
        r.log("   ✅ " + platform::path_to_utf8(o.install_path) + "\n");
        r.wait(300ms);

        Run run(o, r, *record, outcome);
        r.status("Kopiere Programm-Dateien...");
        r.log("📦 Kopiere Programm-Dateien...");
        run.copy_files();

        r.status("Erstelle Benutzer-Verzeichnisse...");
        r.log("📂 Erstelle Benutzer-Verzeichnisse...");
        fs::create_directories(o.user_data_dir);
        fs::create_directories(o.user_data_dir / "conversations");
        fs::create_directories(o.user_data_dir / "temp_audio");
        r.log("   ✅ " + platform::path_to_utf8(o.user_data_dir) + "\n");
        r.wait(300ms);

        r.status("Erstelle Konfiguration...");
        r.log("⚙️ Erstelle Konfigurationsdatei...");
        r.log(config_outcome_line(write_config(o.user_data_dir, choice, o.reset_config)));
        r.wait(300ms);

        if (o.configure_microsip && o.microsip_ini_path) run.configure_softphone(flags);
        run.shortcuts();

        r.status("Schreibe Installationsprotokoll...");
        record->write();
        record.reset();  // written: a failure after this point does not write it again
        outcome.completed = true;
        if (outcome.errors.empty()) {
            r.log("✅ Installation erfolgreich abgeschlossen!");
            r.status("Installation abgeschlossen!");
            outcome.succeeded = true;
        } else {
            r.log("⚠️ Installation mit Fehlern abgeschlossen:");
            for (const std::string& e : outcome.errors) r.log("   ❌ " + e);
            r.status("Installation mit Fehlern abgeschlossen!");
        }
    } catch (const std::exception& e) {
        fail_run(outcome, r, e.what());
    }
    if (record) {
        // What was made before the failure can still be uninstalled.
        try {
            record->write();
        } catch (const std::exception& e) {
            r.log(std::string("   ⚠️ Manifest nicht geschrieben: ") + e.what());
        }
    }
    outcome.flags = flags;
    return outcome;
}

void launch_talmirone(const fs::path& install_dir) {
    platform::start_detached(install_dir / platform::executable_image_name("Talmirone"), {}, install_dir);
}

}  // namespace talmirone::installer
