#pragma once
// Whether the uninstaller's folder is a Talmirone install folder, and what in it is ours. An
// installation carries its manifest (installation/install_manifest.h), which must name this very
// folder; one made before the manifest existed carries only the marker file and the three programs,
// and then only the files we know by name count as ours (installation/legacy_installation.h). A folder that
// is a folder of the user or the system is refused either way. The uninstaller does nothing at all
// in a refused folder: no removal of data, shortcuts or triggers either. Any thread.
#include <filesystem>
#include <string>
#include <vector>

#include "installation/install_manifest.h"

namespace talmirone::uninstall {

// The file names of the installed programs on this OS (uninstall.exe, Talmirone.exe,
// Talmirone_Command.exe on Windows; without ".exe" on POSIX).
std::vector<std::string> installed_program_names();

struct InstallFolderCheck {
    bool ok = false;
    std::string reason;   // why it is not an install folder (German, for the log)
    bool legacy = false;  // marker only: the manifest below is made up from the known names
    installation::InstallManifest manifest;
};

InstallFolderCheck check_install_folder(const std::filesystem::path& folder);

}  // namespace talmirone::uninstall
