#pragma once
// A Windows-shaped tree in a scratch folder, as an installation and some use leave it: the install
// folder (programs, marker, resources), the user-data folder with conversations, the model cache,
// the shortcuts, microsip.ini with our triggers, and the environment pointed at it.
#include <filesystem>
#include <string>

#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "uninstall/removal/locations.h"

namespace talmirone::test {

// The softphone settings the tree starts with (CR LF, our two triggers and another program's).
std::string microsip_ini_with_triggers(const std::string& command_path);
// The same file as it was before the installer wrote the triggers.
std::string microsip_ini_without_triggers();

class WindowsTree {
public:
    // install_name: the install folder's name under ProgramFiles (UTF-8).
    explicit WindowsTree(const std::string& install_name = "Talmirone");

    const std::filesystem::path& root() const { return scratch_.path(); }
    std::filesystem::path local() const { return root() / "LocalAppData"; }
    std::filesystem::path roaming() const { return root() / "AppData"; }
    std::filesystem::path profile() const { return root() / "Profile"; }
    std::filesystem::path temp() const { return root() / "Temp"; }
    // %APPDATA%\MicroSIP\microsip.ini, which the tree starts with.
    std::filesystem::path microsip_ini() const { return roaming() / "MicroSIP" / "microsip.ini"; }
    std::filesystem::path desktop_shortcut() const;
    std::filesystem::path other_cache_entry() const;

    // The locations as the uninstaller sees them with install_path = the tree's install folder.
    uninstall::UninstallLocations locations;

    // Fills the install folder: the three programs (copies of `program`, or small files),
    // README.txt, LICENSES.txt, silero_vad.jit and resources/app/, and the manifest that lists them
    // with the folders and the shortcuts.
    void install_programs(const std::filesystem::path& program = {});
    // The same as an installation from before the manifest left it: the marker instead.
    void install_legacy_programs();

private:
    ScratchDir scratch_;
    ScopedEnv env_;
};

// Whether a file or folder (or a dangling link) is there.
bool present(const std::filesystem::path& p);

}  // namespace talmirone::test
