// ChildProcess on Windows: CreateProcessW with a merged wide environment block. A signal has no
// Windows form; send_signal ends the child at once with exit code 128 + signal, the status a POSIX
// child killed by that signal reports.
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace talmirone::test {

namespace {

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// One argument quoted so that CommandLineToArgvW and the C runtime give it back unchanged:
// backslashes count only before a quote, where they are doubled.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// Names compare without case, as Windows does; the block is sorted by them.
struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                      static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
    }
};

std::wstring environment_block(const std::map<std::string, std::string>& changes) {
    std::map<std::wstring, std::wstring, NoCase> env;
    if (wchar_t* all = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = all; *e; e += std::wcslen(e) + 1) {
            std::wstring kv(e);
            // Entries such as "=C:=C:\..." keep their leading '='.
            const auto eq = kv.find(L'=', 1);
            if (eq != std::wstring::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        ::FreeEnvironmentStringsW(all);
    }
    for (const auto& [k, v] : changes) {
        if (v.empty())
            env.erase(wide(k));
        else
            env[wide(k)] = wide(v);
    }
    std::wstring block;
    for (const auto& [k, v] : env) block += k + L"=" + v + L'\0';
    block.push_back(L'\0');
    return block;
}

}  // namespace

std::filesystem::path program_path(const std::string& name) {
    std::filesystem::path p = std::filesystem::path(env_or("TALMIRONE_BIN_DIR", ".")) / name;
    if (!p.has_extension()) p += ".exe";
    return p;
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ChildOptions& options) {
    std::wstring command_line = quoted(program.wstring());
    for (const auto& a : args) command_line += L" " + quoted(wide(a));
    std::wstring env = environment_block(options.env);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (options.close_stdio) {
        // No standard handles and no console: what a program started from the desktop gets.
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = si.hStdOutput = si.hStdError = nullptr;
        flags |= DETACHED_PROCESS;
    }
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, env.data(),
                          nullptr, &si, &pi))
        throw std::runtime_error("cannot start " + program.string() + " (error " +
                                 std::to_string(::GetLastError()) + ")");
    ::CloseHandle(pi.hThread);
    handle_ = pi.hProcess;
    pid_ = static_cast<int>(pi.dwProcessId);
}

ChildProcess::~ChildProcess() {
    if (!handle_) return;
    if (!ended_) {
        ::TerminateProcess(handle_, 137);
        _reap(true);
    }
    ::CloseHandle(handle_);
}

bool ChildProcess::_reap(bool block) {
    if (ended_) return true;
    if (::WaitForSingleObject(handle_, block ? INFINITE : 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    ::GetExitCodeProcess(handle_, &code);
    ended_ = true;
    exit_code_ = static_cast<int>(code);
    return true;
}

bool ChildProcess::wait(std::chrono::milliseconds limit) {
    if (ended_) return true;
    ::WaitForSingleObject(handle_, static_cast<DWORD>(std::max<long long>(limit.count(), 0)));
    return _reap(false);
}

bool ChildProcess::running() { return !_reap(false); }

void ChildProcess::send_signal(int signal) {
    if (!ended_) ::TerminateProcess(handle_, static_cast<UINT>(128 + signal));
}

}  // namespace talmirone::test
