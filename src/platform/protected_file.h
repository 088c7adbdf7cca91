#pragma once
// Rewriting a file that guards something (the softphone's settings hold the SIP password) without
// loosening it: the new content replaces the old in one step (a temporary file beside the real
// file, renamed over it), and the new file keeps what protected the old one. POSIX: mode (the
// read-only case included), owner and extended attributes (the POSIX ACL among them); Windows: ACL,
// attributes and the read-only attribute (ReplaceFileW, which keeps the replaced file's security
// and attributes). Any thread; writers of
// the same file serialise themselves.
#include <filesystem>
#include <string_view>

namespace talmirone::platform {

// The file a chain of symbolic links ends at (the path itself when it is no link). Relative link
// targets count from the link's folder. Throws std::filesystem::filesystem_error for a loop (more
// than 40 links) or an unreadable link.
std::filesystem::path resolve_links(const std::filesystem::path& path);

// Replaces the content of the existing file at path; a symbolic link is followed and the file it
// points to is rewritten, the link stays. Throws std::system_error or
// std::filesystem::filesystem_error with the cause (POSIX: also when the owner or the ACL cannot
// be kept);
// the file is then untouched and no temporary file is left.
void rewrite_keeping_protection(const std::filesystem::path& path, std::string_view bytes);

// Writes bytes to target in one step (a link at target is replaced, never followed) and gives the
// new file model's mode, owner and extended attributes (POSIX; an owner or ACL that cannot be
// given is left as the writer's, the mode still holds) and model's modification time. On Windows
// the file gets the folder's inherited ACL, which for a file beside model is the one model
// inherits. Throws as above; target is then untouched.
void write_copy_protected_like(const std::filesystem::path& target, std::string_view bytes,
                               const std::filesystem::path& model);

}  // namespace talmirone::platform
