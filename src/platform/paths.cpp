// OS-independent part of the path rules: the Windows variables first, then the per-OS fallbacks
// of paths_posix.cpp / paths_win.cpp; the run mode and the folders that follow from it.
#include "platform/paths.h"

#include <fstream>
#include <sstream>

#include "platform/paths_detail.h"

namespace talmirone::platform {

namespace fs = std::filesystem;

std::optional<std::string> env_value(const char* name) {
    std::optional<std::string> v = detail::environment_utf8(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

namespace {
fs::path env_path_or(const char* name, fs::path (*fallback)()) {
    if (auto v = env_value(name)) return utf8_to_path(*v);
    return fallback();
}
}  // namespace

fs::path local_app_data() { return env_path_or("LOCALAPPDATA", detail::default_local_app_data); }
fs::path roaming_app_data() { return env_path_or("APPDATA", detail::default_roaming_app_data); }
fs::path program_files() { return env_path_or("ProgramFiles", detail::default_program_files); }
fs::path program_files_x86() { return env_path_or("ProgramFiles(x86)", program_files); }
fs::path user_profile() { return env_path_or("USERPROFILE", detail::default_home); }
fs::path home_dir() { return user_profile(); }

fs::path system_temp_dir() {
    for (const char* name : {"TMP", "TEMP"}) {
        if (auto v = env_value(name)) return utf8_to_path(*v);
    }
    return detail::default_temp_dir();
}

fs::path executable_dir() { return executable_path().parent_path(); }

RunMode run_mode_for(const fs::path& exe_dir) {
    std::error_code ec;
    return fs::is_regular_file(exe_dir / kDevelopmentMarker, ec) ? RunMode::development : RunMode::installed;
}

RunMode run_mode() { return run_mode_for(executable_dir()); }

const char* run_mode_name(RunMode mode) { return mode == RunMode::installed ? "EXE" : "Script"; }

fs::path user_data_dir_for(RunMode mode, const fs::path& exe_dir) {
    if (auto v = env_value("LOCALAPPDATA")) return utf8_to_path(*v) / "Talmirone";
    if (mode == RunMode::development) return exe_dir;
    return local_app_data() / "Talmirone";
}

fs::path user_data_dir() {
    const fs::path dir = executable_dir();
    return user_data_dir_for(run_mode_for(dir), dir);
}

fs::path resource_dir_for(RunMode mode, const fs::path& exe_dir, const std::string& program) {
    if (mode == RunMode::development) {
        // The marker's first line names the source tree.
        std::ifstream in(exe_dir / kDevelopmentMarker, std::ios::binary);
        std::string line;
        std::getline(in, line);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
            line.pop_back();
        if (!line.empty()) return utf8_to_path(line) / "resources" / program;
    }
    return exe_dir / "resources" / program;
}

fs::path resource_dir(const std::string& program) {
    const fs::path dir = executable_dir();
    return resource_dir_for(run_mode_for(dir), dir, program);
}

std::string path_to_utf8(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

fs::path utf8_to_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

}  // namespace talmirone::platform
