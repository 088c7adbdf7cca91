#include "platform/paths.h"
#include "platform/shell_folders.h"

namespace talmirone::platform {

namespace fs = std::filesystem;

fs::path desktop_dir() { return user_profile() / "Desktop"; }
fs::path programs_menu_dir() { return local_app_data() / "applications"; }
fs::path startup_dir() { return roaming_app_data() / "autostart"; }

}  // namespace talmirone::platform
