#pragma once
// Starting other programs: a child whose output is captured and which is killed after a time limit
// (the system's command-line tools), and a program started detached that outlives us (the softphone,
// the main program, the clean-up script). Programs get their arguments as a vector, never through a
// shell; on Windows the vector is quoted into one command line by windows_command_line (the argv
// rules, and cmd.exe's own for the command after its /c), and no console window opens. A bare
// program name is searched on PATH; on Windows a bare name the system folder holds ("tasklist",
// "taskkill", "cmd.exe") is always that folder's tool, never one in our folder or the current one.
// Texts are UTF-8. Any thread; calls do not share state.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace talmirone::platform {

using ProcessId = std::int64_t;

// A program could not be started (not found, not executable, bad working folder).
class ProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::chrono::milliseconds kDefaultProcessTimeout{5000};
// Output beyond this many bytes is read and dropped, so a runaway child cannot fill our memory.
inline constexpr std::size_t kMaxCapturedOutput = 8u << 20;

struct ProcessResult {
    bool started = false;    // the program ran at all
    bool timed_out = false;  // it was still running at the limit and was killed with its children
    int exit_code = -1;      // its exit status once it ended by itself; 128 + signal when a signal ended it
    std::string output;      // standard output and standard error as one text, line ends as "\n",
                             // at most kMaxCapturedOutput bytes of it
    std::string error;       // why it did not start or did not finish; empty otherwise
    // Started and ended by itself within the limit, whatever its exit status.
    bool finished() const { return started && !timed_out; }
};

// Runs program (a path, or a bare name searched on PATH) with args and waits until it ends or the
// limit passes. Standard input is empty; output is read as it comes, so a chatty child never blocks.
// A child that ends but leaves a descendant holding its output is not waited for beyond a short grace.
// Never throws for the child's own failures: they are reported in the result.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit = kDefaultProcessTimeout);

// Starts program with args in working_dir (our own current folder when absent) without waiting and
// without a console window. The program is not our child in any way that matters: it keeps running
// when we end and leaves no zombie. Returns its process id. Throws ProcessError when it cannot start.
ProcessId start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::optional<std::filesystem::path>& working_dir = std::nullopt);

// Whether a process with this id exists and has not ended (an ended, unreaped POSIX process counts
// as ended).
bool process_exists(ProcessId id);

// The id of this process.
ProcessId current_process_id();

// One argument quoted for a Windows command line so that CommandLineToArgvW and the C runtime
// give it back unchanged: left bare when it holds no blank, tab, newline or quote and is not empty;
// otherwise in quotes, with backslashes doubled where they precede a quote or the closing quote.
std::string quote_windows_argument(const std::string& arg);
// The whole command line: program, then every argument, each quoted, separated by one blank.
// cmd.exe (program's file name "cmd" or "cmd.exe", any case) reads the command after its /c or /k
// by its own rules, not by the argv rules: its arguments are written as "/s /c" and then one pair of
// quotes around them, each argument in quotes where it holds a blank or a character cmd treats
// specially. So ("cmd.exe", {"/c", "C:\\Program Files (x86)\\T\\cleanup.bat"}) runs that batch file.
// A quote inside such an argument cannot be passed through cmd: ProcessError. cmd still expands
// %NAME% of a defined variable inside the command.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

namespace detail {
// Output as the caller sees it: CR LF (and lone CR before LF) become LF.
std::string normalise_line_ends(std::string text);
// "Zeitlimit von N ms überschritten ..." for the result's error.
std::string timeout_message(const std::filesystem::path& program, std::chrono::milliseconds limit);
}  // namespace detail

}  // namespace talmirone::platform
