#pragma once
// What an installation holds and where the installer finds it. Program names follow the OS
// ("Talmirone.exe" on Windows, "Talmirone" elsewhere). Any thread.
#include <filesystem>
#include <string>
#include <vector>

namespace talmirone::installer {

// The three programs copied from the installer's own folder, in copying order.
std::vector<std::string> program_files();
// The two documents from the installer's resource folder.
inline constexpr const char* kReadmeFile = "README.txt";  // installed with the model's size filled in
inline constexpr const char* kDocumentFiles[] = {kReadmeFile, "LICENSES.txt"};
// The pinned voice-activity model, copied from beside the programs.
inline constexpr const char* kVoiceModelFile = "silero_vad.jit";
// The main program's images: resources/app of the installer's tree, copied to resources/app.
inline constexpr const char* kAppResources = "app";

// The default install folder: %ProgramFiles%\Talmirone.
std::filesystem::path default_install_dir();

// The launcher's path inside an install folder, as the softphone's trigger lines name it
// (backslashes on Windows), in UTF-8.
std::string launcher_path_text(const std::filesystem::path& install_dir);

}  // namespace talmirone::installer
