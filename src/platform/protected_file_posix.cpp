#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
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

// Gives fd the extended attributes of model, its POSIX ACL among them (set after the mode, which
// would otherwise rewrite the ACL's mask). An ACL that cannot be given is an error (its errno) when
// required; other attributes (security labels) are left to the system. 0 when done.
int copy_attributes(const fs::path& model, int fd, bool acl_required) {
    ssize_t size = ::listxattr(model.c_str(), nullptr, 0);
    if (size <= 0) return size < 0 && errno != ENOTSUP && acl_required ? errno : 0;
    std::string names(static_cast<std::size_t>(size), '\0');
    size = ::listxattr(model.c_str(), names.data(), names.size());
    if (size < 0) return acl_required ? errno : 0;
    names.resize(static_cast<std::size_t>(size));
    for (std::size_t pos = 0; pos < names.size();) {
        const std::string name(names.c_str() + pos);
        pos += name.size() + 1;
        const bool acl = name.rfind("system.posix_acl_", 0) == 0;
        ssize_t length = ::getxattr(model.c_str(), name.c_str(), nullptr, 0);
        std::string value(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
        if (length > 0) length = ::getxattr(model.c_str(), name.c_str(), value.data(), value.size());
        const bool copied = length >= 0 && ::fsetxattr(fd, name.c_str(), value.data(),
                                                       static_cast<std::size_t>(length), 0) == 0;
        if (!copied && acl && acl_required) return errno ? errno : EPERM;
    }
    return 0;
}

// Creates temp (readable by its writer only until it has model's mode), writes the bytes and gives
// it model's mode, owner and extended attributes (the POSIX ACL), and with copy_times model's
// times. An owner or ACL that cannot be given is an error when keep_owner is set.
void write_temporary(const fs::path& temp, std::string_view bytes, const fs::path& model_path,
                     const struct stat& model, bool keep_owner, bool copy_times) {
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
    if (err == 0) err = copy_attributes(model_path, fd, keep_owner);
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

void write_and_rename(const fs::path& target, std::string_view bytes, const fs::path& model_path,
                      bool keep_owner, bool copy_times) {
    const struct stat model = status_of(model_path);
    if (!S_ISREG(model.st_mode)) fail(EINVAL, model_path);
    const fs::path temp = temporary_name_beside(target);
    write_temporary(temp, bytes, model_path, model, keep_owner, copy_times);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        fail(err, target);
    }
}

}  // namespace

void rewrite_keeping_protection(const fs::path& path, std::string_view bytes) {
    const fs::path real = resolve_links(path);
    write_and_rename(real, bytes, real, true, false);
}

void write_copy_protected_like(const fs::path& target, std::string_view bytes, const fs::path& model) {
    write_and_rename(target, bytes, model, false, true);
}

}  // namespace talmirone::platform
