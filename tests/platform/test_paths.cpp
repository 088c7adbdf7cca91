// Folder rules: the Windows variables win on every OS, POSIX defaults otherwise; run modes.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/paths.h"
#include "platform/shell_folders.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace talmirone::platform {
namespace {

namespace fs = std::filesystem;

using Env = test::ScopedEnv;

const char* kWindowsVars[] = {"LOCALAPPDATA", "APPDATA", "ProgramFiles", "ProgramFiles(x86)",
                              "USERPROFILE",  "TMP",     "TEMP"};

TEST(Paths, WindowsVariablesAreHonouredWhenSet) {
    Env env;
    env.set("LOCALAPPDATA", "/w/Local");
    env.set("APPDATA", "/w/Roaming");
    env.set("ProgramFiles", "/w/Programme");
    env.set("ProgramFiles(x86)", "/w/Programme (x86)");
    env.set("USERPROFILE", "/w/Users/J\xc3\xbcrgen");  // values are UTF-8 text, umlauts included
    env.set("TMP", nullptr);
    env.set("TEMP", "/w/Temp");
    EXPECT_EQ(local_app_data(), "/w/Local");
    EXPECT_EQ(roaming_app_data(), "/w/Roaming");
    EXPECT_EQ(program_files(), "/w/Programme");
    EXPECT_EQ(program_files_x86(), "/w/Programme (x86)");
    EXPECT_EQ(user_profile(), utf8_to_path("/w/Users/J\xc3\xbcrgen"));
    EXPECT_EQ(path_to_utf8(home_dir()), "/w/Users/J\xc3\xbcrgen");
    EXPECT_EQ(system_temp_dir(), "/w/Temp");
    env.set("TMP", "/w/Tmp");
    EXPECT_EQ(system_temp_dir(), "/w/Tmp");
    env.set("ProgramFiles(x86)", "");  // empty counts as unset
    EXPECT_EQ(program_files_x86(), "/w/Programme");
}

#ifdef _WIN32
TEST(Paths, WindowsDefaultsComeFromTheSystemWhenUnset) {
    Env env;
    for (const char* v : kWindowsVars) env.set(v, nullptr);
    // The user's own folders from the shell, whatever the user and the drive are called.
    const fs::path profile = user_profile();
    EXPECT_TRUE(profile.is_absolute()) << profile;
    EXPECT_TRUE(fs::is_directory(profile)) << profile;
    EXPECT_EQ(home_dir(), profile);
    EXPECT_EQ(local_app_data(), profile / "AppData" / "Local");
    EXPECT_EQ(roaming_app_data(), profile / "AppData" / "Roaming");
    for (const fs::path& p : {program_files(), program_files_x86(), system_temp_dir()}) {
        EXPECT_TRUE(p.is_absolute()) << p;
        EXPECT_TRUE(fs::is_directory(p)) << p;
    }
    // Without LOCALAPPDATA an installed program keeps its data beside the other local data.
    EXPECT_EQ(user_data_dir_for(RunMode::installed, "C:\\Programme\\Talmirone"),
              profile / "AppData" / "Local" / "Talmirone");
}

// A value of the shell's per-user folder table set for one test and put back afterwards.
class ShellFolderEntry {
public:
    ShellFolderEntry(const wchar_t* name, const fs::path& folder) : name_(name) {
        RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        DWORD type = 0, size = sizeof(old_);
        had_ = RegQueryValueExW(key_, name_, nullptr, &type, reinterpret_cast<BYTE*>(old_), &size) ==
               ERROR_SUCCESS;
        old_type_ = type;
        old_size_ = size;
        const std::wstring value = folder.wstring();
        RegSetValueExW(key_, name_, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    ~ShellFolderEntry() {
        if (had_)
            RegSetValueExW(key_, name_, 0, old_type_, reinterpret_cast<const BYTE*>(old_), old_size_);
        else
            RegDeleteValueW(key_, name_);
        RegCloseKey(key_);
    }

private:
    static constexpr const wchar_t* kKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    const wchar_t* name_;
    HKEY key_ = nullptr;
    bool had_ = false;
    DWORD old_type_ = 0, old_size_ = 0;
    wchar_t old_[1024] = {};
};

TEST(ShellFolders, FoundWhereTheUserMovedThemUnlessATreeIsLaidOut) {
    Env env;
    for (const char* v : kWindowsVars) env.set(v, nullptr);
    // A desktop moved elsewhere (as a synchronised or network folder is): the shell names it.
    test::ScratchDir moved("shell_folders_moved");
    const fs::path desktop = moved / "Desktop (synchronisiert)";
    fs::create_directories(desktop);
    {
        ShellFolderEntry redirect(L"Desktop", desktop);
        EXPECT_TRUE(fs::equivalent(desktop_dir(), desktop)) << desktop_dir();
    }
    EXPECT_FALSE(fs::exists(desktop_dir()) && fs::equivalent(desktop_dir(), desktop));
    EXPECT_TRUE(programs_menu_dir().is_absolute()) << programs_menu_dir();
    EXPECT_EQ(startup_dir().parent_path(), programs_menu_dir());

    // A Windows-shaped scratch tree in the environment: the folders are those inside it.
    test::ScratchDir tree("shell_folders_tree");
    env.set("USERPROFILE", path_to_utf8(tree / "Profil").c_str());
    env.set("APPDATA", path_to_utf8(tree / "Roaming").c_str());
    EXPECT_EQ(desktop_dir(), tree / "Profil" / "Desktop");
    EXPECT_EQ(programs_menu_dir(), tree / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs");
    EXPECT_EQ(startup_dir(), programs_menu_dir() / "Startup");
}
#else
TEST(Paths, PosixDefaultsApplyWhenUnset) {
    Env env;
    for (const char* v : kWindowsVars) env.set(v, nullptr);
    env.set("HOME", "/home/bo");
    env.set("XDG_DATA_HOME", nullptr);
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("TMPDIR", "/var/tmp");
    EXPECT_EQ(local_app_data(), "/home/bo/.local/share");
    EXPECT_EQ(roaming_app_data(), "/home/bo/.config");
    EXPECT_EQ(user_profile(), "/home/bo");
    EXPECT_EQ(program_files(), "/opt");
    EXPECT_EQ(program_files_x86(), "/opt");
    EXPECT_EQ(system_temp_dir(), "/var/tmp");
    env.set("XDG_DATA_HOME", "/data");
    env.set("XDG_CONFIG_HOME", "/conf");
    EXPECT_EQ(local_app_data(), "/data");
    EXPECT_EQ(roaming_app_data(), "/conf");
}
#endif

TEST(Paths, RunModeUserDataAndResourceFolders) {
    test::ScratchDir dir("paths-mode");
    const fs::path installed = dir / "Programme" / "Talmirone";
    const fs::path build = dir / "build" / "bin";
    fs::create_directories(installed);
    test::write_file_bytes(build / kDevelopmentMarker, "/src/talmirone\n");
    ASSERT_EQ(run_mode_for(installed), RunMode::installed);
    ASSERT_EQ(run_mode_for(build), RunMode::development);
    EXPECT_STREQ(run_mode_name(RunMode::installed), "EXE");
    EXPECT_STREQ(run_mode_name(RunMode::development), "Script");

    Env env;
    env.set("LOCALAPPDATA", "/w/Local");
    EXPECT_EQ(user_data_dir_for(RunMode::installed, installed), "/w/Local/Talmirone");
    EXPECT_EQ(user_data_dir_for(RunMode::development, build), "/w/Local/Talmirone");
    env.set("LOCALAPPDATA", nullptr);
#ifndef _WIN32
    env.set("XDG_DATA_HOME", "/data");
    EXPECT_EQ(user_data_dir_for(RunMode::installed, installed), "/data/Talmirone");
#else
    EXPECT_EQ(user_data_dir_for(RunMode::installed, installed), local_app_data() / "Talmirone");
#endif
    EXPECT_EQ(user_data_dir_for(RunMode::development, build), build);

    EXPECT_EQ(resource_dir_for(RunMode::development, build, "app"), "/src/talmirone/resources/app");
    EXPECT_EQ(resource_dir_for(RunMode::installed, installed, "installer"),
              installed / "resources" / "installer");
}

TEST(Paths, TheBuildTreeRunsInDevelopmentMode) {
    // The test programs sit beside bin/, where the build leaves the marker for the real programs.
    const fs::path bin = test::env_or("TALMIRONE_BIN_DIR", "");
    ASSERT_EQ(run_mode_for(bin), RunMode::development);
    EXPECT_TRUE(fs::is_directory(resource_dir_for(RunMode::development, bin, "app")));
}

TEST(Paths, Utf8RoundTrip) {
    const std::string text =
        "/tmp/J\xc3\xbcrgen/Gespr\xc3\xa4"
        "che";
    EXPECT_EQ(path_to_utf8(utf8_to_path(text)), text);
}

}  // namespace
}  // namespace talmirone::platform
