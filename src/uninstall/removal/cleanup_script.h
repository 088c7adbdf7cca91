#pragma once
// The clean-up script that finishes the uninstall after the uninstaller has ended (the three
// programs cannot delete themselves while they run). It removes only what it is given: our files
// that the uninstaller checked against the manifest (the programs and the manifest itself), one by
// one, and then the folders the installer made, each only when it is empty (never a folder with its
// content). It waits 5 s, tries the files every 2 s while one is still held, gives up after
// kCleanupAttempts attempts (about a minute in all), removes the empty folders and finally deletes
// itself. It is written into the system's temporary folder, not into the folder it cleans: cmd
// reads a batch file anew for every line. Paths are written so that no folder name can end a block
// or change a command. Any thread.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/shell_script.h"

namespace talmirone::uninstall {

inline constexpr int kCleanupAttempts = 30;

struct CleanupPlan {
    std::filesystem::path install_folder;        // named in the script's messages
    std::vector<std::filesystem::path> files;    // deleted one by one, retried while held
    std::vector<std::filesystem::path> folders;  // then removed when empty, in this order (deepest first)
};

// The script's text in UTF-8 (paths in the OS's own form): a batch file with CR LF line ends, or a
// POSIX shell script with LF line ends.
std::string cleanup_script_text(platform::ScriptDialect dialect, const CleanupPlan& plan);

// File name of the native script: "talmirone_cleanup.bat" on Windows, "talmirone_cleanup.sh" elsewhere.
std::string cleanup_script_name();

// Writes the native script for the plan into script_folder (encoded for its interpreter, replaced
// atomically) and returns its path. Throws std::exception with the cause.
std::filesystem::path write_cleanup_script(const CleanupPlan& plan,
                                           const std::filesystem::path& script_folder);

// The working folder the script is started in: outside the install folder (its parent, or the
// temporary folder when it has none), since no interpreter can delete its own current folder.
std::filesystem::path cleanup_working_folder(const std::filesystem::path& install_folder);

}  // namespace talmirone::uninstall
