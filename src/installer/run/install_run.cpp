#include "installer/run/install_run.h"

#include <exception>
#include <system_error>

#include "core/atomic_file.h"
#include "installer/run/first_config.h"
#include "installer/run/install_layout.h"
#include "installer/run/shortcuts.h"
#include "softphone/softphone_configuration.h"
#include "softphone/softphone_locations.h"
#include "softphone/softphone_process.h"
#include "platform/file_replace.h"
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

// Copies one file if it is there; a missing one is logged and skipped.
void copy_if_present(const fs::path& from, const fs::path& to, const std::string& name,
                     const RunReporter& r) {
    if (!present(from)) {
        r.log("   ⚠️ " + name + " nicht gefunden");
        return;
    }
    platform::copy_file_replacing(from, to);
    r.log("   ✅ " + name);
}

// The main program's images: every file below from, replacing files of the same name.
void copy_folder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const fs::path target = to / fs::relative(entry.path(), from);
        if (entry.is_directory()) {
            fs::create_directories(target);
        } else {
            platform::copy_file_replacing(entry.path(), target);
        }
    }
}

void copy_files(const InstallOptions& o, const RunReporter& r) {
    for (const std::string& name : program_files()) {
        copy_if_present(o.source_path / name, o.install_path / name, name, r);
        r.wait(200ms);
    }
    copy_if_present(o.source_path / kVoiceModelFile, o.install_path / kVoiceModelFile, kVoiceModelFile, r);
    for (const char* name : kDocumentFiles) {
        copy_if_present(o.documents_dir / name, o.install_path / name, name, r);
        r.wait(200ms);
    }
    const std::string images = std::string("resources/") + kAppResources;
    if (present(o.app_resources_dir)) {
        copy_folder(o.app_resources_dir, o.install_path / "resources" / kAppResources);
        r.log("   ✅ " + images);
    } else {
        r.log("   ⚠️ " + images + " nicht gefunden");
    }
    r.log("");
}

void restart_softphone(const InstallOptions& o, const RunReporter& r, SoftphoneFlags& flags) {
    const fs::path program =
        o.microsip_path.value_or(o.microsip_ini_path->parent_path()) / softphone::kImageName;
    if (!present(program)) {
        r.log("   ⚠️ MicroSIP.exe nicht gefunden: " + platform::path_to_utf8(program));
        flags.microsip_restarted = false;
        return;
    }
    try {
        r.log("   🔄 Versuche MicroSIP neu zu starten...");
        softphone::start(program);
        r.wait(2s);
        flags.microsip_restarted = softphone::is_running();
        r.log(flags.microsip_restarted ? "   ✅ MicroSIP wurde erfolgreich neu gestartet"
                                       : "   ⚠️ MicroSIP konnte nicht neu gestartet werden");
    } catch (const std::exception& e) {
        r.log(std::string("   ❌ Fehler beim MicroSIP-Neustart: ") + e.what());
        flags.microsip_restarted = false;
    }
}

void configure_softphone(const InstallOptions& o, const RunReporter& r, SoftphoneFlags& flags) {
    r.status("Konfiguriere MicroSIP...");
    r.log("🔧 Konfiguriere MicroSIP-Integration...");
    flags.microsip_was_running_before = softphone::is_running();
    if (flags.microsip_was_running_before)
        r.log("   ℹ️ MicroSIP läuft - wird für Konfiguration beendet");

    const softphone::ConfigureOutcome edit = softphone::configure_settings_file(
        *o.microsip_ini_path, launcher_path_text(o.install_path), {r.log, r.wait});
    if (edit.written) {
        flags.microsip_was_running_before = edit.was_running;
        r.log("   ✅ MicroSIP konfiguriert");
        if (flags.microsip_was_running_before) {
            restart_softphone(o, r, flags);
        } else {
            r.log("   ℹ️ MicroSIP war nicht aktiv (Neustart nicht nötig)");
            flags.microsip_restarted = true;
        }
        r.log("");
    } else {
        // A softphone stopped for the edit stays stopped; the finish page says so.
        r.log("   ❌ MicroSIP-Konfiguration fehlgeschlagen\n");
        flags.microsip_restarted = false;
    }
    r.wait(300ms);
}

// One shortcut step with its status, heading and outcome line.
template <typename F>
void shortcut_step(const RunReporter& r, const char* status, const char* heading, const char* done,
                   const char* failed, F&& create) {
    r.status(status);
    r.log(heading);
    r.log(create() ? done : failed);
    r.wait(300ms);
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
    try {
        r.status("Erstelle Installationsverzeichnis...");
        r.log("📁 Erstelle Installationsverzeichnis...");
        fs::create_directories(o.install_path);
        write_file_atomically(o.install_path / kInstallMarker, kInstallMarkerText);
        r.log("   ✅ " + platform::path_to_utf8(o.install_path) + "\n");
        r.wait(300ms);

        r.status("Kopiere Programm-Dateien...");
        r.log("📦 Kopiere Programm-Dateien...");
        copy_files(o, r);

        r.status("Erstelle Benutzer-Verzeichnisse...");
        r.log("📂 Erstelle Benutzer-Verzeichnisse...");
        fs::create_directories(o.user_data_dir);
        fs::create_directories(o.user_data_dir / "conversations");
        fs::create_directories(o.user_data_dir / "temp_audio");
        r.log("   ✅ " + platform::path_to_utf8(o.user_data_dir) + "\n");
        r.wait(300ms);

        r.status("Erstelle Konfiguration...");
        r.log("⚙️ Erstelle Konfigurationsdatei...");
        create_config(o.user_data_dir, choice);
        r.log("   ✅ config.json erstellt\n");
        r.wait(300ms);

        if (o.configure_microsip && o.microsip_ini_path) configure_softphone(o, r, flags);

        if (o.create_desktop_shortcut)
            shortcut_step(r, "Erstelle Desktop-Verknüpfung...", "🖥️ Erstelle Desktop-Verknüpfung...",
                          "   ✅ Desktop-Verknüpfung erstellt\n",
                          "   ⚠️ Konnte Desktop-Verknüpfung nicht erstellen\n",
                          [&] { return create_desktop_shortcut(o.install_path); });
        if (o.create_startmenu)
            shortcut_step(r, "Erstelle Startmenü-Einträge...", "📋 Erstelle Startmenü-Einträge...",
                          "   ✅ Startmenü-Einträge erstellt\n",
                          "   ⚠️ Konnte Startmenü-Einträge nicht erstellen\n",
                          [&] { return create_startmenu_entries(o.install_path); });
        if (o.enable_autostart)
            shortcut_step(r, "Konfiguriere Autostart...", "🚀 Konfiguriere Autostart...",
                          "   ✅ Autostart konfiguriert\n", "   ⚠️ Konnte Autostart nicht konfigurieren\n",
                          [&] { return create_autostart(o.install_path); });

        r.log("✅ Installation erfolgreich abgeschlossen!");
        r.status("Installation abgeschlossen!");
        outcome.succeeded = true;
    } catch (const std::exception& e) {
        outcome.error = e.what();
        r.log("\n❌ FEHLER: " + outcome.error);
        r.status("Installation fehlgeschlagen!");
    }
    outcome.flags = flags;
    return outcome;
}

void launch_talmirone(const fs::path& install_dir) {
    platform::start_detached(install_dir / platform::executable_image_name("Talmirone"), {}, install_dir);
}

}  // namespace talmirone::installer
