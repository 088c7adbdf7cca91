#include "uninstall/removal/install_folder.h"

#include "installation/legacy_installation.h"
#include "installation/protected_folders.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace talmirone::uninstall {

namespace fs = std::filesystem;

std::vector<std::string> installed_program_names() { return installation::program_names(); }

namespace {
std::string quoted(const fs::path& p) { return "\"" + platform::path_to_utf8(p) + "\""; }

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec)) && !platform::is_link(p);
}
}  // namespace

InstallFolderCheck check_install_folder(const fs::path& folder) {
    const std::string where = quoted(folder);
    if (const auto p = installation::protected_folder_within(folder))
        return {false,
                "Der Ordner " + where + " ist ein Ordner des Benutzers oder des Systems (" + p->name +
                    ") oder enthält einen; dort wird nichts entfernt",
                false,
                {}};
    try {
        if (auto manifest = installation::read_manifest(folder)) {
            std::error_code ec;
            if (!fs::equivalent(manifest->install_folder, folder, ec))
                return {false,
                        "Das Manifest in " + where + " gehört zum Installationsordner " +
                            quoted(manifest->install_folder) + ", nicht zu diesem Ordner",
                        false,
                        {}};
            return {true, {}, false, std::move(*manifest)};
        }
    } catch (const installation::ManifestError& e) {
        return {false,
                std::string("Kein gültiges Talmirone-Manifest (") + installation::kManifestName + ": " +
                    e.what() + ") in " + where,
                false,
                {}};
    }
    if (!installation::has_legacy_marker(folder))
        return {false,
                "Kein Talmirone-Installationsordner (" + std::string(installation::kManifestName) +
                    " fehlt): " + where,
                false,
                {}};
    for (const auto& program : installed_program_names()) {
        if (!regular_file(folder / program))
            return {false, "Kein Talmirone-Installationsordner (" + program + " fehlt): " + where, false, {}};
    }
    return {true, {}, true, installation::manifest_from_marker(folder)};
}

}  // namespace talmirone::uninstall
