// Standard streams on POSIX. When they are missing, both are led into a pipe whose reader thread
// appends everything to the log file with CR LF line ends, whole lines at a time, so that text
// written by any code (the GUI toolkit's warnings, other libraries) matches the log's line ends.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/console.h"

namespace talmirone::platform {

namespace {

std::atomic<bool> g_out_missing{false};
std::atomic<bool> g_err_missing{false};

bool fd_usable(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Runs before main: a descriptor 0, 1 or 2 that the process was started without is held by
// /dev/null, so that no file or socket opened later lands on it and passes for a console.
const bool g_captured = (capture_standard_stream_state(), true);

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The pipe between the standard streams and the log file.
struct LogPipe {
    int read_fd = -1;
    int file_fd = -1;
    std::atomic<bool> done{false};
};
LogPipe* g_pipe = nullptr;

void pump(LogPipe* p) {
    std::string pending;  // text after the last line end, held back until its line is complete
    bool last_was_cr = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(p->read_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!pending.empty()) write_all(p->file_fd, pending.data(), pending.size());
            p->done = true;
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n' && !last_was_cr) pending += '\r';
            pending += c;
            last_was_cr = c == '\r';
        }
        const size_t end = pending.rfind('\n');
        if (end != std::string::npos) {
            write_all(p->file_fd, pending.data(), end + 1);
            pending.erase(0, end + 1);
        }
    }
}

bool start_log_pipe(const std::filesystem::path& file) {
    const int file_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file_fd < 0) return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ::close(file_fd);
        return false;
    }
    auto* p = new LogPipe;  // lives until the process ends
    p->read_fd = fds[0];
    p->file_fd = file_fd;
    g_pipe = p;
    std::fflush(stdout);
    ::dup2(fds[1], STDOUT_FILENO);  // dup2 clears close-on-exec: children write into the log too
    ::close(fds[1]);
    std::thread(pump, p).detach();
    std::atexit(finish_standard_streams);
    return true;
}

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

// The standard streams let go of the pipe, so the reader sees its end, copies what is left (a last
// line without line end too) and stops. The wait is bounded, since child processes may still hold
// the pipe open.
void finish_standard_streams() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (g_pipe == nullptr) return;
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd < 0) return;
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::close(null_fd);
    for (int i = 0; i < 250 && !g_pipe->done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool has_standard_output() { return !g_out_missing && fd_usable(STDOUT_FILENO); }
bool has_standard_error() { return !g_err_missing && fd_usable(STDERR_FILENO); }

bool redirect_missing_standard_streams(const std::filesystem::path& file) {
    (void)g_captured;
    bool redirected = false;
    if (!has_standard_output() && start_log_pipe(file)) {
        g_out_missing = false;
        redirected = true;
    }
    if (!has_standard_error() && has_standard_output()) {
        std::fflush(stderr);
        if (::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0) g_err_missing = false;
    }
    return redirected;
}

bool redirected_streams_translate_line_ends() { return true; }

}  // namespace talmirone::platform
