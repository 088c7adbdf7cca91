#pragma once
// Installations made before the manifest existed: they carry only a marker file. What such a
// folder is taken to hold is the files the installer of that time wrote, known by name and found
// there now (recorded as they are now), its folders, and our shortcuts where they are found (the
// desktop one only when it starts the program in that folder);
// everything else in it is the user's. Any thread.
#include <filesystem>
#include <string>
#include <vector>

#include "installation/install_manifest.h"

namespace talmirone::installation {

// The installed programs' file names on this OS in copying order (Talmirone, Talmirone_Command,
// uninstall; with ".exe" on Windows).
std::vector<std::string> program_names();

// The shortcuts the installer makes: desktop, the two start-menu entries, autostart; and the
// start-menu folder that holds two of them.
std::filesystem::path desktop_shortcut_path();
std::filesystem::path startmenu_folder();
std::filesystem::path startmenu_shortcut_path();
std::filesystem::path startmenu_uninstall_shortcut_path();
std::filesystem::path autostart_shortcut_path();

InstallManifest manifest_from_marker(const std::filesystem::path& folder);

}  // namespace talmirone::installation
