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

namespace {
// ".<name>.tmp-<digits>-<digits>", as temporary_name_beside makes them.
bool is_temporary_name(const std::string& name) {
    const std::size_t tmp = name.rfind(".tmp-");
    if (name.size() < 2 || name[0] != '.' || tmp == std::string::npos || tmp < 2) return false;
    const std::string numbers = name.substr(tmp + 5);
    const std::size_t dash = numbers.find('-');
    const auto digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    return dash != std::string::npos && digits(numbers.substr(0, dash)) && digits(numbers.substr(dash + 1));
}
}  // namespace

std::size_t remove_interrupted_replacements(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        if (it->is_directory(kind_ec) || !is_temporary_name(path_to_utf8(it->path().filename()))) continue;
        std::error_code remove_ec;
        if (fs::remove(it->path(), remove_ec)) ++removed;
    }
    return removed;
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
