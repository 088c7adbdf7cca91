#include "installer/run/install_record.h"

#include <algorithm>

#include "installation/legacy_installation.h"
#include "platform/paths.h"

namespace talmirone::installer {

namespace fs = std::filesystem;
using installation::InstallManifest;
using installation::ManifestFile;
using installation::TargetKind;

namespace {

template <typename T>
void add_unique(std::vector<T>& list, const T& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

void put_file(std::vector<ManifestFile>& list, ManifestFile file) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const ManifestFile& f) { return f.path == file.path; });
    if (it != list.end()) {
        *it = std::move(file);
    } else {
        list.push_back(std::move(file));
    }
}

bool has_path(const std::vector<ManifestFile>& list, const std::string& path) {
    return std::any_of(list.begin(), list.end(), [&](const ManifestFile& f) { return f.path == path; });
}

ManifestFile record_of(const fs::path& file, const std::string& recorded_as) {
    const auto digest = installation::digest_file(file);
    if (!digest) throw std::runtime_error("Kann " + platform::path_to_utf8(file) + " nicht lesen");
    return {recorded_as, *digest};
}

}  // namespace

InstallRecord::InstallRecord(const fs::path& install_dir, const installation::TargetCheck& target) {
    current_.install_folder = install_dir;
    if (target.kind == TargetKind::existing_installation) {
        if (auto m = installation::read_manifest(install_dir)) previous_ = std::move(*m);
    } else if (target.kind == TargetKind::legacy_installation) {
        previous_ = installation::manifest_from_marker(install_dir);
    }
}

void InstallRecord::create_install_folder() {
    std::error_code ec;
    const bool existed = fs::exists(current_.install_folder, ec);
    // The parents this run makes are ours too: the uninstaller's clean-up takes them away when they
    // are empty after the install folder.
    std::vector<fs::path> parents;
    for (fs::path p = current_.install_folder.parent_path();
         !p.empty() && p != p.root_path() && !fs::exists(p, ec); p = p.parent_path())
        parents.push_back(p);
    fs::create_directories(current_.install_folder);
    if (!existed) add_unique(current_.folders, std::string());
    for (const fs::path& p : parents) add_unique(current_.outside_folders, platform::path_to_utf8(p));
}

void InstallRecord::create_folder(const std::string& relative) {
    std::string prefix;
    std::size_t start = 0;
    while (start < relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        prefix = relative.substr(0, end);
        const fs::path folder = current_.inside(prefix);
        std::error_code ec;
        if (!fs::exists(folder, ec)) {
            fs::create_directory(folder);
            add_unique(current_.folders, prefix);
        }
        start = end + 1;
    }
}

void InstallRecord::file_written(const std::string& relative) {
    put_file(current_.files, record_of(current_.inside(relative), relative));
}

void InstallRecord::outside_file_written(const fs::path& path) {
    const std::string text = platform::path_to_utf8(path);
    put_file(current_.outside_files, record_of(path, text));
}

void InstallRecord::outside_folder_created(const fs::path& path) {
    add_unique(current_.outside_folders, platform::path_to_utf8(path));
}

InstallManifest InstallRecord::manifest() const {
    InstallManifest m = current_;
    // An earlier installation's files that this run did not write again stay ours while unchanged.
    for (const ManifestFile& f : previous_.files)
        if (!has_path(m.files, f.path) && installation::file_matches(previous_.inside(f.path), f.digest))
            m.files.push_back(f);
    for (const ManifestFile& f : previous_.outside_files)
        if (!has_path(m.outside_files, f.path) &&
            installation::file_matches(platform::utf8_to_path(f.path), f.digest))
            m.outside_files.push_back(f);
    for (const std::string& folder : previous_.folders) add_unique(m.folders, folder);
    for (const std::string& folder : previous_.outside_folders) add_unique(m.outside_folders, folder);
    return m;
}

void InstallRecord::write() const { installation::write_manifest(manifest()); }

void record_in_manifest(const fs::path& install_dir, const std::string& relative) {
    auto manifest = installation::read_manifest(install_dir);
    if (!manifest) throw std::runtime_error("Kein Manifest in " + platform::path_to_utf8(install_dir));
    put_file(manifest->files, record_of(manifest->inside(relative), relative));
    installation::write_manifest(*manifest);
}

}  // namespace talmirone::installer
