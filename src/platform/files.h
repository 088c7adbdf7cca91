#pragma once
// Small file primitives that differ per OS: opening by path (wide on Windows), pushing written
// data to the disk, and replacing one file by another in a single rename. Any thread.
#include <cstdio>
#include <filesystem>

namespace talmirone::platform {

// std::fopen with a filesystem path (mode as for fopen, e.g. "ab", "wb"); nullptr on failure
// with errno set.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Flushes the C buffer and asks the OS to write the file's data to the disk. False on failure.
bool flush_to_disk(std::FILE* file);

// Renames from over to, replacing an existing file in one step. Throws std::filesystem_error.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace talmirone::platform
