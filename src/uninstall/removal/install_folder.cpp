#include "uninstall/removal/install_folder.h"

#include <fstream>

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
    std::ifstream in(marker, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line == kInstallMarkerText;
}
}  // namespace

InstallFolderCheck check_install_folder(const fs::path& folder) {
    const std::string where = platform::path_to_utf8(folder);
    std::error_code ec;
    if (!fs::is_regular_file(folder / kInstallMarkerName, ec) || !marker_is_ours(folder / kInstallMarkerName))
        return {false, "Kein Talmirone-Installationsordner (" + std::string(kInstallMarkerName) + " fehlt): " + where};
    for (const auto& program : installed_program_names()) {
        if (!fs::is_regular_file(folder / program, ec))
            return {false, "Kein Talmirone-Installationsordner (" + program + " fehlt): " + where};
    }
    return {true, {}};
}

}  // namespace talmirone::uninstall
