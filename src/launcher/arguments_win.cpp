#include <windows.h>
#include <shellapi.h>

#include "launcher/launcher.h"
#include "base/wide_text_win.h"

namespace talmirone::launcher {

// argv holds the arguments in the ANSI code page; the wide command line is converted to UTF-8 instead.
std::vector<std::string> command_line_arguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i) args.push_back(platform::wide_to_utf8(wide[i]));
    ::LocalFree(wide);
    return args;
}

}  // namespace talmirone::launcher
