// The shell's own folders (SHGetKnownFolderPath): a desktop or start menu that the user or the
// organisation moved elsewhere (to a synchronised or network folder) is found where it is. Only
// when the environment names a profile or roaming folder other than the shell's own (a test's
// scratch tree) are the folders composed inside that one instead.
#include <windows.h>
#include <shlobj.h>

#include <system_error>

#include "platform/paths.h"
#include "platform/shell_folders.h"

namespace talmirone::platform {

namespace fs = std::filesystem;

namespace {

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    fs::path result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw)) && raw != nullptr)
        result = fs::path(raw);
    CoTaskMemFree(raw);
    return result;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    return _wcsicmp(a.lexically_normal().wstring().c_str(), b.lexically_normal().wstring().c_str()) == 0;
}

// The shell's folder `id` when `base` (from the environment) is the shell's folder `base_id` and
// the shell answers; else `composed`.
fs::path shell_or_composed(REFKNOWNFOLDERID id, const fs::path& base, REFKNOWNFOLDERID base_id,
                           const fs::path& composed) {
    if (!same_folder(base, known_folder(base_id))) return composed;
    fs::path shell = known_folder(id);
    return shell.empty() ? composed : shell;
}

fs::path start_menu_programs() {
    return roaming_app_data() / "Microsoft" / "Windows" / "Start Menu" / "Programs";
}

}  // namespace

fs::path desktop_dir() {
    return shell_or_composed(FOLDERID_Desktop, user_profile(), FOLDERID_Profile, user_profile() / "Desktop");
}

fs::path programs_menu_dir() {
    return shell_or_composed(FOLDERID_Programs, roaming_app_data(), FOLDERID_RoamingAppData,
                             start_menu_programs());
}

fs::path startup_dir() {
    return shell_or_composed(FOLDERID_Startup, roaming_app_data(), FOLDERID_RoamingAppData,
                             start_menu_programs() / "Startup");
}

}  // namespace talmirone::platform
