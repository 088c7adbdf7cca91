#include "support/pid_namespace.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace talmirone::test {

namespace {
constexpr const char* kMarker = "TALMIRONE_OWN_PID_NAMESPACE";
}

bool in_own_pid_namespace() {
    const char* v = std::getenv(kMarker);
    return v && std::string(v) == "1" && ::getpid() == 1;
}

bool enter_own_pid_namespace(int argc, char** argv) {
    if (in_own_pid_namespace()) return true;
    if (::geteuid() != 0) return false;
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = '\0';
    std::vector<std::string> args{"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "--", self};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> cargs;
    for (std::string& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    ::setenv(kMarker, "1", 1);
    ::execvp("unshare", cargs.data());
    ::unsetenv(kMarker);  // no unshare here: run as we are
    return false;
}

}  // namespace talmirone::test
