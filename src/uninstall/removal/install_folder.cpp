#include "uninstall/removal/install_folder.h"

#include <string_view>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/running_programs.h"

namespace talmirone::uninstall {

namespace fs = std::filesystem;

std::vector<std::string> installed_program_names() {
    return {platform::executable_image_name("uninstall"), platform::executable_image_name("Talmirone"),
            platform::executable_image_name("Talmirone_Command")};
}

namespace {
bool marker_is_ours(const fs::path& marker) {
    const auto text = platform::read_file(marker);
    if (!text) return false;
    std::string_view line(*text);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line == kInstallMarkerText;
}
}  // namespace

InstallFolderCheck check_install_folder(const fs::path& folder) {
    const std::string where = platform::path_to_utf8(folder);
    std::error_code ec;
    if (!fs::is_regular_file(folder / kInstallMarkerName, ec) || !marker_is_ours(folder / kInstallMarkerName))
        return {false, "Kein Talmirone-Installationsordner (" + std::string(kInstallMarkerName) +
                           " fehlt): " + where};
    for (const auto& program : installed_program_names()) {
        if (!fs::is_regular_file(folder / program, ec))
            return {false, "Kein Talmirone-Installationsordner (" + program + " fehlt): " + where};
    }
    return {true, {}};
}

}  // namespace talmirone::uninstall
