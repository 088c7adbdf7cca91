#include "installation/legacy_installation.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/running_programs.h"
#include "platform/shell_folders.h"
#include "platform/shortcut.h"

namespace talmirone::installation {

namespace fs = std::filesystem;

std::vector<std::string> program_names() {
    return {platform::executable_image_name("Talmirone"),
            platform::executable_image_name("Talmirone_Command"),
            platform::executable_image_name("uninstall")};
}

fs::path desktop_shortcut_path() {
    return platform::desktop_dir() / platform::shortcut_file_name("Talmirone");
}
fs::path startmenu_folder() { return platform::programs_menu_dir() / "Talmirone"; }
fs::path startmenu_shortcut_path() { return startmenu_folder() / platform::shortcut_file_name("Talmirone"); }
fs::path startmenu_uninstall_shortcut_path() {
    return startmenu_folder() / platform::shortcut_file_name("Talmirone deinstallieren");
}
fs::path autostart_shortcut_path() {
    return platform::startup_dir() / platform::shortcut_file_name("Talmirone");
}

namespace {

void add_if_present(std::vector<ManifestFile>& files, const fs::path& path, const std::string& recorded_as) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || platform::is_link(path)) return;
    if (auto digest = digest_file(path)) files.push_back({recorded_as, *digest});
}

}  // namespace

InstallManifest manifest_from_marker(const fs::path& folder) {
    InstallManifest m;
    m.install_folder = folder;
    std::vector<std::string> names = program_names();
    for (const char* name :
         {"README.txt", "LICENSES.txt", "silero_vad.jit", "installer.log", kLegacyMarkerName,
          "resources/app/tray_icon.png", "resources/app/logo_large.png"})
        names.emplace_back(name);
    for (const std::string& name : names) add_if_present(m.files, m.inside(name), name);
    m.folders = {"", "resources", "resources/app"};
    // The installer of that time put these shortcuts at these places; a desktop shortcut of that
    // name counts as ours only when it starts the program in this folder.
    for (const fs::path& link :
         {autostart_shortcut_path(), startmenu_shortcut_path(), startmenu_uninstall_shortcut_path()})
        add_if_present(m.outside_files, link, platform::path_to_utf8(link));
    try {
        std::error_code ec;
        const fs::path desktop = desktop_shortcut_path();
        if (fs::exists(desktop, ec) &&
            fs::equivalent(platform::read_shortcut(desktop).target.parent_path(), folder, ec))
            add_if_present(m.outside_files, desktop, platform::path_to_utf8(desktop));
    } catch (const std::exception&) {
        // Not a shortcut we can read: not ours.
    }
    m.outside_folders = {platform::path_to_utf8(startmenu_folder())};
    return m;
}

}  // namespace talmirone::installation
