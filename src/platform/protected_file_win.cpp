#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/file_replace.h"
#include "platform/files.h"
#include "platform/protected_file.h"

namespace talmirone::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_win32(DWORD code, const fs::path& path) {
    throw fs::filesystem_error("cannot write", path,
                               std::error_code(static_cast<int>(code), std::system_category()));
}

void write_temporary(const fs::path& temp, std::string_view bytes) {
    std::FILE* f = open_file(temp, "wb");
    if (f == nullptr)
        throw fs::filesystem_error("cannot write", temp, std::error_code(errno, std::generic_category()));
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int err = errno;
    const bool flushed = written && flush_to_disk(f);
    const bool closed = std::fclose(f) == 0;
    if (!written || !flushed || !closed) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw fs::filesystem_error("cannot write", temp,
                                   std::error_code(err ? err : EIO, std::generic_category()));
    }
}

}  // namespace

void rewrite_keeping_protection(const fs::path& path, std::string_view bytes) {
    const fs::path real = resolve_links(path);
    const DWORD attributes = ::GetFileAttributesW(real.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) fail_win32(::GetLastError(), real);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) fail_win32(ERROR_ACCESS_DENIED, real);
    const fs::path temp = temporary_name_beside(real);
    write_temporary(temp, bytes);
    // ReplaceFileW refuses a read-only file; the attribute goes back on whatever happens.
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only && !::SetFileAttributesW(real.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        const DWORD err = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        fail_win32(err, real);
    }
    const BOOL replaced = ::ReplaceFileW(real.c_str(), temp.c_str(), nullptr, 0, nullptr, nullptr);
    const DWORD err = ::GetLastError();
    if (read_only) ::SetFileAttributesW(real.c_str(), attributes);
    if (!replaced) {
        ::DeleteFileW(temp.c_str());
        fail_win32(err, real);
    }
}

void write_copy_protected_like(const fs::path& target, std::string_view bytes, const fs::path& model) {
    const fs::path temp = temporary_name_beside(target);
    write_temporary(temp, bytes);
    try {
        fs::last_write_time(temp, fs::last_write_time(model));
        replace_file(temp, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw;
    }
}

}  // namespace talmirone::platform
