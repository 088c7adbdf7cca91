#pragma once
// Small file primitives that differ per OS: opening by path (wide on Windows, so any character of
// a user's folder name works; every file the program opens goes through here), 64-bit positions,
// pushing written data to the disk, and replacing one file by another in a single rename. Any thread.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace talmirone::platform {

// std::fopen with a filesystem path (mode as for fopen, e.g. "ab", "wb"); nullptr on failure
// with errno set.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// The whole content of a file; nullopt when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// A file from outside read whole, but never more than max_bytes: the limit counts the bytes read,
// not the size the file system reports (a link to /dev/zero reports 0 and never ends, a growing
// file outruns its size). error holds errno when the file cannot be opened or read.
struct BoundedRead {
    enum class Status { ok, too_large, unreadable };
    Status status = Status::unreadable;
    std::string bytes;  // the content when ok
    int error = 0;
};
BoundedRead read_file_bounded(const std::filesystem::path& path, std::size_t max_bytes);

// 64-bit positions in an open file (files beyond 2 GB on every OS). seek: whence as for fseek;
// false on failure. tell: -1 on failure.
bool seek_file(std::FILE* file, std::int64_t offset, int whence);
std::int64_t tell_file(std::FILE* file);

// Flushes the C buffer and asks the OS to write the file's data to the disk. False on failure.
bool flush_to_disk(std::FILE* file);

// Whether path itself (not what it points to) is a link: a symbolic link on POSIX; on Windows any
// reparse point (symbolic link, junction, mount point). False when it does not exist.
bool is_link(const std::filesystem::path& path);

// Renames from over to, replacing an existing file in one step. Throws std::filesystem_error.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace talmirone::platform
