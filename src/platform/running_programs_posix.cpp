// POSIX: the process table under /proc. A process matches by its executable's file name (readable
// for our own processes) or by its command name, which the kernel cuts to 15 bytes. Ended processes
// that are not yet reaped do not count.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/ascii.h"
#include "platform/running_programs.h"

namespace talmirone::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCommandNameLength = 15;

struct ProcessEntry {
    pid_t pid;
    std::string command;     // from /proc/<pid>/comm
    std::string executable;  // file name of /proc/<pid>/exe, empty when unreadable
};

bool is_live(const fs::path& dir) {
    std::ifstream stat(dir / "stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

std::vector<ProcessEntry> process_table() {
    std::vector<ProcessEntry> entries;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator("/proc", ec)) {
        const std::string name = item.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!is_live(item.path())) continue;
        ProcessEntry e{static_cast<pid_t>(std::stol(name)), {}, {}};
        std::ifstream comm(item.path() / "comm");
        std::getline(comm, e.command);
        std::error_code link_error;
        const fs::path exe = fs::read_symlink(item.path() / "exe", link_error);
        if (!link_error) {
            std::string file = exe.filename().string();
            const std::string deleted = " (deleted)";
            if (file.size() > deleted.size() && file.ends_with(deleted))
                file.resize(file.size() - deleted.size());
            e.executable = file;
        }
        entries.push_back(std::move(e));
    }
    if (ec) throw std::system_error(ec, "Prozessliste nicht lesbar");
    return entries;
}

bool matches(const ProcessEntry& e, const std::string& lowered_name) {
    if (!e.executable.empty() && ascii_lower(e.executable) == lowered_name) return true;
    return ascii_lower(e.command) == lowered_name.substr(0, kCommandNameLength);
}

}  // namespace

RunningQuery query_running(const std::string& image_name, ListScope, std::chrono::milliseconds) {
    RunningQuery q;
    if (image_name.empty()) return q;
    try {
        const std::string wanted = ascii_lower(image_name);
        for (const auto& e : process_table()) {
            if (matches(e, wanted)) {
                q.running = true;
                break;
            }
        }
    } catch (const std::exception& ex) {
        q.error = ex.what();
    }
    return q;
}

ProcessResult stop_all(const std::string& image_name, std::chrono::milliseconds) {
    ProcessResult r;
    try {
        const std::string wanted = ascii_lower(image_name);
        const pid_t self = ::getpid();
        int signalled = 0;
        for (const auto& e : image_name.empty() ? std::vector<ProcessEntry>{} : process_table()) {
            if (e.pid == self || !matches(e, wanted)) continue;
            if (::kill(e.pid, SIGKILL) == 0) {
                ++signalled;
                r.output += "SIGKILL an Prozess " + std::to_string(e.pid) + "\n";
            } else {
                r.output += "Prozess " + std::to_string(e.pid) + ": " + std::strerror(errno) + "\n";
            }
        }
        r.started = true;
        r.exit_code = signalled > 0 ? 0 : 128;
        if (signalled == 0 && r.output.empty()) r.output = "Kein Prozess " + image_name + " gefunden\n";
    } catch (const std::exception& ex) {
        r.error = ex.what();
    }
    return r;
}

std::string executable_image_name(const std::string& program) { return program; }

}  // namespace talmirone::platform
