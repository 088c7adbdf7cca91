#pragma once
// ScopedEnv: sets or removes environment variables of this process for one test and restores them
// when it goes away. Values are UTF-8; on Windows they are set wide, so the system's own wide
// environment (GetEnvironmentVariableW) and the C runtime's (getenv) both see them.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace talmirone::test {

#ifdef _WIN32
namespace env_detail {
inline std::wstring wide(const char* text) {
    std::wstring out(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0)),
                     L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), static_cast<int>(out.size()));
    out.pop_back();
    return out;
}
}  // namespace env_detail
#endif

// The value of `name` in UTF-8; nullopt when unset.
inline std::optional<std::string> get_env(const char* name) {
#ifdef _WIN32
    const wchar_t* value = ::_wgetenv(env_detail::wide(name).c_str());
    if (!value) return std::nullopt;
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, value, -1, out.data(), bytes, nullptr, nullptr);
    out.pop_back();
    return out;
#else
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

// Sets `name` to `value`, or removes it when value is null.
inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
    // An empty value removes the variable from both environments.
    ::_wputenv_s(env_detail::wide(name).c_str(), value ? env_detail::wide(value).c_str() : L"");
#else
    if (value) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) set_env(name.c_str(), value ? value->c_str() : nullptr);
    }
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) saved_[name] = get_env(name);
        set_env(name, value);
    }
    void set(const char* name, const std::string& value) { set(name, value.c_str()); }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace talmirone::test
