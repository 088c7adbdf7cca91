#pragma once
// The installation run, shared by the wizard and the unattended mode: the check of the install
// folder (installation/install_target.h; a refused folder stops the run before anything is made),
// the programs, documents, voice-activity model and images, the user-data folders, config.json
// (kept on a re-install), the softphone's triggers, the shortcuts, and last the manifest of all it
// created. Every step that fails is an error of the run; the run goes on where it can and ends
// "mit Fehlern" then, and stops at once when the install folder, the user-data folders or
// config.json cannot be made. Runs on a background thread and reports through the reporter; the
// front end shows the outcome. Nothing is rolled back after a failure, but the manifest is written
// also then, so the uninstaller can take away what was made. Paths are used as paths only, never
// handed to a command shell.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "installer/run/audio_detection.h"
#include "installer/run/run_reporter.h"

namespace talmirone::installer {

struct InstallOptions {
    std::filesystem::path install_path;
    bool create_desktop_shortcut = true;
    bool create_startmenu = true;
    bool enable_autostart = true;
    bool configure_microsip = true;
    bool reset_config = false;                // replace an existing config.json (the old one is kept)
    std::filesystem::path source_path;        // folder of the programs to copy (the installer's own)
    std::filesystem::path documents_dir;      // README.txt and LICENSES.txt
    std::filesystem::path app_resources_dir;  // the main program's images
    std::filesystem::path user_data_dir;      // %LOCALAPPDATA%\Talmirone
    std::optional<std::filesystem::path> microsip_ini_path;  // found settings file
    std::optional<std::filesystem::path> microsip_path;      // the softphone's program folder
};

// The options as the wizard starts with them: every option on, the default install folder, the
// installer's own folder and resource folders, the softphone as found now.
InstallOptions default_install_options();

// The softphone's state around the run, read by the finish page.
struct SoftphoneFlags {
    bool microsip_was_running_before = false;
    bool microsip_restarted = false;
};

struct InstallOutcome {
    bool succeeded = false;           // ran to the end and no step failed
    bool completed = false;           // ran to the end (errors may still be listed)
    bool refused = false;             // the install folder was refused: nothing was done
    std::string error;                // why the run stopped (empty when it completed)
    std::vector<std::string> errors;  // the steps that failed, one German line each
    SoftphoneFlags flags;             // as the run left them (unchanged when the softphone step did not run)
};

// The whole run. Never throws: a failure that ends the run is logged as "❌ FEHLER: …" with the
// status "Installation fehlgeschlagen!" and returned; failed steps of a completed run are listed
// after "⚠️ Installation mit Fehlern abgeschlossen:" with the status
// "Installation mit Fehlern abgeschlossen!".
InstallOutcome perform_install(const InstallOptions& options, const DeviceChoice& choice,
                               const RunReporter& reporter, SoftphoneFlags flags = {});

// Starts the installed main program without arguments in the install folder, without waiting.
// Throws platform::ProcessError.
void launch_talmirone(const std::filesystem::path& install_dir);

}  // namespace talmirone::installer
