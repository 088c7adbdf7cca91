#include "installer/run/install_layout.h"

#include "installation/legacy_installation.h"
#include "platform/paths.h"
#include "platform/running_programs.h"

namespace talmirone::installer {

namespace fs = std::filesystem;

std::vector<std::string> program_files() { return installation::program_names(); }

fs::path default_install_dir() { return platform::program_files() / "Talmirone"; }

std::string launcher_path_text(const fs::path& install_dir) {
    fs::path launcher = fs::absolute(install_dir) / platform::executable_image_name("Talmirone_Command");
    return platform::path_to_utf8(launcher.make_preferred());
}

}  // namespace talmirone::installer
