#pragma once
// Real failed writes for the atomic-file tests.
//   POSIX  FileSizeLimit: while alive, writes that would make any file of this process larger than
//          `bytes` fail (EFBIG), which makes a real failed write happen even for root. SIGXFSZ is
//          ignored meanwhile.
//   Windows FileInUse: while alive, the file is held open without delete sharing, as an editor or a
//          virus scanner does, so it cannot be replaced.
#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <signal.h>
#include <sys/resource.h>
#endif

namespace talmirone::test {

#ifdef _WIN32
class FileInUse {
public:
    explicit FileInUse(const std::filesystem::path& file)
        : handle_(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~FileInUse() {
        if (ok()) ::CloseHandle(handle_);
    }
    FileInUse(const FileInUse&) = delete;
    FileInUse& operator=(const FileInUse&) = delete;
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};
#else
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit small = old_;
        small.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
    bool ok_ = false;
};
#endif

}  // namespace talmirone::test
