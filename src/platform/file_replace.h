#pragma once
// Replacing a file's whole content in one step: the bytes go to a temporary file in the same folder,
// are flushed to the disk, and the temporary file is renamed over the target. A crash or a failed
// write leaves either the old file or the new one, never a part. Any thread; writers of the same
// file serialise themselves.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace talmirone::platform {

// Throws std::system_error whose code is the cause (an errno value, or the rename's own code) when
// anything fails; the target is then untouched and the temporary file removed. The folder must
// exist. add_permissions are added to the new file before it replaces the target (POSIX; ignored
// where the system has no such bits).
void write_file_replacing(const std::filesystem::path& path, std::string_view bytes,
                          std::filesystem::perms add_permissions = std::filesystem::perms::none);

// Copies from over to in the same way (a temporary copy beside to, renamed over it), and gives the
// copy from's modification time, so it looks like the original to anyone who compares dates.
// Throws std::filesystem::filesystem_error naming the files; to is then untouched.
void copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// A hidden name in target's folder (a rename from it never crosses file systems), unique per call:
// ".<name>.tmp-<stamp>-<n>".
std::filesystem::path temporary_name_beside(const std::filesystem::path& target);

// Removes the temporary files that replacements interrupted by a crash or a kill left directly in
// folder (names of the form temporary_name_beside gives); returns how many. Only for a folder that
// no other process replaces files in at the time. Never throws; a file that cannot go stays.
std::size_t remove_interrupted_replacements(const std::filesystem::path& folder);

}  // namespace talmirone::platform
