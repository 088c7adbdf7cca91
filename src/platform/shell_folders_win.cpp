#include "platform/paths.h"
#include "platform/shell_folders.h"

namespace talmirone::platform {

namespace fs = std::filesystem;

namespace {
fs::path start_menu_programs() {
    return roaming_app_data() / "Microsoft" / "Windows" / "Start Menu" / "Programs";
}
}  // namespace

fs::path desktop_dir() { return user_profile() / "Desktop"; }
fs::path programs_menu_dir() { return start_menu_programs(); }
fs::path startup_dir() { return start_menu_programs() / "Startup"; }

}  // namespace talmirone::platform
