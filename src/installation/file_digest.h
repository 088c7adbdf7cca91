#pragma once
// SHA-256 of a file's bytes, in lower-case hex: what the install manifest records for every file
// the installer wrote, so the uninstaller can tell our unchanged file from one the user changed or
// put there. Reads in blocks (files of any size); no other library needed, so it builds for
// Windows too. Any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talmirone::installation {

// The running hash.
class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t size);
    // The 64 hex digits; the object is spent afterwards.
    std::string hex_digest();

private:
    void _block(const unsigned char* block);

    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t total_bytes_ = 0;
};

std::string sha256_hex(std::string_view bytes);

// Size and hash of a regular file; nullopt when it cannot be read.
struct FileDigest {
    std::uint64_t size = 0;
    std::string sha256;
    friend bool operator==(const FileDigest&, const FileDigest&) = default;
};
std::optional<FileDigest> digest_file(const std::filesystem::path& file);

}  // namespace talmirone::installation
