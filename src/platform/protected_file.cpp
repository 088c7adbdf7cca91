#include "platform/protected_file.h"

namespace talmirone::platform {

namespace fs = std::filesystem;

fs::path resolve_links(const fs::path& path) {
    fs::path current = path;
    for (int hops = 0; hops <= 40; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(current))) return current;
        const fs::path target = fs::read_symlink(current);
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    throw fs::filesystem_error("too many levels of symbolic links", path,
                               std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

}  // namespace talmirone::platform
