// Where the settings file and the program are looked for, in a Windows-shaped scratch tree.
#include <gtest/gtest.h>

#include "softphone/softphone_locations.h"
#include "platform/paths.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
namespace sp = talmirone::softphone;
namespace pf = talmirone::platform;
using talmirone::test::ScopedEnv;
using talmirone::test::ScratchDir;
using talmirone::test::write_file_bytes;

namespace {

struct WindowsTree {
    ScratchDir root{"softphone_locations"};
    ScopedEnv env;
    WindowsTree() {
        for (const char* name : {"LOCALAPPDATA", "APPDATA", "ProgramFiles", "ProgramFiles(x86)"}) {
            fs::create_directories(root / name);
            env.set(name, pf::path_to_utf8(root / name));
        }
    }
    fs::path file(const char* base, const char* name) const { return root / base / "MicroSIP" / name; }
    fs::path put(const char* base, const char* name) const {
        write_file_bytes(file(base, name), "x");
        return file(base, name);
    }
};

}  // namespace

TEST(SoftphoneLocations, SettingsFileInTheInstallersOrder) {
    WindowsTree t;
    EXPECT_FALSE(sp::find_settings_file());
    const char* order[] = {"ProgramFiles(x86)", "ProgramFiles", "APPDATA", "LOCALAPPDATA"};
    for (const char* base : order) {  // each new file comes earlier in the order and wins
        const fs::path ini = t.put(base, "microsip.ini");
        EXPECT_EQ(sp::find_settings_file(), ini) << base;
    }
    // A folder of that name is no settings file.
    fs::remove(t.file("LOCALAPPDATA", "microsip.ini"));
    fs::create_directories(t.file("LOCALAPPDATA", "microsip.ini"));
    EXPECT_EQ(sp::find_settings_file(), t.file("APPDATA", "microsip.ini"));
    // The uninstaller cleans every one of them.
    EXPECT_EQ(sp::settings_candidates(),
              (std::vector<fs::path>{
                  t.file("LOCALAPPDATA", "microsip.ini"), t.file("APPDATA", "microsip.ini"),
                  t.file("ProgramFiles", "microsip.ini"), t.file("ProgramFiles(x86)", "microsip.ini")}));
}

TEST(SoftphoneLocations, ProgramInTheSharedOrderThenBesideTheSettingsFile) {
    WindowsTree t;
    const fs::path ini = t.put("APPDATA", "microsip.ini");
    EXPECT_FALSE(sp::find_program(ini));
    EXPECT_EQ(sp::program_folder(ini), ini.parent_path());  // nothing found: the settings file's folder
    EXPECT_FALSE(sp::program_folder(std::nullopt));

    const fs::path beside = t.put("APPDATA", "microsip.exe");
    EXPECT_EQ(sp::find_program(ini), beside);
    EXPECT_FALSE(sp::find_program(std::nullopt));
    for (const char* base : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
        const fs::path exe = t.put(base, "microsip.exe");
        EXPECT_EQ(sp::find_program(ini), exe) << base;
        EXPECT_EQ(sp::program_folder(ini), exe.parent_path());
    }
}

TEST(SoftphoneLocations, BackupBesideTheSettingsFile) {
    EXPECT_EQ(sp::backup_path(fs::path("dir") / "microsip.ini"),
              fs::path("dir") / "microsip.ini.backup_talmirone");
}
