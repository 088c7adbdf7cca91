#pragma once
// Folders that can never be an install folder, nor lie inside one: the user's home and its known
// folders (desktop, documents, downloads, pictures, music, videos), the per-user and system data
// folders, the programs folders themselves, the temporary folder, the system's own folders, and
// Talmirone's user-data folder. Taken from the environment on every call (the Windows variables of
// platform/paths.h, so tests lay out a Windows-shaped tree), plus the fixed system folders of POSIX.
// Any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talmirone::installation {

struct ProtectedFolder {
    std::filesystem::path path;
    std::string name;  // German, for messages ("Ihr Benutzerordner", "Dokumente", ...)
};

std::vector<ProtectedFolder> protected_folders();

// Whether inner is outer or lies below it, compared by their normalised absolute paths (without
// regard to case on Windows) and, where both exist, by file identity.
bool is_same_or_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The first protected folder that is folder itself or lies inside it; nullopt when there is none.
std::optional<ProtectedFolder> protected_folder_within(const std::filesystem::path& folder);

}  // namespace talmirone::installation
