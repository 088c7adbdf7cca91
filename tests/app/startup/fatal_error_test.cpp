// The fatal-error path: status 1, the report in the log file (or the emergency log), the message box.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "app/startup/fatal_error.h"
#include "app/ui/dialogs.h"
#include "support/scratch_dir.h"

namespace talmirone::startup {
namespace {

class FatalErrorTest : public ::testing::Test {
protected:
    void SetUp() override { ui::Dialogs::script(); }
    void TearDown() override {
        ui::Dialogs::stop_scripting();
        ui::Dialogs::clear_shown();
    }
    test::ScratchDir dir{"fatal_error"};
};

const std::string kRule(70, '=');

TEST_F(FatalErrorTest, EscapingErrorIsLoggedShownAndGivesStatusOne) {
    const auto log_file = dir / "temp_audio/nadrelo.log";
    test::write_file_bytes(log_file, "vorher\r\n");
    int status = run_guarded([]() -> int { throw std::runtime_error("Fenster kaputt"); }, log_file);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(test::read_file_bytes(log_file), "vorher\r\n\r\n" + kRule +
                                                   "\r\nFATAL ERROR in main():\r\nFenster kaputt\r\n" +
                                                   "Fehlertyp: std::runtime_error\r\n\r\n" + kRule + "\r\n");
    ASSERT_EQ(ui::Dialogs::shown().size(), 1u);
    const ui::ShownDialog& box = ui::Dialogs::shown().front();
    EXPECT_EQ(box.kind, ui::DialogKind::Critical);
    EXPECT_EQ(box.title, "Talmirone - Kritischer Fehler");
    EXPECT_EQ(box.text,
              QString::fromStdString("Die Anwendung konnte nicht gestartet werden:\n\nFenster kaputt\n\n"
                                     "Details wurden ins Logfile geschrieben:\n" +
                                     log_file.string()));
}

TEST_F(FatalErrorTest, UnwritableLogFileFallsBackToTheEmergencyLog) {
    const auto temp = dir / "systemp";
    std::filesystem::create_directories(temp);
    ::setenv("TMP", temp.c_str(), 1);
    const auto log_file = dir / "not_a_file";
    std::filesystem::create_directories(log_file);  // a folder cannot be appended to
    EXPECT_EQ(run_guarded([]() -> int { throw 42; }, log_file), 1);
    ::unsetenv("TMP");
    EXPECT_EQ(
        test::read_file_bytes(temp / "talmirone_emergency.log"),
        "\r\n" + kRule + "\r\nFATAL ERROR in main():\r\nunbekannter Fehler\r\n\r\n\r\n" + kRule + "\r\n");
    EXPECT_EQ(ui::Dialogs::shown().size(), 1u);
}

TEST_F(FatalErrorTest, NormalReturnPassesTheStatusThrough) {
    EXPECT_EQ(run_guarded([] { return 0; }, dir / "log"), 0);
    EXPECT_TRUE(ui::Dialogs::shown().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "log"));
}

}  // namespace
}  // namespace talmirone::startup
