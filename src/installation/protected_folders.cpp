#include "installation/protected_folders.h"

#include "base/ascii.h"
#include "platform/paths.h"
#include "platform/shell_folders.h"

namespace talmirone::installation {

namespace fs = std::filesystem;

namespace {

void add_env(std::vector<ProtectedFolder>& out, const char* variable, const char* name) {
    if (auto v = platform::env_value(variable)) out.push_back({platform::utf8_to_path(*v), name});
}

// The path as compared: absolute, normalised, without a trailing separator, case-folded on Windows.
std::vector<std::string> comparable_parts(const fs::path& p) {
    std::error_code ec;
    fs::path absolute = fs::absolute(p, ec);
    if (ec) absolute = p;
    std::vector<std::string> parts;
    for (const fs::path& part : absolute.lexically_normal()) {
        std::string text = platform::path_to_utf8(part);
        if (text.empty()) continue;  // the empty last element of a trailing separator
#ifdef _WIN32
        text = ascii_lower(text);
        if (text == "\\" || text == "/") text = "/";
#endif
        parts.push_back(std::move(text));
    }
    return parts;
}

}  // namespace

std::vector<ProtectedFolder> protected_folders() {
    std::vector<ProtectedFolder> out;
    const fs::path home = platform::user_profile();
    out.push_back({home, "Ihr Benutzerordner"});
    for (const auto& [sub, name] : std::initializer_list<std::pair<const char*, const char*>>{
             {"Desktop", "Desktop"},
             {"Documents", "Dokumente"},
             {"Dokumente", "Dokumente"},
             {"Downloads", "Downloads"},
             {"Pictures", "Bilder"},
             {"Bilder", "Bilder"},
             {"Music", "Musik"},
             {"Musik", "Musik"},
             {"Videos", "Videos"},
             {"Favorites", "Favoriten"},
             {"OneDrive", "OneDrive"},
             {"Schreibtisch", "Schreibtisch"},
         })
        out.push_back({home / sub, name});
    out.push_back({platform::desktop_dir(), "Desktop"});
    out.push_back({platform::roaming_app_data(), "Anwendungsdaten (AppData)"});
    out.push_back({platform::local_app_data(), "Lokale Anwendungsdaten"});
    out.push_back({platform::local_app_data() / "Talmirone", "Talmirone-Benutzerdaten"});
    out.push_back({platform::programs_menu_dir(), "Startmenü"});
    out.push_back({platform::startup_dir(), "Autostart"});
    out.push_back({platform::program_files(), "Programme"});
    out.push_back({platform::program_files_x86(), "Programme (x86)"});
    out.push_back({platform::system_temp_dir(), "Temporärer Ordner"});
    add_env(out, "SystemRoot", "Windows-Systemordner");
    add_env(out, "windir", "Windows-Systemordner");
    add_env(out, "ProgramData", "ProgramData");
    add_env(out, "PUBLIC", "Öffentlicher Benutzerordner");
    add_env(out, "ProgramW6432", "Programme");
    add_env(out, "CommonProgramFiles", "Gemeinsame Dateien");
#ifndef _WIN32
    for (const char* system :
         {"/bin",  "/boot", "/dev", "/etc",  "/home", "/lib", "/lib64", "/media", "/mnt",       "/opt",
          "/proc", "/root", "/run", "/sbin", "/srv",  "/sys", "/tmp",   "/usr",   "/usr/local", "/var"})
        out.push_back({system, "Systemordner"});
#endif
    return out;
}

bool is_same_or_inside(const fs::path& inner, const fs::path& outer) {
    const std::vector<std::string> in = comparable_parts(inner);
    const std::vector<std::string> out = comparable_parts(outer);
    if (out.size() <= in.size() && std::equal(out.begin(), out.end(), in.begin())) return true;
    // Another spelling of the same folders (8.3 names, a bind mount): walk inner's existing
    // ancestors and compare identities.
    std::error_code ec;
    if (!fs::exists(outer, ec)) return false;
    for (fs::path p = fs::absolute(inner, ec).lexically_normal();; p = p.parent_path()) {
        if (fs::exists(p, ec) && fs::equivalent(p, outer, ec)) return true;
        if (p == p.parent_path() || p.empty()) break;
    }
    return false;
}

std::optional<ProtectedFolder> protected_folder_within(const fs::path& folder) {
    for (ProtectedFolder& p : protected_folders())
        if (is_same_or_inside(p.path, folder)) return std::move(p);
    return std::nullopt;
}

}  // namespace talmirone::installation
