#pragma once
// What one installation run created, collected as it goes and written as the install folder's
// manifest at the end of the run (also after a failure, so that what was made can be uninstalled).
// A re-install starts from the manifest already there (or, for an installation from before the
// manifest, from the files its marker vouches for): entries the new run does not write again stay
// as long as they are unchanged, folders we made stay ours. Used by the installation run's thread.
#include <filesystem>
#include <string>

#include "installation/install_manifest.h"
#include "installation/install_target.h"

namespace talmirone::installer {

class InstallRecord {
public:
    // target: the accepted check of the install folder (which earlier manifest to start from).
    InstallRecord(const std::filesystem::path& install_dir, const installation::TargetCheck& target);

    // Creates the install folder with its parents; the folder itself counts as ours when it did not
    // exist before, and so does each parent it had to make (as a folder outside).
    void create_install_folder();
    // Creates a folder inside the install folder (relative, "/" separators) with the missing parents,
    // each recorded as ours.
    void create_folder(const std::string& relative);
    // Records a file just written inside the install folder with its size and hash.
    void file_written(const std::string& relative);
    // The same for a shortcut outside, and a folder outside that the run created.
    void outside_file_written(const std::filesystem::path& path);
    void outside_folder_created(const std::filesystem::path& path);

    // The manifest as it stands now (earlier entries merged in).
    installation::InstallManifest manifest() const;
    // Writes it into the install folder in one step. Throws std::exception with the cause.
    void write() const;

private:
    installation::InstallManifest previous_;
    installation::InstallManifest current_;
};

// Adds one more file written into an installed folder after the run (the unattended log) to its
// manifest, rewritten in one step. Throws std::exception with the cause.
void record_in_manifest(const std::filesystem::path& install_dir, const std::string& relative);

}  // namespace talmirone::installer
