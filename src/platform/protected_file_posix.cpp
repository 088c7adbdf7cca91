#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file_replace.h"
#include "platform/protected_file.h"

namespace talmirone::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int err, const fs::path& path) {
    throw fs::filesystem_error("cannot write", path, std::error_code(err, std::generic_category()));
}

struct stat status_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail(errno, path);
    return st;
}

// Creates temp (readable by its writer only until it has model's mode), writes the bytes and gives
// it model's mode and owner, and with copy_times model's times. An owner that cannot be given is
// an error when keep_owner is set.
void write_temporary(const fs::path& temp, std::string_view bytes, const struct stat& model, bool keep_owner,
                     bool copy_times) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail(errno, temp);
    int err = 0;
    for (std::size_t done = 0; done < bytes.size() && err == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) err = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    struct stat own {};
    if (err == 0 && ::fstat(fd, &own) != 0) err = errno;
    if (err == 0 && (own.st_uid != model.st_uid || own.st_gid != model.st_gid) &&
        ::fchown(fd, model.st_uid, model.st_gid) != 0 && keep_owner)
        err = errno;
    if (err == 0 && ::fchmod(fd, model.st_mode & 07777) != 0) err = errno;
    if (err == 0 && copy_times) {
        const struct timespec times[2] = {model.st_atim, model.st_mtim};
        if (::futimens(fd, times) != 0) err = errno;
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        fail(err, temp);
    }
}

void write_and_rename(const fs::path& target, std::string_view bytes, const struct stat& model,
                      bool keep_owner, bool copy_times) {
    const fs::path temp = temporary_name_beside(target);
    write_temporary(temp, bytes, model, keep_owner, copy_times);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        fail(err, target);
    }
}

}  // namespace

void rewrite_keeping_protection(const fs::path& path, std::string_view bytes) {
    const fs::path real = resolve_links(path);
    const struct stat st = status_of(real);
    if (!S_ISREG(st.st_mode)) fail(EINVAL, real);
    write_and_rename(real, bytes, st, true, false);
}

void write_copy_protected_like(const fs::path& target, std::string_view bytes, const fs::path& model) {
    write_and_rename(target, bytes, status_of(model), false, true);
}

}  // namespace talmirone::platform
