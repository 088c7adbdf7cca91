// POSIX stand-ins for the Windows folders: XDG base folders, HOME, /opt, the temp folder.
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <system_error>

#include "platform/paths.h"
#include "platform/paths_detail.h"

namespace talmirone::platform {

namespace fs = std::filesystem;

namespace detail {

// POSIX environments hold bytes; they are taken as UTF-8.
std::optional<std::string> environment_utf8(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

fs::path default_home() {
    if (auto v = env_value("HOME")) return utf8_to_path(*v);
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/";
}

fs::path default_local_app_data() {
    if (auto v = env_value("XDG_DATA_HOME")) return utf8_to_path(*v);
    return default_home() / ".local" / "share";
}

fs::path default_roaming_app_data() {
    if (auto v = env_value("XDG_CONFIG_HOME")) return utf8_to_path(*v);
    return default_home() / ".config";
}

fs::path default_program_files() { return "/opt"; }

fs::path default_temp_dir() {
    std::error_code ec;
    fs::path p = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : p;
}

}  // namespace detail

fs::path executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return p;
    return fs::current_path(ec) / "Talmirone";
}

}  // namespace talmirone::platform
