#pragma once
// FileSizeLimit: while it lives, this process cannot write a file beyond the given size (POSIX
// RLIMIT_FSIZE, with SIGXFSZ ignored so the write fails with EFBIG), which fails writes as a full
// disk does. kAvailable is false where the OS has no such limit (Windows); tests then skip.
#include <cstdint>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

namespace talmirone::test {

struct FileSizeLimit {
#ifndef _WIN32
    static constexpr bool kAvailable = true;
    explicit FileSizeLimit(std::uintmax_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
#else
    static constexpr bool kAvailable = false;
    explicit FileSizeLimit(std::uintmax_t) {}
#endif
};

}  // namespace talmirone::test
