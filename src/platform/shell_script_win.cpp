// Windows: cmd.exe reads a batch file in the console's code page, which for a cmd without a console
// window of its own is the OEM code page (CP_OEMCP; 850 on German systems). In the ANSI code page
// (1252) an umlaut has another byte, and cmd would read another folder name.
#include <windows.h>

#include "platform/paths.h"
#include "platform/shell_script.h"

namespace talmirone::platform {

ScriptDialect native_script_dialect() { return ScriptDialect::windows_batch; }

std::string encode_script_text(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = static_cast<int>(utf8.size());
    const int wide_length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), n, nullptr, 0);
    if (wide_length <= 0) throw ScriptEncodingError("Skripttext ist kein gültiges UTF-8");
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), n, wide.data(), wide_length);

    // WC_NO_BEST_FIT_CHARS: a character without its own byte is reported, not replaced by a
    // similar-looking one.
    BOOL used_default = FALSE;
    const int bytes = ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, nullptr,
                                            0, nullptr, &used_default);
    if (bytes <= 0 || used_default)
        throw ScriptEncodingError("Zeichen ohne Entsprechung in der OEM-Codepage " +
                                  std::to_string(::GetOEMCP()));
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, out.data(), bytes,
                          nullptr, nullptr);
    return out;
}

ProcessId start_script_detached(const std::filesystem::path& script,
                                const std::filesystem::path& working_dir) {
    return start_detached("cmd.exe", {"/c", path_to_utf8(script)}, working_dir);
}

}  // namespace talmirone::platform
