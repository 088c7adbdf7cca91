#pragma once
// The installation run, shared by the wizard and the unattended mode: the install folder with its
// marker, the programs, documents, voice-activity model and images, the user-data folders, the
// first config.json, the softphone's triggers, the shortcuts. Runs on a background thread and
// reports through the reporter; the front end shows the outcome. Nothing is rolled back after a
// failure. Paths are used as paths only, never handed to a command shell.
#include <filesystem>
#include <optional>
#include <string>

#include "installer/run/audio_detection.h"
#include "installer/run/run_reporter.h"

namespace talmirone::installer {

struct InstallOptions {
    std::filesystem::path install_path;
    bool create_desktop_shortcut = true;
    bool create_startmenu = true;
    bool enable_autostart = true;
    bool configure_microsip = true;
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
    bool succeeded = false;
    std::string error;     // why the run stopped (empty on success)
    SoftphoneFlags flags;  // as the run left them (unchanged when the softphone step did not run)
};

// The whole run. Never throws: a failure that ends the run is logged as "❌ FEHLER: …" with the
// status "Installation fehlgeschlagen!" and returned.
InstallOutcome perform_install(const InstallOptions& options, const DeviceChoice& choice,
                               const RunReporter& reporter, SoftphoneFlags flags = {});

// Starts the installed main program without arguments in the install folder, without waiting.
// Throws platform::ProcessError.
void launch_talmirone(const std::filesystem::path& install_dir);

}  // namespace talmirone::installer
