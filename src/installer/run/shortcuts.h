#pragma once
// The installer's shortcuts, through platform/shortcut.h into the folders of platform/shell_folders.h:
// on the desktop, in the programs menu (a Talmirone folder with the program and its uninstaller)
// and among the programs started at logon. Each function returns whether its shortcuts were saved
// and prints the cause of a failure on standard output. Any thread.
#include <filesystem>

namespace talmirone::installer {

inline constexpr const char* kShortcutDescription = "Talmirone - Live Call Transcription";
inline constexpr const char* kUninstallShortcutName = "Talmirone deinstallieren";

bool create_desktop_shortcut(const std::filesystem::path& install_dir);
// The menu folder is created with its parents; the main entry is saved before the uninstaller's.
// The autostart folder is created when missing; the desktop folder is not (no desktop, no shortcut).
bool create_startmenu_entries(const std::filesystem::path& install_dir);
bool create_autostart(const std::filesystem::path& install_dir);

// Where the shortcuts go (for the front ends and tests).
std::filesystem::path desktop_shortcut_path();
std::filesystem::path startmenu_folder();
std::filesystem::path autostart_shortcut_path();

}  // namespace talmirone::installer
