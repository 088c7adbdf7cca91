#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/console.h"

namespace talmirone::platform {

namespace {

std::atomic<bool> g_out_missing{false};
std::atomic<bool> g_err_missing{false};

bool fd_usable(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Runs before main: a descriptor 0, 1 or 2 that the process was started without is held by
// /dev/null, so that no file or socket opened later lands on it and passes for a console.
const bool g_captured = (capture_standard_stream_state(), true);

}  // namespace

void capture_standard_stream_state() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fd_usable(fd)) continue;
        if (fd == STDOUT_FILENO) g_out_missing = true;
        if (fd == STDERR_FILENO) g_err_missing = true;
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

bool has_standard_output() { return !g_out_missing && fd_usable(STDOUT_FILENO); }
bool has_standard_error() { return !g_err_missing && fd_usable(STDERR_FILENO); }

bool redirect_missing_standard_streams(const std::filesystem::path& file) {
    (void)g_captured;
    bool redirected = false;
    if (!has_standard_output()) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            std::fflush(stdout);
            if (fd != STDOUT_FILENO) {
                ::dup2(fd, STDOUT_FILENO);
                ::close(fd);
            }
            g_out_missing = false;
            redirected = true;
        }
    }
    if (!has_standard_error() && has_standard_output()) {
        std::fflush(stderr);
        if (::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0) g_err_missing = false;
    }
    return redirected;
}

bool redirected_streams_translate_line_ends() { return false; }

}  // namespace talmirone::platform
