#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/console.h"

namespace talmirone::platform {

namespace {
bool fd_usable(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
}  // namespace

bool has_standard_output() { return fd_usable(STDOUT_FILENO); }
bool has_standard_error() { return fd_usable(STDERR_FILENO); }

bool redirect_missing_standard_streams(const std::filesystem::path& file) {
    bool redirected = false;
    if (!has_standard_output()) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (fd != STDOUT_FILENO) {
                ::dup2(fd, STDOUT_FILENO);
                ::close(fd);
            }
            redirected = true;
        }
    }
    if (!has_standard_error() && has_standard_output()) ::dup2(STDOUT_FILENO, STDERR_FILENO);
    return redirected;
}

bool redirected_streams_translate_line_ends() { return false; }

}  // namespace talmirone::platform
