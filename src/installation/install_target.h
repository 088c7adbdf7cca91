#pragma once
// Whether the installer may install into a folder. Accepted: a folder that does not exist yet, an
// empty one, or an existing installation of ours (a valid manifest naming this folder, or the
// marker of an installation made before the manifest). Refused, with a German reason: no absolute
// path, a drive or filesystem root, a path through a symbolic link or junction, a file, a folder of
// the user or the system or one that holds such a folder (protected_folders.h), and any other
// non-empty folder; for the last the answer proposes the subfolder "Talmirone" of it when that one
// would be accepted. Nothing is created or changed. Any thread.
#include <filesystem>
#include <optional>
#include <string>

namespace talmirone::installation {

enum class TargetKind {
    new_folder,             // missing or empty: the installer creates or fills it
    existing_installation,  // ours, with a manifest
    legacy_installation,    // ours, from before the manifest (marker only)
    refused,
};

struct TargetCheck {
    TargetKind kind = TargetKind::refused;
    std::string reason;                             // why it is refused (empty otherwise)
    std::optional<std::filesystem::path> proposal;  // <target>/Talmirone, for a foreign non-empty folder
    bool accepted() const { return kind != TargetKind::refused; }
};

TargetCheck check_install_target(const std::filesystem::path& target);

// The first part of path (itself or an ancestor) that is a link; nullopt when there is none.
std::optional<std::filesystem::path> link_on_path(const std::filesystem::path& path);

}  // namespace talmirone::installation
