#pragma once
// Whether a folder is a Talmirone install folder: it holds the marker file the installer writes
// (first line "Talmirone install folder") and the three installed programs. Only such a folder is
// emptied and handed to the clean-up script, so an uninstaller copied into a download folder never
// deletes the user's files there. Any thread.
#include <filesystem>
#include <string>
#include <vector>

namespace talmirone::uninstall {

inline constexpr const char* kInstallMarkerName = "talmirone_install.marker";
inline constexpr const char* kInstallMarkerText = "Talmirone install folder";

// The file names of the installed programs on this OS (uninstall.exe, Talmirone.exe,
// Talmirone_Command.exe on Windows; without ".exe" on POSIX).
std::vector<std::string> installed_program_names();

struct InstallFolderCheck {
    bool ok = false;
    std::string reason;  // why it is not an install folder (German, for the log)
};

InstallFolderCheck check_install_folder(const std::filesystem::path& folder);

}  // namespace talmirone::uninstall
