#pragma once
// The clean-up script that deletes the install folder after the uninstaller has ended (the three
// programs cannot delete their own folder while they run). It waits 5 s, then tries to remove the
// folder every 2 s, gives up after kCleanupAttempts attempts (about a minute in all) and finally
// deletes itself. It is written into the system's temporary folder, not into the folder it deletes:
// cmd reads a batch file anew for every line, so a script inside that folder would end with the
// first partly failed attempt and never retry. Paths are written so that no folder name can end a
// block or change a command. Any thread.
#include <filesystem>
#include <string>

#include "platform/shell_script.h"

namespace talmirone::uninstall {

inline constexpr int kCleanupAttempts = 30;

// The script's text in UTF-8 for the install folder (given in UTF-8, in the OS's own form):
// a batch file with CR LF line ends, or a POSIX shell script with LF line ends.
std::string cleanup_script_text(platform::ScriptDialect dialect, const std::string& install_folder);

// File name of the native script: "talmirone_cleanup.bat" on Windows, "talmirone_cleanup.sh" elsewhere.
std::string cleanup_script_name();

// Writes the native script for install_folder into script_folder (encoded for its interpreter,
// replaced atomically) and returns its path. Throws std::exception with the cause.
std::filesystem::path write_cleanup_script(const std::filesystem::path& install_folder,
                                           const std::filesystem::path& script_folder);

// The working folder the script is started in: outside the install folder (its parent, or the
// temporary folder when it has none), since no interpreter can delete its own current folder.
std::filesystem::path cleanup_working_folder(const std::filesystem::path& install_folder);

}  // namespace talmirone::uninstall
