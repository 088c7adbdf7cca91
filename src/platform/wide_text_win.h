#pragma once
// Windows only: UTF-16 texts of the system (environment, command line, error messages) as UTF-8.
// Header-only, so that every library (the launcher's too) can use it without linking more.
#include <windows.h>

#include <string>

namespace talmirone::platform {

// The first `length` characters of `text` (all of it up to its terminator when length is -1).
inline std::string wide_to_utf8(const wchar_t* text, int length = -1) {
    if (text == nullptr || length == 0) return {};
    int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    if (length < 0) out.pop_back();  // the terminator was counted and written
    return out;
}

}  // namespace talmirone::platform
