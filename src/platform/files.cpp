#include "platform/files.h"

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

}  // namespace talmirone::platform
