#pragma once
// Where the softphone keeps its settings file and its program, as the installer and the
// uninstaller look for them (the Windows folders of platform/paths.h, honoured on every OS when
// set). Reads the environment and the file system on every call; any thread.
#include <filesystem>
#include <optional>
#include <vector>

namespace talmirone::softphone {

inline constexpr const char* kImageName = "microsip.exe";
inline constexpr const char* kSettingsFileName = "microsip.ini";
inline constexpr const char* kBackupSuffix = ".backup_talmirone";
inline constexpr const char* kStoredLinesSuffix = ".lines_talmirone";

// Where the softphone's settings file may be, in order: MicroSIP\microsip.ini under
// %LOCALAPPDATA%, %APPDATA%, %ProgramFiles% (the portable softphone) and %ProgramFiles(x86)%. The
// installer configures the first that exists; the uninstaller cleans every one, since an earlier
// installation may have found another.
std::vector<std::filesystem::path> settings_candidates();
// The first candidate that exists; the softphone counts as installed exactly when there is one.
std::optional<std::filesystem::path> find_settings_file();

// The program's candidates, in order: MicroSIP\microsip.exe under %LOCALAPPDATA%, %ProgramFiles%
// and %ProgramFiles(x86)%, then microsip.exe beside the settings file (when one is known).
std::vector<std::filesystem::path> program_candidates(
    const std::optional<std::filesystem::path>& settings_file);
// The first candidate that exists.
std::optional<std::filesystem::path> find_program(const std::optional<std::filesystem::path>& settings_file);
// The softphone's program folder: the found program's folder, else the settings file's folder.
std::optional<std::filesystem::path> program_folder(
    const std::optional<std::filesystem::path>& settings_file);

// microsip.ini gives microsip.ini.backup_talmirone in the same folder.
std::filesystem::path backup_path(const std::filesystem::path& settings_file);
// microsip.ini gives microsip.ini.lines_talmirone in the same folder (stored_lines.h).
std::filesystem::path stored_lines_path(const std::filesystem::path& settings_file);

}  // namespace talmirone::softphone
