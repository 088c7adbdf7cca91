#include "uninstall/removal/undeletable.h"

#include <stdexcept>

#include "platform/process.h"

namespace talmirone::test {

namespace fs = std::filesystem;

#ifdef _WIN32
Undeletable::Undeletable(const fs::path& file) : file_(file) {
    fs::permissions(file_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    held_ = true;
}
void Undeletable::release() {
    if (!held_) return;
    std::error_code ec;
    fs::permissions(file_, fs::perms::owner_write, fs::perm_options::add, ec);
    held_ = false;
}
#else
Undeletable::Undeletable(const fs::path& file) : file_(file) {
    const auto r = platform::run_process("chattr", {"+i", file_.string()});
    if (!r.finished() || r.exit_code != 0) throw std::runtime_error("chattr +i failed: " + r.error + r.output);
    held_ = true;
}
void Undeletable::release() {
    if (!held_) return;
    platform::run_process("chattr", {"-i", file_.string()});
    held_ = false;
}
#endif

}  // namespace talmirone::test
