// Child processes with captured output, detached starts, and programs found and stopped by image
// name, all with real processes: the probe program beside the tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/ascii.h"
#include "base/utf8.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/running_programs.h"
#include "support/scratch_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace talmirone::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path probe() { return executable_dir() / executable_image_name("process_probe"); }

// Polls until the condition holds or the limit passes; the last answer.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

ProcessId pid_in(const std::string& output) {
    const auto at = output.find("pid ");
    return at == std::string::npos ? 0 : std::stoll(output.substr(at + 4));
}

TEST(WindowsCommandLine, QuotesByTheArgvRules) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"C:\\dir\\file", "C:\\dir\\file"},  // backslashes alone are literal
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},                          // backslash before a quote doubled, plus one
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // trailing backslash before the closing quote
        {"IMAGENAME eq microsip.exe", "\"IMAGENAME eq microsip.exe\""},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_windows_argument(arg), quoted) << arg;
    EXPECT_EQ(windows_command_line("tasklist", {"/FI", "IMAGENAME eq x.exe"}),
              "tasklist /FI \"IMAGENAME eq x.exe\"");
}

TEST(WindowsCommandLine, CmdGetsItsCommandInOnePairOfQuotes) {
    const std::string bat = "C:\\Program Files (x86)\\Talmirone\\cleanup.bat";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"cmd.exe", "/c", bat}, "cmd.exe /s /c \"\"" + bat + "\"\""},
        {{"C:\\windows\\system32\\CMD.EXE", "/d", "/C", "C:\\x\\a.bat", "a&b", "plain", ""},
         "C:\\windows\\system32\\CMD.EXE /d /s /C \"C:\\x\\a.bat \"a&b\" plain \"\"\""},
        {{"cmd", "/k", "echo"}, "cmd /s /k \"echo\""},
        {{"cmd.exe", "/q"}, "cmd.exe /q"},
        // Not cmd: the argv rules throughout.
        {{"notcmd.exe", "/c", bat}, "notcmd.exe /c \"" + bat + "\""},
    };
    for (const auto& [words, line] : cases) {
        const std::vector<std::string> args(words.begin() + 1, words.end());
        EXPECT_EQ(windows_command_line(words.front(), args), line) << line;
    }
    EXPECT_THROW(windows_command_line("cmd.exe", {"/c", "say \"hi\""}), ProcessError);
}

TEST(CapturedOutput, CutNeverLeavesHalfACharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc"},
        {"ab\xc3", "ab"},
        {"ab\xc3\xa4", "ab\xc3\xa4"},
        {"a\xe2\x98", "a"},
        {"a\xe2\x98\x8e", "a\xe2\x98\x8e"},
        {"\xf0\x9f\x8e", ""},
        {"x\xf0\x9f\x8e\xa4", "x\xf0\x9f\x8e\xa4"},
        {"\x80\x80", "\x80\x80"},  // not UTF-8 at all (a code page): left as it is
    };
    for (auto [text, expected] : cases) {
        drop_cut_off_utf8_tail(text);
        EXPECT_EQ(text, expected);
    }
}

TEST(RunProcess, CapturesBothStreamsAndTheExitStatus) {
    for (int code : {0, 3, 42}) {
        const ProcessResult r =
            run_process(probe(), {"streams", "out\r\nline\n", "err", std::to_string(code)});
        ASSERT_TRUE(r.finished()) << r.error;
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, code);
        EXPECT_EQ(r.output, "out\nline\nerr");
        EXPECT_TRUE(r.error.empty());
    }
}

TEST(RunProcess, ArgumentsReachTheChildUnchanged) {
    const std::vector<std::string> args = {
        "two words",
        "",
        "say \"hi\"",
        "back\\slash",
        "trail\\",
        "quote after \\\\\"",
        "C:\\Program Files\\",
        "J\xc3\xbcrgen \xe2\x98\x8e",
        "%PATH% & | < > ^ $HOME `x` ;",
        "tab\tin",
        "'single'",
        "-",
        "/FI",
    };
    std::vector<std::string> call = {"args"};
    call.insert(call.end(), args.begin(), args.end());
    const ProcessResult r = run_process(probe(), call);
    ASSERT_TRUE(r.finished()) << r.error;
    std::string expected;
    for (const auto& a : args) expected += std::to_string(a.size()) + ":" + a + "\n";
    EXPECT_EQ(r.output, expected);
}

TEST(RunProcess, LargeOutputIsReadWhileTheChildWrites) {
    const ProcessResult r = run_process(probe(), {"bulk", "1000050"});
    ASSERT_TRUE(r.finished()) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output.size(), 1000050u);
}

TEST(RunProcess, ChildPastTheLimitIsKilledAndReported) {
    const ProcessResult r = run_process(probe(), {"sleep", "60000"}, 400ms);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.finished());
    EXPECT_FALSE(r.error.empty());
    const ProcessId child = pid_in(r.output);  // written before it slept
    ASSERT_GT(child, 0) << r.output;
    EXPECT_TRUE(eventually([&] { return !process_exists(child); }));
}

TEST(RunProcess, ChildThatNeverStopsWritingIsStoppedAtTheLimit) {
    const ProcessResult r = run_process(probe(), {"bulk", "1000000000000000"}, 300ms);
    EXPECT_TRUE(r.timed_out);
    EXPECT_LE(r.output.size(), kMaxCapturedOutput);
}

#ifndef _WIN32
TEST(RunProcess, DescendantHoldingTheOutputDoesNotHoldTheCall) {
    // The shell ends at once; the background sleep keeps the output pipe open well past the limit.
    const ProcessResult r = run_process("sh", {"-c", "sleep 20 & echo pid $!; exit 7"}, 3s);
    EXPECT_TRUE(r.finished()) << r.error;
    EXPECT_EQ(r.exit_code, 7);
    const ProcessId sleeper = pid_in(r.output);
    ASSERT_GT(sleeper, 0) << r.output;
    EXPECT_TRUE(process_exists(sleeper));
    run_process("kill", {std::to_string(sleeper)});
}
#endif

#ifndef _WIN32
// Fork handlers of libraries (thread pools) are not safe in a child of a threaded process: none may
// run in our children, the middle one of a detached start included.
int g_fork_handler_pipe = -1;
std::atomic<int> g_prepare_calls{0};

TEST(RunProcess, ChildrenRunNoForkHandlers) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    static bool registered = false;
    if (!registered) {
        registered = true;
        ::pthread_atfork([] { ++g_prepare_calls; }, nullptr,
                         [] {
                             if (g_fork_handler_pipe >= 0) (void)!::write(g_fork_handler_pipe, "c", 1);
                         });
    }
    g_fork_handler_pipe = fds[1];
    g_prepare_calls = 0;
    const ProcessResult r = run_process(probe(), {"streams", "x", "", "0"});
    const ProcessId id = start_detached(probe(), {"sleep", "10"});
    g_fork_handler_pipe = -1;
    EXPECT_TRUE(r.finished()) << r.error;
    char buffer[16];
    EXPECT_LT(::read(fds[0], buffer, sizeof buffer), 1);
    EXPECT_EQ(g_prepare_calls, 0);
    ::close(fds[0]);
    ::close(fds[1]);
    ::kill(static_cast<pid_t>(id), SIGKILL);
}

// A caller whose standard descriptors are closed (a program started without them) gets its pipes
// numbered 0 to 2: the child must still report a failed start and deliver its output.
TEST(RunProcess, WorksWhenTheCallersStandardDescriptorsAreClosed) {
    std::fflush(stdout);
    std::fflush(stderr);
    int saved[3];
    for (int fd = 0; fd < 3; ++fd) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    for (int fd = 0; fd < 3; ++fd) ::close(fd);
    const ProcessResult missing = run_process(executable_dir() / "no-such-program-here", {});
    const ProcessResult echo = run_process(probe(), {"streams", "out", "err", "5"});
    for (int fd = 0; fd < 3; ++fd) {
        ::dup2(saved[fd], fd);
        ::close(saved[fd]);
    }
    EXPECT_FALSE(missing.started) << missing.output;
    EXPECT_TRUE(echo.finished()) << echo.error;
    EXPECT_EQ(echo.exit_code, 5);
    EXPECT_EQ(echo.output, "outerr");
}

TEST(RunProcess, BareNamesAreSearchedOnPath) {
    test::ScratchDir dir("path-search");
    // A folder on PATH holding a file of that name that may not run comes first: the search goes on
    // to the real program, as the shell's would.
    fs::create_directories(dir / "first");
    test::write_file_bytes(dir / "first" / "process_probe", "not a program");
    fs::copy_file(probe(), dir / "second-probe");
    fs::create_directories(dir / "second");
    fs::copy_file(probe(), dir / "second" / "process_probe");
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH",
             (path_to_utf8(dir / "missing") + ":" + path_to_utf8(dir / "first") + ":" +
              path_to_utf8(dir / "second"))
                 .c_str(),
             1);
    const ProcessResult found = run_process("process_probe", {"streams", "found", "", "0"});
    const ProcessResult absent = run_process("no-such-program-here", {});
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_TRUE(found.finished()) << found.error;
    EXPECT_EQ(found.output, "found");
    EXPECT_FALSE(absent.started);
    EXPECT_NE(absent.error.find("no-such-program-here"), std::string::npos) << absent.error;
}
#endif

TEST(RunProcess, MissingProgramIsAnErrorNotAnExitStatus) {
    const ProcessResult r = run_process(executable_dir() / "no-such-program-here", {});
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.finished());
    EXPECT_NE(r.error.find("no-such-program-here"), std::string::npos) << r.error;
}

TEST(StartDetached, ProgramOutlivesItsStarterAndRunsInItsFolder) {
    test::ScratchDir dir("detached");
    // The probe starts a second probe detached and ends at once; the second one writes the marker
    // later, in the folder the first one was given.
    const fs::path work = dir / "w\xc3\xa4rk dir";
    fs::create_directories(work);
    const ProcessId starter = start_detached(probe(), {"detach", "marker.txt", "300"}, work);
    EXPECT_GT(starter, 0);
    const fs::path marker = work / "marker.txt";
    ASSERT_TRUE(eventually([&] { return fs::exists(marker) && fs::file_size(marker) > 0; })) << marker;
    EXPECT_TRUE(eventually([&] { return !process_exists(starter); }));
    std::ifstream in(marker);
    ProcessId writer = 0;
    in >> writer;
    EXPECT_GT(writer, 0);
    EXPECT_NE(writer, starter);
}

#ifdef _WIN32
// The uninstaller's clean-up: cmd.exe /c with a batch file in a folder whose name holds blanks and
// parentheses (which make cmd drop plain quotes), run in its own folder.
TEST(StartDetached, BatchFileThroughCmdInAFolderLikeProgramFilesX86) {
    test::ScratchDir dir("batch");
    const fs::path folder = dir / "Program Files (x86)" / "Talmirone & Co";
    fs::create_directories(folder);
    const fs::path script = folder / "cleanup.bat";
    test::write_file_bytes(script, "@echo off\r\necho fertig> marker.txt\r\n");
    start_detached("cmd.exe", {"/c", path_to_utf8(script)}, folder);
    const fs::path marker = folder / "marker.txt";
    ASSERT_TRUE(eventually([&] { return test::read_file_bytes(marker).starts_with("fertig"); })) << marker;

    // Captured runs take the same form.
    const fs::path echo = folder / "echo args.bat";
    test::write_file_bytes(echo, "@echo off\r\necho [%~1] [%~2]\r\n");
    const ProcessResult r = run_process("cmd.exe", {"/c", path_to_utf8(echo), "a b", "c;d"});
    ASSERT_TRUE(r.finished()) << r.error;
    EXPECT_EQ(r.output, "[a b] [c;d]\n");
    EXPECT_FALSE(run_process("cmd.exe", {"/c", "x", "a\"b"}).started);
}

// A captured child inherits its own pipe and input only: an inheritable handle of ours elsewhere
// (here a pipe's write end) must not stay open in it.
TEST(RunProcess, ChildInheritsNoOtherHandle) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
    std::thread run([] { run_process(probe(), {"sleep", "1500"}); });
    std::this_thread::sleep_for(500ms);  // the child is up
    ::CloseHandle(write_end);
    DWORD available = 0;
    const BOOL writer_left = ::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr);
    EXPECT_FALSE(writer_left) << "the child holds our pipe";
    run.join();
    ::CloseHandle(read_end);
}

// A bare tool name is the system's tool, not a program of that name in the current folder.
TEST(RunProcess, BareToolNameIsNotTakenFromTheCurrentFolder) {
    test::ScratchDir dir("planted");
    fs::copy_file(probe(), dir / "hostname.exe");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const ProcessResult r = run_process("hostname", {"streams", "planted", "", "0"});
    fs::current_path(before);
    ASSERT_TRUE(r.finished()) << r.error;
    EXPECT_EQ(r.output.find("planted"), std::string::npos) << r.output;
}
#endif

TEST(StartDetached, FailureToStartReachesTheCaller) {
    EXPECT_THROW(start_detached(executable_dir() / "no-such-program-here", {}), ProcessError);
    EXPECT_THROW(start_detached(probe(), {"sleep", "10"}, executable_dir() / "no-such-folder"), ProcessError);
}

TEST(RunningPrograms, ListingTestIsCaseBlindContainment) {
    struct Case {
        const char* listing;
        const char* name;
        bool expected;
    };
    const Case cases[] = {
        {"Abbildname   PID\n========\nMicroSIP.exe   4242 Console", "microsip.exe", true},
        {"INFO: No tasks are running which match the specified criteria.", "microsip.exe", false},
        {"Talmirone_Command.exe   17 Console", "Talmirone.exe", false},
        {"talmirone.exe 17", "TALMIRONE.EXE", true},
        {"anything", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::listing_mentions(c.listing, c.name), c.expected) << c.listing;
}

// Whether this system's process listing shows anything at all (some stand-in tools print nothing).
bool listing_works() {
#ifdef _WIN32
    const ProcessResult r = run_process("tasklist", {});
    return r.finished() && !r.output.empty();
#else
    return true;
#endif
}

TEST(RunningPrograms, HelperIsFoundByImageNameAndStopped) {
    test::ScratchDir dir("images");
    const std::string base = "tprobe" + std::to_string(current_process_id() % 100000);
    const std::string name = executable_image_name(base);
    const std::string sibling = executable_image_name(base + "_cmd");
    fs::copy_file(probe(), dir / name);
    fs::copy_file(probe(), dir / sibling);

    ASSERT_TRUE(query_running(name).ok()) << query_running(name).error;
    EXPECT_FALSE(query_running(name).running);
    const ProcessId other = start_detached(dir / sibling, {"sleep", "60000"});
    ASSERT_TRUE(eventually([&] { return process_exists(other); }));
    // A program whose name only begins like ours does not count.
    EXPECT_FALSE(query_running(name, ListScope::all).running);

    const ProcessId id = start_detached(dir / name, {"sleep", "60000"});
    ASSERT_TRUE(eventually([&] { return process_exists(id); }));
    if (listing_works()) {
        EXPECT_TRUE(eventually([&] { return query_running(name).running; }));
        EXPECT_TRUE(query_running(name, ListScope::all).running);
        EXPECT_TRUE(query_running(ascii_lower(name)).running);
    } else {
        std::printf("note: tasklist lists nothing here; only stopping is checked\n");
    }

    const ProcessResult stop = stop_all(name);
    ASSERT_TRUE(stop.finished()) << stop.error;
    EXPECT_EQ(stop.exit_code, 0) << stop.output;
    EXPECT_TRUE(eventually([&] { return !process_exists(id); }));
    EXPECT_TRUE(process_exists(other));
    EXPECT_FALSE(query_running(name).running);

    // Nothing left of that name: the tool says so through its status, not through an error.
    const ProcessResult again = stop_all(name);
    EXPECT_TRUE(again.finished()) << again.error;
    EXPECT_NE(again.exit_code, 0);

    stop_all(sibling);
    EXPECT_TRUE(eventually([&] { return !process_exists(other); }));
}

}  // namespace
}  // namespace talmirone::platform
