#pragma once
// Windows only: UTF-16 texts of the system (environment, command line, error messages) as UTF-8.
// Header-only and in base, so that every library (the sockets and the launcher too) can use it
// without linking more; in the platform namespace with the Windows code that uses it.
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

// The system's text for a Win32 or WinSock error code in UTF-8, without the line end it carries;
// empty when the system has none. Read wide: German texts carry umlauts that the ANSI code page
// (which std::system_category() uses) would give as bytes the UTF-8 log cannot hold.
inline std::string system_message_utf8(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n > 0 ? wide_to_utf8(text, static_cast<int>(n)) : std::string();
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

}  // namespace talmirone::platform
