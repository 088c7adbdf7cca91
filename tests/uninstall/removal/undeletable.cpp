#include "uninstall/removal/undeletable.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/process.h"

namespace talmirone::test {

namespace fs = std::filesystem;

#ifdef _WIN32
Undeletable::Undeletable(const fs::path& file) : file_(file) {
    const HANDLE h = ::CreateFileW(file_.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + file_.string());
    handle_ = h;
    held_ = true;
}
void Undeletable::release() {
    if (!held_) return;
    ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    held_ = false;
}
#else
Undeletable::Undeletable(const fs::path& file) : file_(file) {
    const auto r = platform::run_process("chattr", {"+i", file_.string()});
    if (!r.finished() || r.exit_code != 0)
        throw std::runtime_error("chattr +i failed: " + r.error + r.output);
    held_ = true;
}
void Undeletable::release() {
    if (!held_) return;
    platform::run_process("chattr", {"-i", file_.string()});
    held_ = false;
}
#endif

}  // namespace talmirone::test
