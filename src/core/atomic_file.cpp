#include "core/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace talmirone {

namespace fs = std::filesystem;

namespace {
fs::path temp_name_for(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    return target.parent_path() / ("." + platform::path_to_utf8(target.filename()) + ".tmp-" +
                                   std::to_string(stamp) + "-" + std::to_string(counter++));
}

[[noreturn]] void fail(const fs::path& target, const std::string& cause) {
    throw std::runtime_error("Datei " + platform::path_to_utf8(target) + " konnte nicht geschrieben werden: " +
                             cause);
}
}  // namespace

void write_file_atomically(const fs::path& path, std::string_view bytes) {
    const fs::path temp = temp_name_for(path);
    std::FILE* f = platform::open_file(temp, "wb");
    if (f == nullptr) fail(path, std::strerror(errno));
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int write_errno = errno;
    const bool flushed = written && platform::flush_to_disk(f);
    const int flush_errno = errno;
    const bool closed = std::fclose(f) == 0;
    std::error_code ignored;
    if (!written || !flushed || !closed) {
        fs::remove(temp, ignored);
        fail(path, std::strerror(!written ? write_errno : flush_errno));
    }
    try {
        platform::replace_file(temp, path);
    } catch (const fs::filesystem_error& e) {
        fs::remove(temp, ignored);
        fail(path, e.code().message());
    }
}

}  // namespace talmirone
