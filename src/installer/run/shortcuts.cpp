#include "installer/run/shortcuts.h"

#include <exception>
#include <string>

#include "core/log.h"
#include "installation/legacy_installation.h"
#include "platform/running_programs.h"
#include "platform/shell_folders.h"
#include "platform/shortcut.h"

namespace talmirone::installer {

namespace fs = std::filesystem;

namespace {

void save(const fs::path& path, const fs::path& install_dir, const std::string& program,
          const std::string& description) {
    platform::create_shortcut(
        path, {install_dir / platform::executable_image_name(program), install_dir, description});
}

// Runs one shortcut step; a failure is printed with its step's words and reported as false.
template <typename F>
bool attempt(const char* failure_text, F&& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        print_line(std::string(failure_text) + e.what());
        return false;
    }
}

}  // namespace

fs::path desktop_shortcut_path() { return installation::desktop_shortcut_path(); }
fs::path startmenu_folder() { return installation::startmenu_folder(); }
fs::path autostart_shortcut_path() { return installation::autostart_shortcut_path(); }

bool create_desktop_shortcut(const fs::path& install_dir) {
    return attempt("Fehler bei Desktop-Verknüpfung: ", [&] {
        // A fresh or redirected profile may lack the desktop folder.
        fs::create_directories(desktop_shortcut_path().parent_path());
        save(desktop_shortcut_path(), install_dir, "Talmirone", kShortcutDescription);
    });
}

bool create_startmenu_entries(const fs::path& install_dir) {
    return attempt("Fehler bei Startmenü-Einträgen: ", [&] {
        fs::create_directories(startmenu_folder());
        save(installation::startmenu_shortcut_path(), install_dir, "Talmirone", kShortcutDescription);
        save(installation::startmenu_uninstall_shortcut_path(), install_dir, "uninstall",
             kUninstallShortcutName);
    });
}

bool create_autostart(const fs::path& install_dir) {
    return attempt("Fehler bei Autostart: ", [&] {
        // A fresh profile may lack the folder of programs started at logon.
        fs::create_directories(autostart_shortcut_path().parent_path());
        save(autostart_shortcut_path(), install_dir, "Talmirone", kShortcutDescription);
    });
}

}  // namespace talmirone::installer
