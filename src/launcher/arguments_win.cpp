#include <windows.h>
#include <shellapi.h>

#include "launcher/launcher.h"

namespace talmirone::launcher {

// argv holds the arguments in the ANSI code page; the wide command line is converted to UTF-8 instead.
std::vector<std::string> command_line_arguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i) {
        int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
        if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), n, nullptr, nullptr);
        args.push_back(std::move(text));
    }
    ::LocalFree(wide);
    return args;
}

}  // namespace talmirone::launcher
