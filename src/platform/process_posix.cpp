// POSIX: a fork that runs no fork handlers (_Fork), then execve over the places PATH names, tried in
// the child in order. Everything the child touches is prepared before the fork, and after it the
// child makes only async-signal-safe calls: another thread of ours may hold any lock at that moment,
// and libraries' fork handlers (thread pools) would wait for threads the child does not have. The
// child reports a failed exec through a close-on-exec pipe, so "not found" reaches the caller as an
// error instead of an exit status. Children get /dev/null as input, default signal handling and none
// of our descriptors.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/utf8.h"
#include "platform/paths.h"
#include "platform/process.h"

extern char** environ;

namespace talmirone::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A fork without the process's fork handlers where the C library offers one.
pid_t fork_plain() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return ::_Fork();
#else
    return ::fork();
#endif
}

// The files execvp would try for program, in its order: program itself when it names a folder,
// otherwise program in every folder of PATH (an empty entry is the current folder).
std::vector<std::string> exec_candidates(const std::string& program) {
    if (program.empty() || program.find('/') != std::string::npos) return {program};
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr ? env : "/bin:/usr/bin";
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Everything the child needs, prepared before fork.
struct ExecPlan {
    std::vector<std::string> candidates;
    std::vector<std::string> strings;
    std::vector<char*> argv;
    std::string working_dir;  // empty: stay
    int null_fd = -1;

    ExecPlan(const fs::path& program, const std::vector<std::string>& args,
             const std::optional<fs::path>& dir)
        : candidates(exec_candidates(program.string())) {
        strings.push_back(program.string());
        strings.insert(strings.end(), args.begin(), args.end());
        for (auto& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        if (dir) working_dir = dir->string();
        null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    }
    ~ExecPlan() {
        if (null_fd >= 0) ::close(null_fd);
    }
    ExecPlan(const ExecPlan&) = delete;
    ExecPlan& operator=(const ExecPlan&) = delete;
};

// Every signal blocked for the length of a fork, so no handler of ours runs in the child before it
// has reset them; the parent's mask comes back when the guard ends.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

// Forks with every signal blocked; the child runs child_side, which never returns. fork_errno is the
// fork's errno when it fails.
template <typename ChildSide>
pid_t fork_child(ChildSide child_side, int& fork_errno) {
    const SignalsBlocked blocked;
    const pid_t pid = fork_plain();
    fork_errno = errno;
    if (pid == 0) child_side();
    return pid;
}

// Report record written by a child into the status pipe (small enough to be written whole).
struct Report {
    int kind;  // 1: grandchild's process id, 2: errno of a failed step before exec
    int value;
};

void write_report(int fd, int kind, int value) {
    Report r{kind, value};
    ssize_t ignored = ::write(fd, &r, sizeof r);
    (void)ignored;
}

// A descriptor numbered 3 or above (the standard ones are about to be replaced), close-on-exec.
int above_standard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return moved >= 0 ? moved : fd;
}

// Child side: descriptors and signals as a fresh program expects them, then exec. Never returns.
// Async-signal-safe calls only.
[[noreturn]] void exec_child(const ExecPlan& plan, int status_fd, int out_fd) {
    // Handlers of ours become the default before any signal is let through; ignored ones stay
    // ignored, but those a program expects at their default are reset.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) ::signal(sig, SIG_DFL);
    }
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    status_fd = above_standard(status_fd);
    out_fd = above_standard(out_fd);
    const int null_fd = above_standard(plan.null_fd);
    const int out = out_fd >= 0 ? out_fd : null_fd;
    if (null_fd >= 0)
        ::dup2(null_fd, 0);
    else
        ::close(0);
    for (int target : {1, 2}) {
        if (out >= 0)
            ::dup2(out, target);
        else
            ::close(target);
    }
    // No descriptor of ours reaches the program (sockets of the instance lock in particular).
#ifdef SYS_close_range
    const bool marked = ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0;
#else
    const bool marked = false;
#endif
    if (!marked) {
        long max = ::sysconf(_SC_OPEN_MAX);
        if (max < 0 || max > 65536) max = 65536;
        for (int fd = 3; fd < max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (!plan.working_dir.empty() && ::chdir(plan.working_dir.c_str()) != 0) {
        write_report(status_fd, 2, errno);
        ::_exit(127);
    }
    // As execvp: a folder without the file, or one we may not search, passes to the next; a file
    // found but not ours to run is the answer unless a later folder has one that runs.
    int err = ENOENT;
    bool denied = false;
    for (const auto& candidate : plan.candidates) {
        ::execve(candidate.c_str(), plan.argv.data(), environ);
        err = errno;
        if (err == EACCES) {
            denied = true;
        } else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV && err != ETIMEDOUT) {
            break;
        }
    }
    write_report(status_fd, 2, denied && (err == ENOENT || err == ENOTDIR) ? EACCES : err);
    ::_exit(127);
}

std::string start_error(const fs::path& program, int err) {
    return "Kann " + path_to_utf8(program) + " nicht starten: " + std::strerror(err);
}

// Reads reports until every writer has closed the pipe (exec done or child ended), or until the
// deadline: a process forked elsewhere at the same moment holds a copy of the pipe until it execs,
// and one that never does must not hold us.
std::vector<Report> read_reports(int fd, Clock::time_point deadline) {
    std::vector<Report> reports;
    Report r{};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t n = ::read(fd, &r, sizeof r);
        if (n == static_cast<ssize_t>(sizeof r)) {
            reports.push_back(r);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return reports;
}

int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

bool reap(pid_t pid, int& exit_code, bool block) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (r == pid) {
            exit_code = decode_status(status);
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        return r < 0;  // no such child any more: nothing left to wait for
    }
}

}  // namespace

ProcessResult run_process(const fs::path& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit) {
    ProcessResult result;
    const auto deadline = Clock::now() + limit;
    ExecPlan plan(program, args, std::nullopt);
    int status_pipe[2];
    int out_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        result.error = start_error(program, errno);
        return result;
    }
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        result.error = start_error(program, errno);
        ::close(status_pipe[0]);
        ::close(status_pipe[1]);
        return result;
    }
    int fork_errno = 0;
    const pid_t pid = fork_child(
        [&] {
            ::setpgid(0, 0);  // own group: a time-out kills the child's descendants too
            ::close(status_pipe[0]);
            ::close(out_pipe[0]);
            exec_child(plan, status_pipe[1], out_pipe[1]);
        },
        fork_errno);
    ::close(status_pipe[1]);
    ::close(out_pipe[1]);
    if (pid < 0) {
        ::close(status_pipe[0]);
        ::close(out_pipe[0]);
        result.error = start_error(program, fork_errno);
        return result;
    }
    ::setpgid(pid, pid);  // also from here, so the group exists before any kill below
    const auto reports = read_reports(status_pipe[0], deadline);
    ::close(status_pipe[0]);
    if (!reports.empty()) {
        int ignored = 0;
        reap(pid, ignored, true);
        ::close(out_pipe[0]);
        result.error = start_error(program, reports.front().value);
        return result;
    }
    result.started = true;

    bool ended = false;
    bool open = true;
    std::string raw;
    auto grace_end = Clock::time_point::max();
    char buffer[4096];
    while (open) {
        if (!ended && reap(pid, result.exit_code, false)) {
            ended = true;
            grace_end = Clock::now() + std::chrono::milliseconds(500);
        }
        const auto now = Clock::now();
        const auto stop_at = std::min(deadline, grace_end);
        if (now >= stop_at) break;
        const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(stop_at - now).count();
        pollfd p{out_pipe[0], POLLIN, 0};
        // Short polls while the child runs, so its end is seen even when a descendant keeps the pipe.
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(wait_ms, ended ? wait_ms : 20)));
        if (r < 0 && errno != EINTR) break;
        if (r > 0) {
            ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
            if (n > 0) {
                raw.append(buffer, std::min(static_cast<std::size_t>(n), kMaxCapturedOutput - raw.size()));
            } else if (n == 0 || errno != EINTR) {
                open = false;
            }
        }
    }
    ::close(out_pipe[0]);
    if (!ended && !open) {
        // Output closed; the child is about to end. Wait for it within the limit.
        while (!(ended = reap(pid, result.exit_code, false)) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!ended) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        reap(pid, result.exit_code, true);
        result.exit_code = -1;
        result.timed_out = true;
        result.error = detail::timeout_message(program, limit);
    }
    if (raw.size() == kMaxCapturedOutput)
        drop_cut_off_utf8_tail(raw);  // a character the cut split goes whole
    result.output = detail::normalise_line_ends(std::move(raw));
    return result;
}

ProcessId start_detached(const fs::path& program, const std::vector<std::string>& args,
                         const std::optional<fs::path>& working_dir) {
    ExecPlan plan(program, args, working_dir);
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) throw ProcessError(start_error(program, errno));
    // Double fork: the middle child starts a new session and ends at once, so the program is
    // adopted by the system (no zombie of ours, no terminal, not in our process group).
    int fork_errno = 0;
    const pid_t middle = fork_child(
        [&] {
            ::close(status_pipe[0]);
            ::setsid();
            const pid_t grandchild = fork_plain();
            if (grandchild == 0) exec_child(plan, status_pipe[1], -1);
            if (grandchild < 0)
                write_report(status_pipe[1], 2, errno);
            else
                write_report(status_pipe[1], 1, static_cast<int>(grandchild));
            ::_exit(0);
        },
        fork_errno);
    ::close(status_pipe[1]);
    if (middle < 0) {
        ::close(status_pipe[0]);
        throw ProcessError(start_error(program, fork_errno));
    }
    const auto reports = read_reports(status_pipe[0], Clock::now() + kDefaultProcessTimeout);
    ::close(status_pipe[0]);
    int ignored = 0;
    reap(middle, ignored, true);
    ProcessId id = 0;
    for (const auto& r : reports) {
        if (r.kind == 2) throw ProcessError(start_error(program, r.value));
        if (r.kind == 1) id = r.value;
    }
    if (id == 0) throw ProcessError(start_error(program, ECHILD));
    return id;
}

bool process_exists(ProcessId id) {
    if (id <= 0) return false;
    if (::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH) return false;
    // An ended process that nobody has reaped yet still has an entry: state Z (or X) counts as ended.
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return true;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

ProcessId current_process_id() { return ::getpid(); }

}  // namespace talmirone::platform
