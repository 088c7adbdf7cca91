#pragma once
// File checksums as the hub states them: sha256 for large (LFS) files and the git blob id
// (sha1 over "blob <size>\0" and the content) for small ones. Lower-case hex. Any thread.
#include <cstdint>
#include <filesystem>
#include <string>

namespace talmirone::hub {

std::string sha256_file(const std::filesystem::path& file);
std::string git_blob_sha1_file(const std::filesystem::path& file);

// Whether the file matches the hub's identifier of it: 64 hex digits are a sha256, 40 a git blob id.
bool file_matches_etag(const std::filesystem::path& file, const std::string& etag);

}  // namespace talmirone::hub
