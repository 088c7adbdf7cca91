// The trigger edit on disk: backup with the file's times, the rewrite, the failure paths that put
// the backup back, and a running softphone (a stand-in program named microsip.exe) being stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "softphone/softphone_configuration.h"
#include "softphone/softphone_locations.h"
#include "softphone/softphone_process.h"
#include "platform/paths.h"
#include "support/eventually.h"
#include "support/file_size_limit.h"
#include "support/pid_namespace.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
namespace sp = talmirone::softphone;
namespace pf = talmirone::platform;
using namespace std::chrono_literals;
using talmirone::test::eventually;
using talmirone::test::FileSizeLimit;
using talmirone::test::read_file_bytes;
using talmirone::test::ScratchDir;
using talmirone::test::write_file_bytes;

namespace {

const std::string kOriginal = "[Settings]\r\nvolume=5\r\n[Account]\r\n";
const std::string kLauncher = R"(C:\Program Files\Talmirone\Talmirone_Command.exe)";
const std::string kEdited =
    "[Settings]\r\nvolume=5\r\n"
    R"(cmdCallStart="C:\Program Files\Talmirone\Talmirone_Command.exe" /callstart)"
    "\n"
    R"(cmdCallEnd="C:\Program Files\Talmirone\Talmirone_Command.exe" /callend)"
    "\n[Account]\r\n";

struct Recorder {
    std::vector<std::string> lines;
    std::vector<std::chrono::milliseconds> waits;
    sp::ConfigureContext context() {
        return {[this](const std::string& l) { lines.push_back(l); },
                [this](std::chrono::milliseconds d) { waits.push_back(d); }};
    }
};

struct IniFixture {
    ScratchDir dir{"softphone_configuration"};
    fs::path ini = dir / "MicroSIP" / "microsip.ini";
    fs::path backup = sp::backup_path(ini);
    fs::file_time_type old_time;
    IniFixture() {
        write_file_bytes(ini, kOriginal);
        old_time = fs::last_write_time(ini) - std::chrono::hours(24 * 400);
        fs::last_write_time(ini, old_time);
    }
};

}  // namespace

TEST(SoftphoneConfiguration, BacksUpWithTheFilesTimesAndWritesTheTriggers) {
    IniFixture f;
    Recorder r;
    const sp::ConfigureOutcome out = sp::configure_settings_file(f.ini, kLauncher, r.context());
    EXPECT_TRUE(out.written);
    EXPECT_FALSE(out.was_running);
    EXPECT_EQ(read_file_bytes(f.ini), kEdited);
    EXPECT_EQ(read_file_bytes(f.backup), kOriginal);
    EXPECT_EQ(fs::last_write_time(f.backup), f.old_time);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"   💾 Backup erstellt: microsip.ini.backup_talmirone",
                                                 "   ✅ microsip.ini erfolgreich aktualisiert"}));
    EXPECT_TRUE(r.waits.empty());

    // A later installation (from another folder) keeps the backup of the file as it was before.
    const std::string other = R"(D:\Neu\Talmirone_Command.exe)";
    EXPECT_TRUE(sp::configure_settings_file(f.ini, other, r.context()).written)
        << ::testing::PrintToString(r.lines);
    EXPECT_EQ(r.lines.back(), "   ✅ microsip.ini erfolgreich aktualisiert");
    EXPECT_EQ(r.lines[r.lines.size() - 2], "   💾 Backup bleibt erhalten: microsip.ini.backup_talmirone");
    EXPECT_EQ(read_file_bytes(f.backup), kOriginal);
    EXPECT_NE(read_file_bytes(f.ini).find(other), std::string::npos);
}

TEST(SoftphoneConfiguration, FailedBackupLeavesTheFileAlone) {
    IniFixture f;
    fs::create_directories(f.backup / "in-the-way");
    Recorder r;
    EXPECT_FALSE(sp::configure_settings_file(f.ini, kLauncher, r.context()).written);
    EXPECT_EQ(read_file_bytes(f.ini), kOriginal);
    EXPECT_EQ(fs::last_write_time(f.ini), f.old_time);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].rfind("   ⚠️ Backup-Erstellung fehlgeschlagen: ", 0), 0u) << r.lines[0];
}

TEST(SoftphoneConfiguration, PathBeyondOneByteIsRefusedBeforeAnythingIsWritten) {
    IniFixture f;
    Recorder r;
    ::testing::internal::CaptureStdout();
    const bool written =
        sp::configure_settings_file(f.ini, "C:\\Pr\xe2\x82\xac\\Talmirone_Command.exe", r.context()).written;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(written);
    EXPECT_EQ(read_file_bytes(f.ini), kOriginal);
    EXPECT_FALSE(fs::exists(f.backup));
    EXPECT_NE(out.find("Fehler bei MicroSIP-Konfiguration: "), std::string::npos) << out;
    EXPECT_NE(out.find("TriggerPathError"), std::string::npos) << out;  // the trace line
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_NE(r.lines[0].find("U+20AC"), std::string::npos) << r.lines[0];  // the reason, for the user
}

TEST(SoftphoneConfiguration, FailedWriteLeavesTheFileAsItWas) {
    if (!FileSizeLimit::kAvailable) GTEST_SKIP() << "no file size limit on this OS";
    IniFixture f;
    Recorder r;
    sp::ConfigureOutcome out;
    {
        // The backup (same size) still fits; the longer edited file does not.
        FileSizeLimit limit(kOriginal.size());
        out = sp::configure_settings_file(f.ini, kLauncher, r.context());
    }
    EXPECT_FALSE(out.written);
    EXPECT_EQ(read_file_bytes(f.ini), kOriginal);
    ASSERT_EQ(r.lines.size(), 3u) << ::testing::PrintToString(r.lines);
    EXPECT_EQ(r.lines[1].rfind("   ❌ Fehler beim Schreiben: ", 0), 0u) << r.lines[1];
    EXPECT_EQ(r.lines[2], "   ℹ️ microsip.ini ist unverändert");
    EXPECT_TRUE(fs::directory_iterator(f.ini.parent_path()) != fs::directory_iterator());
    for (const auto& entry : fs::directory_iterator(f.ini.parent_path()))  // no temporary file left
        EXPECT_TRUE(entry.path() == f.ini || entry.path() == f.backup) << entry.path();
}

TEST(SoftphoneConfiguration, RunningSoftphoneIsStoppedBeforeTheEditAndCanBeStartedAgain) {
    if (!talmirone::test::in_own_pid_namespace()) GTEST_SKIP() << "needs a PID namespace of its own";
    IniFixture f;
    const fs::path exe = f.ini.parent_path() / sp::kImageName;
    fs::copy_file(talmirone::test::env_or("TALMIRONE_BUILD_DIR", ".") + "/tests/softphone_stand_in", exe);
    const fs::path record = exe.parent_path() / "stand_in_started.txt";
    const std::string folder = pf::path_to_utf8(exe.parent_path()) + "\n";
    sp::start(exe);
    ASSERT_TRUE(eventually([&] { return read_file_bytes(record) == folder; }));  // started in its folder
    ASSERT_TRUE(sp::is_running());

    Recorder r;
    const sp::ConfigureOutcome out = sp::configure_settings_file(f.ini, kLauncher, r.context());
    EXPECT_TRUE(out.was_running);
    EXPECT_TRUE(out.written);
    EXPECT_TRUE(eventually([] { return !sp::is_running(); }));
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "   ⏳ Warte bis MicroSIP vollständig beendet ist...");
    EXPECT_EQ(r.waits, std::vector<std::chrono::milliseconds>{3000ms});

    sp::start(exe);
    EXPECT_TRUE(eventually([&] { return read_file_bytes(record) == folder + folder; }))
        << read_file_bytes(record);
    EXPECT_TRUE(sp::is_running());
    sp::stop();
}
