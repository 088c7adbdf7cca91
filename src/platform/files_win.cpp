#include <windows.h>
#include <io.h>

#include <string>
#include <system_error>

#include "platform/files.h"

namespace talmirone::platform {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return ::_wfopen(path.c_str(), wmode.c_str());
}

bool flush_to_disk(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
    return ::_commit(::_fileno(file)) == 0;
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw std::filesystem::filesystem_error("cannot replace file", from, to,
                                                std::error_code(static_cast<int>(GetLastError()),
                                                                std::system_category()));
    }
}

}  // namespace talmirone::platform
