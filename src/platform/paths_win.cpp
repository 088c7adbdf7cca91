// Windows folders from the shell's known-folder API when the environment does not name them.
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "platform/paths.h"
#include "platform/paths_detail.h"
#include "base/wide_text_win.h"

namespace talmirone::platform {

namespace fs = std::filesystem;

namespace detail {

std::optional<std::string> environment_utf8(const char* name) {
    // The names are ASCII; the values may hold any character of the user's folder names.
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;  // not set (or set to nothing, which counts the same)
    std::wstring value(size, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (n == 0 || n >= size) return std::nullopt;
    return wide_to_utf8(value.data(), static_cast<int>(n));
}

namespace {
fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    fs::path result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw)) && raw != nullptr) result = fs::path(raw);
    CoTaskMemFree(raw);
    return result;
}
}  // namespace

fs::path default_local_app_data() { return known_folder(FOLDERID_LocalAppData); }
fs::path default_roaming_app_data() { return known_folder(FOLDERID_RoamingAppData); }
fs::path default_program_files() { return known_folder(FOLDERID_ProgramFiles); }
fs::path default_home() { return known_folder(FOLDERID_Profile); }

fs::path default_temp_dir() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return fs::path(L"C:\\Windows\\Temp");
    return fs::path(std::wstring(buffer, n));
}

}  // namespace detail

fs::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return fs::path();
        if (n < buffer.size()) {
            buffer.resize(n);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace talmirone::platform
