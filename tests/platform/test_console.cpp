// A process without standard output sends its printed lines to the log file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log.h"
#include "core/print.h"
#include "platform/console.h"
#include "support/scratch_dir.h"

namespace talmirone::platform {
namespace {

TEST(Console, MissingStreamsAreOpenedOnTheLogFile) {
    test::ScratchDir dir("console");
    const auto file = dir / "nadrelo.log";
    test::write_file_bytes(file, "vorher\r\n");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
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
        std::_Exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::read_file_bytes(file), "vorher\r\nKonfiguration gespeichert: x\r\nFehler\r\nZeile 2\r\nfremde Warnung\r\nohne Zeilenende");

    // With streams present nothing changes.
    EXPECT_TRUE(has_standard_output());
    EXPECT_FALSE(redirect_missing_standard_streams(dir / "unused.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "unused.log"));
}

}  // namespace
}  // namespace talmirone::platform
