#include "installer/run/shortcuts.h"

#include <exception>
#include <string>

#include "core/print.h"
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

fs::path desktop_shortcut_path() {
    return platform::desktop_dir() / platform::shortcut_file_name("Talmirone");
}
fs::path startmenu_folder() { return platform::programs_menu_dir() / "Talmirone"; }
fs::path autostart_shortcut_path() {
    return platform::startup_dir() / platform::shortcut_file_name("Talmirone");
}

bool create_desktop_shortcut(const fs::path& install_dir) {
    return attempt("Fehler bei Desktop-Verknüpfung: ",
                   [&] { save(desktop_shortcut_path(), install_dir, "Talmirone", kShortcutDescription); });
}

bool create_startmenu_entries(const fs::path& install_dir) {
    return attempt("Fehler bei Startmenü-Einträgen: ", [&] {
        const fs::path folder = startmenu_folder();
        fs::create_directories(folder);
        save(folder / platform::shortcut_file_name("Talmirone"), install_dir, "Talmirone",
             kShortcutDescription);
        save(folder / platform::shortcut_file_name(kUninstallShortcutName), install_dir, "uninstall",
             kUninstallShortcutName);
    });
}

bool create_autostart(const fs::path& install_dir) {
    return attempt("Fehler bei Autostart: ",
                   [&] { save(autostart_shortcut_path(), install_dir, "Talmirone", kShortcutDescription); });
}

}  // namespace talmirone::installer
