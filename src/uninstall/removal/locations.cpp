#include "uninstall/removal/locations.h"

#include "core/log.h"
#include "hub/models/model_cache.h"
#include "installation/legacy_installation.h"
#include "platform/paths.h"
#include "softphone/softphone_locations.h"
#include "platform/shell_folders.h"
#include "platform/shortcut.h"

namespace talmirone::uninstall {

namespace fs = std::filesystem;

fs::path get_install_location() { return platform::executable_dir(); }

fs::path get_user_data_location() {
    return platform::user_data_dir_for(platform::RunMode::installed, platform::executable_dir());
}

// The hub's own cache layout under the home folder (the same root the model download uses).
fs::path get_whisper_cache_location() { return hub::hub_cache_root(); }

// The installer's places (platform/shell_folders.h), so the shortcuts it made are the ones removed.
fs::path get_autostart_path() { return installation::autostart_shortcut_path(); }

fs::path get_startmenu_folder() { return installation::startmenu_folder(); }

fs::path conversations_folder(const fs::path& user_data) { return user_data / "conversations"; }

UninstallLocations current_locations() {
    UninstallLocations where;
    where.install_path = get_install_location();
    where.user_data_path = get_user_data_location();
    where.whisper_cache_path = get_whisper_cache_location();
    where.autostart_path = get_autostart_path();
    where.startmenu_path = get_startmenu_folder();
    where.desktop_shortcut_path = installation::desktop_shortcut_path();
    where.log_file = log::log_file_for(where.user_data_path);
    where.emergency_log_file = log::emergency_log_file();
    where.microsip_ini_paths = softphone::settings_candidates();
    return where;
}

}  // namespace talmirone::uninstall
