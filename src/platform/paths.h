#pragma once
// Where the program's files live: the per-user and system folders of Windows, with POSIX
// stand-ins, the run mode (installed or development) and the folders that follow from it.
// The Windows variables (LOCALAPPDATA, APPDATA, ProgramFiles, ProgramFiles(x86), USERPROFILE,
// TEMP/TMP) are honoured on every OS when set and non-empty, so tests can lay out a Windows-shaped
// tree in a scratch folder; otherwise the OS defaults apply (XDG folders and HOME on POSIX).
// All functions read the environment on every call; safe from any thread.
#include <filesystem>
#include <optional>
#include <string>

namespace talmirone::platform {

// Value of an environment variable when it is set and not empty.
std::optional<std::string> env_value(const char* name);

// %LOCALAPPDATA%; POSIX: $XDG_DATA_HOME, else $HOME/.local/share.
std::filesystem::path local_app_data();
// %APPDATA%; POSIX: $XDG_CONFIG_HOME, else $HOME/.config.
std::filesystem::path roaming_app_data();
// %ProgramFiles%; POSIX: /opt.
std::filesystem::path program_files();
// %ProgramFiles(x86)%; falls back to program_files().
std::filesystem::path program_files_x86();
// %USERPROFILE%; POSIX: $HOME (the account's home from the user database when HOME is unset).
std::filesystem::path user_profile();
// The user's home folder (used for caches such as the model hub cache); same as user_profile().
std::filesystem::path home_dir();
// The system's temporary folder: %TMP% or %TEMP% when set, else the OS default ($TMPDIR or /tmp).
std::filesystem::path system_temp_dir();

// Full path of the running executable.
std::filesystem::path executable_path();
// Folder of the running executable.
std::filesystem::path executable_dir();

// Installed: the delivered program. Development: started from a build tree of the sources,
// recognised by the marker file kDevelopmentMarker next to the executable (the build writes it
// there; an installation never copies it). The marker holds the source tree's folder.
enum class RunMode { installed, development };
inline constexpr const char* kDevelopmentMarker = "talmirone-development.txt";

// Mode of a program whose executable sits in exe_dir.
RunMode run_mode_for(const std::filesystem::path& exe_dir);
// Mode of this process.
RunMode run_mode();
// "EXE" for installed, "Script" for development (the start banner's words).
const char* run_mode_name(RunMode mode);

// The user-data folder: %LOCALAPPDATA%\Talmirone whenever LOCALAPPDATA is set (both modes);
// otherwise installed: local_app_data()/Talmirone, development: the executable's own folder.
// Does not create anything.
std::filesystem::path user_data_dir_for(RunMode mode, const std::filesystem::path& exe_dir);
std::filesystem::path user_data_dir();

// Resource folder of one deliverable ("app" for Talmirone, "installer" for the installer).
// Development: <source tree>/resources/<program> (source tree named by the marker file);
// installed: <executable folder>/resources/<program>.
std::filesystem::path resource_dir_for(RunMode mode, const std::filesystem::path& exe_dir,
                                       const std::string& program);
std::filesystem::path resource_dir(const std::string& program);

// Path <-> UTF-8 text, the same on every OS (paths in files and messages are UTF-8).
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path utf8_to_path(const std::string& text);

}  // namespace talmirone::platform
