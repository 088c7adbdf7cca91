#pragma once
// ChildProcess: starts one of our programs as a real child process (POSIX; Windows in
// child_process_win.cpp), with extra environment values, and lets a test wait for it with a limit,
// signal it and read its exit status. A child still running when the object goes away is killed.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace talmirone::test {

struct ChildOptions {
    std::map<std::string, std::string> env;  // set (or, with an empty value, removed) in the child
    bool close_stdio = false;                // start with standard input, output and error closed
};

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True when the child has ended within the limit.
    bool wait(std::chrono::milliseconds limit);
    bool running();
    void send_signal(int signal);
    // Exit status once ended; 128 + signal number when a signal ended it.
    int exit_code() const { return exit_code_; }
    int pid() const { return pid_; }

private:
    bool _reap(bool block);
    int pid_ = -1;
    void* handle_ = nullptr;  // Windows: the process handle
    int exit_code_ = -1;
    bool ended_ = false;
};

// Path of a program built into TALMIRONE_BIN_DIR.
std::filesystem::path program_path(const std::string& name);

}  // namespace talmirone::test
