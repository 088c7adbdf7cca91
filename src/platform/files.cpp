#include "platform/files.h"

#include <cerrno>
#include <memory>

namespace talmirone::platform {

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> in(open_file(path, "rb"), &std::fclose);
    if (!in) return std::nullopt;
    std::string bytes;
    char buf[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, in.get())) > 0) bytes.append(buf, got);
    if (std::ferror(in.get())) return std::nullopt;
    return bytes;
}

BoundedRead read_file_bounded(const std::filesystem::path& path, std::size_t max_bytes) {
    BoundedRead result;
    errno = 0;
    std::unique_ptr<std::FILE, decltype(&std::fclose)> in(open_file(path, "rb"), &std::fclose);
    if (!in) {
        result.error = errno;
        return result;
    }
    char buf[1 << 16];
    for (;;) {
        const std::size_t room = max_bytes - result.bytes.size() + 1;  // one more tells "too large"
        const std::size_t got = std::fread(buf, 1, room < sizeof buf ? room : sizeof buf, in.get());
        result.bytes.append(buf, got);
        if (result.bytes.size() > max_bytes) {
            result.status = BoundedRead::Status::too_large;
            result.bytes.clear();
            return result;
        }
        if (got == 0) break;
    }
    if (std::ferror(in.get())) {
        result.error = errno ? errno : EIO;
        result.bytes.clear();
        return result;
    }
    result.status = BoundedRead::Status::ok;
    return result;
}

}  // namespace talmirone::platform
