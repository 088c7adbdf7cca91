#pragma once
// Replaces a file's whole content in one step: the bytes go to a temporary file in the same
// folder, are flushed to the disk, and the temporary file is renamed over the target. A crash or a
// failed write therefore leaves either the old file or the new one, never a part. Any thread;
// callers serialise writes of the same file themselves.
#include <filesystem>
#include <string_view>

namespace talmirone {

// Throws std::runtime_error naming the file and the cause when anything fails; the target is then
// untouched and the temporary file removed. The folder must exist.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace talmirone
