#pragma once
// Shortcut files that start a program: a shell link (.lnk) on Windows, made through the shell's link
// object as the Windows Script Host makes it; a desktop entry (.desktop) on POSIX. Creating one
// replaces an existing file of that name. Any thread (COM is set up per call on Windows).
#include <filesystem>
#include <stdexcept>
#include <string>

namespace talmirone::platform {

class ShortcutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Shortcut {
    std::filesystem::path target;             // the program started
    std::filesystem::path working_directory;  // its current folder
    std::string description;                  // tooltip / comment text
};

// Writes the shortcut file at path (its folder must exist). Throws ShortcutError naming the cause.
void create_shortcut(const std::filesystem::path& path, const Shortcut& shortcut);

// Reads target, working folder and description back. Throws ShortcutError when the file is missing
// or not a shortcut.
Shortcut read_shortcut(const std::filesystem::path& path);

// The file name of a shortcut called stem on this OS: "Talmirone" gives "Talmirone.lnk" on Windows
// and "Talmirone.desktop" on POSIX.
std::string shortcut_file_name(const std::string& stem);

}  // namespace talmirone::platform
