#pragma once
// The install manifest: the list of every file and folder the installer created, kept inside the
// install folder (talmirone_install.manifest, JSON, written last and in one step). Files carry their
// size and SHA-256, so the uninstaller removes a file only while it is still the one we wrote, and a
// folder only when it is empty and we made it. Entries inside the install folder are relative paths
// with "/" separators; the shortcuts outside it are absolute paths. Reading treats the file as
// outside input: bounded size and nesting, and a relative path that could leave the folder ("..",
// a root, a drive) makes the whole manifest invalid. Any thread.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "installation/file_digest.h"

namespace talmirone::installation {

inline constexpr const char* kManifestName = "talmirone_install.manifest";
// What installations made before the manifest existed carry instead: a marker file whose first
// line is kLegacyMarkerText.
inline constexpr const char* kLegacyMarkerName = "talmirone_install.marker";
inline constexpr const char* kLegacyMarkerText = "Talmirone install folder";

struct ManifestFile {
    std::string path;  // relative ("resources/app/tray_icon.png") or, outside, absolute UTF-8
    FileDigest digest;
    friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

struct InstallManifest {
    std::filesystem::path install_folder;      // absolute, as the installer wrote into it
    std::vector<ManifestFile> files;           // inside the install folder
    std::vector<std::string> folders;          // inside, created by the installer; "" is the folder itself
    std::vector<ManifestFile> outside_files;   // shortcuts
    std::vector<std::string> outside_folders;  // created by the installer (the start-menu folder)
    friend bool operator==(const InstallManifest&, const InstallManifest&) = default;

    // The path of a relative entry inside the install folder.
    std::filesystem::path inside(const std::string& relative) const;
};

class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Far above any manifest of ours (a few dozen entries).
inline constexpr std::size_t kMaxManifestBytes = 4 << 20;

std::string manifest_text(const InstallManifest& manifest);
// Throws ManifestError with a German reason for anything that is not a valid manifest.
InstallManifest parse_manifest(std::string_view text);

// The manifest of folder: nullopt when there is none; throws ManifestError when there is one that
// cannot be read or is invalid.
std::optional<InstallManifest> read_manifest(const std::filesystem::path& folder);
// Writes the manifest into its install folder in one step. Throws std::exception with the cause.
void write_manifest(const InstallManifest& manifest);

// Whether folder holds a marker of an installation made before the manifest.
bool has_legacy_marker(const std::filesystem::path& folder);

// A relative entry that stays inside its folder: not empty, no root or drive, no "." or ".."
// component, no backslash (the separator is "/").
bool is_safe_relative_path(std::string_view relative);

// Whether a relative entry, followed from folder, passes through a link on its way (a folder of
// the path that is a link): then it may lead outside the folder and is never acted on.
bool passes_through_link(const std::filesystem::path& folder, const std::string& relative);

// Whether the file at path is still the one recorded: a regular file (not a link) of the recorded
// size and hash.
bool file_matches(const std::filesystem::path& path, const FileDigest& recorded);

}  // namespace talmirone::installation
