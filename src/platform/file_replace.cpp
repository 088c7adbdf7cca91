#include "platform/file_replace.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/files.h"
#include "platform/paths.h"

namespace talmirone::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_with_errno(int err) { throw std::system_error(err, std::generic_category()); }

}  // namespace

fs::path temporary_name_beside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    return target.parent_path() / utf8_to_path("." + path_to_utf8(target.filename()) + ".tmp-" +
                                               std::to_string(stamp) + "-" + std::to_string(counter++));
}

void write_file_replacing(const fs::path& path, std::string_view bytes, fs::perms add_permissions) {
    const fs::path temp = temporary_name_beside(path);
    std::FILE* f = open_file(temp, "wb");
    if (f == nullptr) fail_with_errno(errno);
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int write_errno = errno;
    const bool flushed = written && flush_to_disk(f);
    const int flush_errno = errno;
    const bool closed = std::fclose(f) == 0;
    const int close_errno = errno;
    std::error_code ignored;
    if (!written || !flushed || !closed) {
        fs::remove(temp, ignored);
        fail_with_errno(!written ? write_errno : !flushed ? flush_errno : close_errno);
    }
    if (add_permissions != fs::perms::none)
        fs::permissions(temp, add_permissions, fs::perm_options::add, ignored);
    try {
        replace_file(temp, path);
    } catch (const fs::filesystem_error& e) {
        fs::remove(temp, ignored);
        throw std::system_error(e.code());
    }
}

void copy_file_replacing(const fs::path& from, const fs::path& to) {
    const fs::path temp = temporary_name_beside(to);
    try {
        fs::copy_file(from, temp);
        fs::last_write_time(temp, fs::last_write_time(from));
        replace_file(temp, to);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw;
    }
}

}  // namespace talmirone::platform
