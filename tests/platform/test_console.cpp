// A process without standard output sends its printed lines to the log file.
#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/console.h"
#include "support/scratch_dir.h"

#ifdef _WIN32
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace talmirone::platform {
namespace {

// The child's side: started without standard output and error, it routes them to `file` and
// prints through them. Its exit status tells what went wrong (0: nothing).
int print_without_streams(const std::filesystem::path& file) {
    capture_standard_stream_state();
    // A file opened now must not take the place of the missing streams.
    std::FILE* other = std::fopen((file.string() + ".other").c_str(), "w");
    int status = 10;
    if (!has_standard_output() && !has_standard_error() && log::route_missing_standard_streams(file) &&
        has_standard_output() && has_standard_error()) {
        print_line("Konfiguration gespeichert: x");
        print_error_line("Fehler\nZeile 2");
        std::fputs("fremde Warnung\n", stderr);  // text of other code gets CR LF as well
        std::fputs("ohne Zeilenende", stdout);
        status = other != nullptr && ::fileno(other) > 2 ? 0 : 11;
    }
    finish_standard_streams();  // what start-up does before std::_Exit
    return status;
}

#ifdef _WIN32
// Windows has no fork: the test program starts itself again without standard handles, and this
// runs before main in that second process.
constexpr const char* kChildVariable = "TALMIRONE_CONSOLE_CHILD";
const bool console_child = [] {
    if (auto file = test::get_env(kChildVariable)) std::_Exit(print_without_streams(utf8_to_path(*file)));
    return false;
}();

int run_without_streams(const std::filesystem::path& file) {
    test::ChildProcess child(executable_path(), {},
                             {.env = {{kChildVariable, path_to_utf8(file)}}, .close_stdio = true});
    return child.wait(std::chrono::seconds(30)) ? child.exit_code() : -1;
}
#else
int run_without_streams(const std::filesystem::path& file) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        std::_Exit(print_without_streams(file));
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
#endif

TEST(Console, MissingStreamsAreOpenedOnTheLogFile) {
    test::ScratchDir dir("console");
    const auto file = dir / "nadrelo.log";
    test::write_file_bytes(file, "vorher\r\n");
    EXPECT_EQ(run_without_streams(file), 0);
    EXPECT_EQ(
        test::read_file_bytes(file),
        "vorher\r\nKonfiguration gespeichert: x\r\nFehler\r\nZeile 2\r\nfremde Warnung\r\nohne Zeilenende");

    // With streams present nothing changes.
    EXPECT_TRUE(has_standard_output());
    EXPECT_FALSE(redirect_missing_standard_streams(dir / "unused.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "unused.log"));
}

}  // namespace
}  // namespace talmirone::platform
