#pragma once
// The places the uninstaller works on, each computed from the environment when asked (the Windows
// variables are honoured on every OS, so tests lay out a Windows-shaped tree). Any thread.
#include <filesystem>
#include <vector>

namespace talmirone::uninstall {

// The folder that holds the uninstaller's own executable.
std::filesystem::path get_install_location();
// %LOCALAPPDATA%\Talmirone, the installed main program's user-data folder.
std::filesystem::path get_user_data_location();
// The Whisper model cache, where the download puts it: HF_HUB_CACHE, HUGGINGFACE_HUB_CACHE,
// HF_HOME\hub, ..., else %USERPROFILE%\.cache\huggingface\hub (hub/models/model_cache.h).
std::filesystem::path get_whisper_cache_location();
// %APPDATA%\Microsoft\Windows\Start Menu\Programs\Startup\Talmirone.lnk (on POSIX the .desktop
// entry in the autostart folder, platform/shell_folders.h).
std::filesystem::path get_autostart_path();
// %APPDATA%\Microsoft\Windows\Start Menu\Programs\Talmirone (POSIX: applications/Talmirone).
std::filesystem::path get_startmenu_folder();
// conversations in the user-data folder.
std::filesystem::path conversations_folder(const std::filesystem::path& user_data);

// All locations, fixed once (the dialog takes them when it is built).
struct UninstallLocations {
    std::filesystem::path install_path;
    std::filesystem::path user_data_path;
    std::filesystem::path whisper_cache_path;
    std::filesystem::path autostart_path;
    std::filesystem::path startmenu_path;
    std::filesystem::path desktop_shortcut_path;  // the installer's desktop shortcut
    std::filesystem::path log_file;               // temp_audio/nadrelo.log in the user data
    std::filesystem::path emergency_log_file;     // talmirone_emergency.log in the temporary folder
    // Every place the installer may have configured (softphone/softphone_locations.h).
    std::vector<std::filesystem::path> microsip_ini_paths;
    std::filesystem::path conversations_path() const { return conversations_folder(user_data_path); }
};

UninstallLocations current_locations();

}  // namespace talmirone::uninstall
