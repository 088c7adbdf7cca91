// The real uninstall program, unattended: installed in a Windows-shaped tree (listed in its
// manifest) it removes what its switches ask for, exits 0 and its clean-up script removes the
// install folder within a minute; copied into a folder that is no install folder it removes nothing
// anywhere, whatever its switches say, and exits 1 with the reason.
#include <gtest/gtest.h>

#include <thread>

#include "softphone/trigger_removal.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "uninstall/removal/install_folder.h"
#include "uninstall/removal/windows_tree.h"

namespace talmirone::uninstall {
namespace {

namespace fs = std::filesystem;
using test::present;
using test::WindowsTree;
using namespace std::chrono_literals;

fs::path copy_uninstaller(const fs::path& folder) {
    const fs::path target = folder / "uninstall";
    fs::create_directories(folder);
    fs::copy_file(test::program_path("uninstall"), target, fs::copy_options::overwrite_existing);
    return target;
}

// The installation with the real uninstaller as all three programs, as its manifest records them.
fs::path install_with_uninstaller(WindowsTree& tree) {
    tree.install_programs(test::program_path("uninstall"));
    return tree.locations.install_path / "uninstall";
}

bool wait_until_gone(const fs::path& p, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (present(p) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    return !present(p);
}

TEST(SilentUninstall, RemovesWhatTheSwitchesSayAndTheScriptTakesTheFolder) {
    WindowsTree tree("Talmirone (Test) & Co ä");
    const fs::path exe = install_with_uninstaller(tree);
    const auto& where = tree.locations;

    const auto r =
        platform::run_process(exe, {"/silent", "/removedata", "/removeconversations", "/removemodels"}, 60s);
    ASSERT_TRUE(r.finished()) << r.error;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("👋 Deinstallation abgeschlossen!"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Cleanup-Script gestartet: "), std::string::npos) << r.output;

    EXPECT_FALSE(present(where.user_data_path));
    EXPECT_FALSE(present(where.whisper_cache_path / "models--Systran--faster-whisper-base"));
    EXPECT_FALSE(present(where.whisper_cache_path / "models--openai--whisper-tiny"));
    EXPECT_TRUE(present(tree.other_cache_entry()));
    EXPECT_TRUE(present(where.whisper_cache_path / "models--other--whisper"));
    EXPECT_FALSE(present(where.autostart_path));
    EXPECT_FALSE(present(where.startmenu_path));
    EXPECT_FALSE(present(tree.desktop_shortcut()));
    EXPECT_EQ(test::read_file_bytes(tree.microsip_ini()), test::microsip_ini_without_triggers());

    EXPECT_TRUE(present(where.install_path / "Talmirone"));  // until the script's wait is over
    EXPECT_FALSE(present(where.install_path / "README.txt"));
    EXPECT_TRUE(wait_until_gone(where.install_path, 60s));
    EXPECT_TRUE(wait_until_gone(tree.temp() / "talmirone_cleanup.sh", 10s));
}

TEST(SilentUninstall, SwitchesToKeepShortcutsAndTheDefaultsKeepTheData) {
    WindowsTree tree;
    const fs::path exe = install_with_uninstaller(tree);
    const auto& where = tree.locations;
    const auto r = platform::run_process(
        exe, {"/SILENT", "/keepautostart", "/keepstartmenu", "/keepdesktop", "/KeepLog"}, 60s);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(present(where.conversations_path()));
    EXPECT_TRUE(present(where.user_data_path / "config.json"));
    EXPECT_TRUE(present(where.whisper_cache_path / "models--Systran--faster-whisper-base"));
    EXPECT_TRUE(present(where.autostart_path));
    EXPECT_TRUE(present(where.startmenu_path));
    EXPECT_TRUE(present(tree.desktop_shortcut()));
    EXPECT_TRUE(present(where.log_file));
    EXPECT_TRUE(wait_until_gone(where.install_path, 60s));
}

TEST(SilentUninstall, CopyInAForeignFolderWithEverySwitchRemovesNothingAnywhere) {
    WindowsTree tree("Downloads");
    const fs::path downloads = tree.locations.install_path;
    test::write_file_bytes(downloads / "Urlaub.jpg", "photo");
    test::write_file_bytes(downloads / "Talmirone", "a file of that name");
    test::write_file_bytes(downloads / "Talmirone_Command", "and this one");
    const fs::path exe = copy_uninstaller(downloads);
    const auto& where = tree.locations;
    const std::string ini = test::read_file_bytes(tree.microsip_ini());

    const auto r =
        platform::run_process(exe, {"/silent", "/removedata", "/removeconversations", "/removemodels"}, 60s);
    ASSERT_TRUE(r.finished()) << r.error;
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("❌ FEHLER: Deinstallation abgelehnt: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Es wurde nichts entfernt und nichts verändert."), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Deinstallation abgeschlossen"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Cleanup-Script gestartet"), std::string::npos) << r.output;
    for (const char* name : {"Urlaub.jpg", "Talmirone", "Talmirone_Command", "uninstall"})
        EXPECT_TRUE(present(downloads / name)) << name;
    for (const fs::path& p : {where.user_data_path / "config.json", where.conversations_path(),
                              where.whisper_cache_path / "models--Systran--faster-whisper-base",
                              where.autostart_path, where.startmenu_path, tree.desktop_shortcut()})
        EXPECT_TRUE(present(p)) << p;
    EXPECT_EQ(test::read_file_bytes(tree.microsip_ini()), ini);
    EXPECT_TRUE(fs::is_empty(tree.temp()));
}

TEST(SilentUninstall, UnknownSwitchChangesNothing) {
    WindowsTree tree;
    const fs::path exe = install_with_uninstaller(tree);
    const auto r = platform::run_process(exe, {"/silent", "/removeall"}, 30s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("Unbekannter Schalter: /removeall"), std::string::npos) << r.output;
    EXPECT_TRUE(present(tree.locations.install_path / "README.txt"));
    EXPECT_TRUE(present(tree.locations.autostart_path));
}

}  // namespace
}  // namespace talmirone::uninstall
