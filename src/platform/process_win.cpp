// Windows: CreateProcessW with a command line quoted from the argument vector, no console window.
// Captured runs read a pipe that only the child inherits and put the child in a job object, so a
// time-out ends it together with whatever it started.
#include <windows.h>

#include <mutex>
#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "base/wide_text_win.h"

namespace talmirone::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string system_text(DWORD code) {
    std::string message = system_message_utf8(code);
    if (message.empty()) message = "unbekannter Fehler";
    return "[WinError " + std::to_string(code) + "] " + message;
}

std::string start_error(const fs::path& program, DWORD code) {
    return "Kann " + path_to_utf8(program) + " nicht starten: " + system_text(code);
}

// A bare program name ("tasklist", "cmd.exe") means the system's own tool when the system folder has
// it: CreateProcess would otherwise look in our program's folder and in the current folder first,
// where whoever may write there could put a program of that name.
fs::path resolve_program(const fs::path& program) {
    if (program.empty() || program.has_parent_path() || program.has_root_path()) return program;
    wchar_t dir[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return program;
    const fs::path base = fs::path(std::wstring(dir, n)) / program;
    std::error_code ec;
    if (fs::is_regular_file(base, ec)) return base;
    if (!program.has_extension()) {
        fs::path exe = base;
        exe += L".exe";
        if (fs::is_regular_file(exe, ec)) return exe;
    }
    return program;
}

// The wide command line for CreateProcessW (which may write into it). Throws ProcessError for
// arguments cmd.exe cannot take.
std::wstring command_line(const fs::path& program, const std::vector<std::string>& args) {
    return utf8_to_path(windows_command_line(path_to_utf8(program), args)).wstring();
}

// Console tools write the OEM code page into a pipe; our own programs write UTF-8.
std::string output_as_utf8(const std::string& bytes) {
    if (bytes.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                               static_cast<int>(bytes.size()), nullptr, 0) > 0)
        return bytes;
    int n = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return bytes;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return wide_to_utf8(wide.data(), n);
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset(HANDLE v = nullptr) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        h = v;
    }
    explicit operator bool() const { return h != nullptr && h != INVALID_HANDLE_VALUE; }
};

// The handles a child may inherit, named one by one: without such a list a child takes every
// inheritable handle of ours (sockets, files, other runs' pipes), and a pipe it holds stays open past
// its reader's child. Where the system refuses the list, the mutex below still keeps our own runs
// from handing pipes to each other.
class InheritList {
public:
    explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0 || handles_.empty()) return;
        buffer_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(list);
            return;
        }
        list_ = list;
    }
    ~InheritList() {
        if (list_) ::DeleteProcThreadAttributeList(list_);
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;  // the list points into this
    std::vector<char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Inheritable handles exist only while one child is being created, so concurrent runs never hand
// their pipes to each other's children (which would keep a pipe open past its child's end).
std::mutex& creation_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

ProcessResult run_process(const fs::path& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit) {
    ProcessResult result;
    const auto deadline = Clock::now() + limit;
    const fs::path resolved = resolve_program(program);
    std::wstring line;
    try {
        line = command_line(resolved, args);
    } catch (const ProcessError& e) {
        result.error = e.what();
        return result;
    }
    Handle read_end, write_end, null_in, job;
    PROCESS_INFORMATION pi{};
    {
        std::lock_guard<std::mutex> lock(creation_mutex());
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE r = nullptr, w = nullptr;
        if (!::CreatePipe(&r, &w, &inherit, 0)) {
            result.error = start_error(program, ::GetLastError());
            return result;
        }
        read_end.reset(r);
        write_end.reset(w);
        ::SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
        null_in.reset(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr));
        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = null_in ? null_in.h : nullptr;
        si.StartupInfo.hStdOutput = write_end.h;
        si.StartupInfo.hStdError = write_end.h;
        std::vector<HANDLE> inherited{write_end.h};
        if (null_in) inherited.push_back(null_in.h);
        const InheritList only(std::move(inherited));
        si.lpAttributeList = only.get();
        DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
        if (si.lpAttributeList != nullptr)
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        else
            si.StartupInfo.cb = sizeof si.StartupInfo;
        const BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                         nullptr, &si.StartupInfo, &pi);
        const DWORD err = ::GetLastError();
        write_end.reset();
        null_in.reset();
        if (!ok) {
            result.error = start_error(program, err);
            return result;
        }
    }
    Handle process(pi.hProcess), thread(pi.hThread);
    job.reset(::CreateJobObjectW(nullptr, nullptr));
    if (job && !::AssignProcessToJobObject(job.h, process.h)) job.reset();
    ::ResumeThread(thread.h);
    result.started = true;

    std::string raw;
    bool ended = false;
    auto grace_end = Clock::time_point::max();
    char buffer[4096];
    for (;;) {
        if (!ended && ::WaitForSingleObject(process.h, 0) == WAIT_OBJECT_0) {
            ended = true;
            grace_end = Clock::now() + std::chrono::milliseconds(500);
        }
        const auto now = Clock::now();
        if (now >= deadline || now >= grace_end) break;  // also when the child never stops writing
        DWORD available = 0;
        if (!::PeekNamedPipe(read_end.h, nullptr, 0, nullptr, &available, nullptr))
            break;  // every writer closed
        if (available > 0) {
            DWORD n = 0;
            if (!::ReadFile(read_end.h, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr))
                break;
            raw.append(buffer, std::min<std::size_t>(n, kMaxCapturedOutput - raw.size()));
            continue;
        }
        if (ended) {
            ::Sleep(5);
        } else {
            ::WaitForSingleObject(process.h, 10);
        }
    }
    if (!ended) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        ended = ::WaitForSingleObject(process.h, left > 0 ? static_cast<DWORD>(left) : 0) == WAIT_OBJECT_0;
    }
    if (ended) {
        DWORD code = 0;
        ::GetExitCodeProcess(process.h, &code);
        result.exit_code = static_cast<int>(code);
    } else {
        if (job) ::TerminateJobObject(job.h, 1);
        ::TerminateProcess(process.h, 1);
        ::WaitForSingleObject(process.h, 2000);
        result.timed_out = true;
        result.error = detail::timeout_message(program, limit);
    }
    if (raw.size() == kMaxCapturedOutput)
        drop_cut_off_utf8_tail(raw);  // a character the cut split goes whole
    result.output = detail::normalise_line_ends(output_as_utf8(raw));
    return result;
}

ProcessId start_detached(const fs::path& program, const std::vector<std::string>& args,
                         const std::optional<fs::path>& working_dir) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const fs::path resolved = resolve_program(program);
    const std::wstring full_line = command_line(resolved, args);
    std::wstring line = full_line;
    const wchar_t* dir = working_dir ? working_dir->c_str() : nullptr;
    // CREATE_NO_WINDOW rather than DETACHED_PROCESS: a console program (cmd.exe running a batch file)
    // then still has a console, hidden, which commands such as "timeout" need. Breaking away from our
    // job keeps the program alive when a job of ours is closed; where the job forbids it, start inside.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                               flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, dir, &si, &pi);
    if (!ok && ::GetLastError() == ERROR_ACCESS_DENIED) {
        line = full_line;
        ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, dir, &si, &pi);
    }
    if (!ok) throw ProcessError(start_error(program, ::GetLastError()));
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return static_cast<ProcessId>(pi.dwProcessId);
}

bool process_exists(ProcessId id) {
    if (id <= 0) return false;
    HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;  // exists, but not ours to open
    const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return running;
}

ProcessId current_process_id() { return static_cast<ProcessId>(::GetCurrentProcessId()); }

}  // namespace talmirone::platform
