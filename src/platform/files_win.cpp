#include <windows.h>
#include <io.h>

#include <string>
#include <system_error>

#include "platform/files.h"
#include "base/wide_text_win.h"

namespace talmirone::platform {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return ::_wfopen(path.c_str(), wmode.c_str());
}

bool seek_file(std::FILE* file, std::int64_t offset, int whence) {
    return ::_fseeki64(file, offset, whence) == 0;
}

std::int64_t tell_file(std::FILE* file) { return ::_ftelli64(file); }

bool flush_to_disk(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
    return ::_commit(::_fileno(file)) == 0;
}

bool is_link(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

namespace {
// Win32 error codes whose message() is the system's text in UTF-8, for the UTF-8 log and message
// boxes; std::system_category() gives it in the ANSI code page.
class Utf8SystemCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "system"; }
    std::string message(int code) const override {
        std::string text = system_message_utf8(static_cast<unsigned long>(code));
        return text.empty() ? "unknown error " + std::to_string(code) : text;
    }
    std::error_condition default_error_condition(int code) const noexcept override {
        return std::system_category().default_error_condition(code);
    }
};

const std::error_category& utf8_system_category() {
    static const Utf8SystemCategory category;
    return category;
}
}  // namespace

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw std::filesystem::filesystem_error(
            "cannot replace file", from, to,
            std::error_code(static_cast<int>(GetLastError()), utf8_system_category()));
    }
}

}  // namespace talmirone::platform
