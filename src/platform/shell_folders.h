#pragma once
// The folders where shortcuts go: the desktop, the programs menu and the folder of programs started
// at logon. Windows: the shell's known folders (Desktop, Programs, Startup), wherever the user has
// moved them; when USERPROFILE or APPDATA name another folder than the shell's own (a scratch
// tree), Desktop in that home folder and Start Menu\Programs and its Startup folder under that
// %APPDATA%\Microsoft\Windows. POSIX: Desktop in the home folder, the desktop entries'
// applications folder under the data folder and autostart under the configuration folder (the XDG
// places, which the Windows variables of paths.h stand in for when set). Nothing is created here.
// Any thread.
#include <filesystem>

namespace talmirone::platform {

std::filesystem::path desktop_dir();
std::filesystem::path programs_menu_dir();
std::filesystem::path startup_dir();

}  // namespace talmirone::platform
