// The uninstall run against a Windows-shaped tree: what each option removes, what always goes and
// what stays, the trigger removal in microsip.ini, the refusal to empty a folder that is not an
// install folder, and the stops and the single wait. On Linux the test runs in a process namespace
// of its own, so stopping "Talmirone" and "microsip.exe" by name reaches only its own stand-ins.
#include <gtest/gtest.h>

#include "softphone/softphone_process.h"
#include "softphone/trigger_removal.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/running_programs.h"
#include "platform/shortcut.h"
#include "support/scratch_dir.h"
#include "uninstall/removal/cleanup_script.h"
#include "installation/install_manifest.h"
#include "uninstall/removal/install_folder.h"
#include "uninstall/removal/programs.h"
#include "uninstall/removal/uninstall_run.h"
#include "uninstall/removal/run_log.h"
#include "uninstall/removal/undeletable.h"
#include "uninstall/removal/windows_tree.h"

namespace talmirone::uninstall {
namespace {

namespace fs = std::filesystem;
using test::present;
using test::read_file_bytes;
using test::RunLog;
using test::WindowsTree;
using test::write_file_bytes;
using namespace std::chrono_literals;

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(platform::path_to_utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

UninstallOptions chosen(bool data, bool conversations, bool models, bool autostart, bool menu, bool desktop,
                        bool log) {
    return {data, conversations, models, autostart, menu, desktop, log};
}

TEST(UninstallRun, EachOptionAloneAndAllTogether) {
    struct Case {
        const char* what;
        UninstallOptions options;
        bool user_data_gone, conversations_gone, models_gone, autostart_gone, startmenu_gone, desktop_gone,
            log_gone;
    };
    const Case cases[] = {
        {"nothing optional", chosen(0, 0, 0, 0, 0, 0, 0), 0, 0, 0, 0, 0, 0, 0},
        {"user data takes the conversations and the log", chosen(1, 0, 0, 0, 0, 0, 0), 1, 1, 0, 0, 0, 0, 1},
        {"conversations", chosen(0, 1, 0, 0, 0, 0, 0), 0, 1, 0, 0, 0, 0, 0},
        {"models", chosen(0, 0, 1, 0, 0, 0, 0), 0, 0, 1, 0, 0, 0, 0},
        {"autostart", chosen(0, 0, 0, 1, 0, 0, 0), 0, 0, 0, 1, 0, 0, 0},
        {"start menu", chosen(0, 0, 0, 0, 1, 0, 0), 0, 0, 0, 0, 1, 0, 0},
        {"desktop shortcut", chosen(0, 0, 0, 0, 0, 1, 0), 0, 0, 0, 0, 0, 1, 0},
        {"log", chosen(0, 0, 0, 0, 0, 0, 1), 0, 0, 0, 0, 0, 0, 1},
        {"all together", chosen(1, 1, 1, 1, 1, 1, 1), 1, 1, 1, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WindowsTree tree("Talmirone (Test) & 100% ä");
        tree.install_programs();
        const auto& where = tree.locations;
        RunLog log;
        const RunResult result = perform_uninstall(where, c.options, log.hooks());
        EXPECT_TRUE(result.failures.empty()) << log.text();

        // Always: the install folder keeps only the programs and the manifest for the script, which
        // lies outside it; the triggers are gone.
        std::vector<std::string> kept = installed_program_names();
        kept.push_back(installation::kManifestName);
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(entries(where.install_path), kept);
        ASSERT_TRUE(result.cleanup_batch);
        EXPECT_EQ(result.cleanup_batch->parent_path(), tree.temp());
        EXPECT_TRUE(present(*result.cleanup_batch));
        EXPECT_FALSE(softphone::remove_talmirone_triggers(read_file_bytes(tree.microsip_ini())).changed());
        EXPECT_TRUE(present(tree.other_cache_entry()));

        EXPECT_EQ(!present(where.user_data_path), c.user_data_gone);
        EXPECT_EQ(!present(where.conversations_path()), c.conversations_gone);
        if (!c.user_data_gone) {
            EXPECT_TRUE(present(where.user_data_path / "config.json"));
        }
        EXPECT_EQ(!present(where.whisper_cache_path / "models--Systran--faster-whisper-base"), c.models_gone);
        EXPECT_EQ(!present(where.autostart_path), c.autostart_gone);
        EXPECT_EQ(!present(where.startmenu_path), c.startmenu_gone);
        EXPECT_EQ(!present(tree.desktop_shortcut()), c.desktop_gone);
        EXPECT_EQ(!present(where.log_file), c.log_gone);
    }
}

TEST(UninstallRun, TheDefaultsTakeTheLogAndOurDesktopShortcutButNoData) {
    WindowsTree tree;
    tree.install_programs();
    write_file_bytes(tree.locations.emergency_log_file, "emergency");
    RunLog log;
    const RunResult result = perform_uninstall(tree.locations, UninstallOptions{}, log.hooks());
    EXPECT_TRUE(result.failures.empty()) << log.text();
    EXPECT_FALSE(present(tree.locations.log_file));
    EXPECT_FALSE(present(tree.locations.emergency_log_file));
    EXPECT_FALSE(present(tree.desktop_shortcut()));
    EXPECT_TRUE(present(tree.locations.user_data_path / "config.json"));
    EXPECT_TRUE(present(tree.locations.conversations_path()));
    EXPECT_TRUE(log.has("  OK - nadrelo.log: Erfolgreich entfernt")) << log.text();

    // A desktop shortcut of that name that the installer did not make (or that was changed) stays.
    WindowsTree other;
    other.install_programs();
    write_file_bytes(other.desktop_shortcut(), "the user's own shortcut");
    RunLog other_log;
    perform_uninstall(other.locations, UninstallOptions{}, other_log.hooks());
    EXPECT_EQ(read_file_bytes(other.desktop_shortcut()), "the user's own shortcut");
}

TEST(UninstallRun, LogOfAFullRun) {
    WindowsTree tree;
    tree.install_programs();
    // The repository the user chose goes too, although config.json that names it goes first.
    write_file_bytes(tree.locations.user_data_path / "config.json",
                     R"({"audio": {"whisper_model": "someone/whisper-de"}})");
    write_file_bytes(tree.locations.whisper_cache_path / "models--someone--whisper-de" / "refs" / "main",
                     "c");
    RunLog log;
    perform_uninstall(tree.locations, {true, true, true, true, true}, log.hooks());
    EXPECT_FALSE(present(tree.locations.whisper_cache_path / "models--someone--whisper-de"));
    const std::string un = installed_program_names()[2];
    const std::vector<std::string> expected_in_order = {
        "Anwendungen werden beendet...",
        "  ✓ Talmirone läuft nicht",
        "  ✓ MicroSIP läuft nicht",
        "",
        "\nProgramm-Dateien werden entfernt...",
        "  OK - Cleanup-Script erstellt",
        "\nBenutzerdaten werden entfernt...",
        "  OK - Benutzerdaten vollständig entfernt",
        "\nGespräche werden entfernt...",
        "  OK - Verzeichnis existiert nicht",  // went with the user data
        "\nWhisper-Modelle werden entfernt...",
        "  OK - 3 Modell(e) entfernt",
        "\nAutostart wird entfernt...",
        "  OK - Erfolgreich entfernt",
        "\nStartmenü wird entfernt...",
        "  OK - Erfolgreich entfernt",
        "  OK - Erfolgreich entfernt",
        "  OK - Erfolgreich entfernt",
        "\nMicroSIP Trigger-Commands werden entfernt...",
        "  OK - 2 Trigger-Command(s) entfernt",
        "\n============================================================",
        "👋 Deinstallation abgeschlossen!",
        "============================================================",
    };
    std::size_t at = 0;
    for (const auto& line : log.lines) {
        if (at < expected_in_order.size() && line == expected_in_order[at]) ++at;
    }
    EXPECT_EQ(at, expected_in_order.size())
        << "missing from here: " << expected_in_order[std::min(at, expected_in_order.size() - 1)] << "\n"
        << log.text();
    for (const std::string& line : std::vector<std::string>{
             "  OK - README.txt", "  OK - LICENSES.txt", "  OK - silero_vad.jit",
             "  OK - resources/app/tray_icon.png", "  ÜBERSPRINGE - " + un + " (wird später entfernt)"})
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
    const std::string command = platform::path_to_utf8(tree.locations.install_path /
                                                       platform::executable_image_name("Talmirone_Command"));
    EXPECT_TRUE(log.has("  Entferne: cmdCallStart=\"" + command + "\" /callstart")) << log.text();
    EXPECT_TRUE(log.waits.empty());  // nothing ran, so nothing was waited for
}

TEST(UninstallRun, RefusedFolderStopsTheRunBeforeAnythingElse) {
    // The uninstaller copied into a download folder, with every removal asked for: nothing anywhere
    // changes, neither there nor the real installation's data, shortcuts and triggers.
    WindowsTree tree("Downloads");
    const fs::path downloads = tree.locations.install_path;
    write_file_bytes(downloads / installed_program_names()[2], "uninstaller copied here");
    write_file_bytes(downloads / "Urlaub.jpg", "photo");
    write_file_bytes(downloads / "Steuer" / "2026.pdf", "pdf");
    write_file_bytes(downloads / "README.txt", "someone else's");
    const auto before = entries(downloads);
    const std::string ini = read_file_bytes(tree.microsip_ini());

    RunLog log;
    const RunResult result = perform_uninstall(tree.locations, {true, true, true, true, true}, log.hooks());
    EXPECT_TRUE(result.refused);
    EXPECT_EQ(entries(downloads), before);
    EXPECT_TRUE(present(downloads / "Steuer" / "2026.pdf"));
    EXPECT_FALSE(result.cleanup_batch);
    EXPECT_TRUE(fs::is_empty(tree.temp()));
    for (const fs::path& p :
         {tree.locations.user_data_path / "config.json", tree.locations.conversations_path(),
          tree.locations.whisper_cache_path / "models--Systran--faster-whisper-base",
          tree.locations.autostart_path, tree.locations.startmenu_path, tree.desktop_shortcut()})
        EXPECT_TRUE(present(p)) << p;
    EXPECT_EQ(read_file_bytes(tree.microsip_ini()), ini);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_NE(result.failures[0].find(installation::kManifestName), std::string::npos);
    EXPECT_TRUE(log.has("Es wurde nichts entfernt und nichts verändert.")) << log.text();
    EXPECT_FALSE(log.has("👋 Deinstallation abgeschlossen!"));
    EXPECT_FALSE(log.has("Anwendungen werden beendet..."));
    EXPECT_FALSE(start_cleanup(result.cleanup_batch, downloads));
}

TEST(UninstallRun, ChangedAndForeignFilesStayAndAreNamed) {
    WindowsTree tree;
    tree.install_programs();
    const fs::path dir = tree.locations.install_path;
    write_file_bytes(dir / "README.txt", "my own notes in the readme");
    write_file_bytes(dir / "Notizen.txt", "mine");
    write_file_bytes(dir / "resources" / "app" / "eigenes.png", "mine");
    write_file_bytes(dir / "Plugins" / "a.dll", "someone else's");
    write_file_bytes(tree.locations.autostart_path, "changed by the user");
    RunLog log;
    const RunResult result =
        perform_uninstall(tree.locations, {false, false, false, true, true}, log.hooks());
    EXPECT_TRUE(result.failures.empty()) << log.text();
    for (const char* kept : {"README.txt", "Notizen.txt", "resources/app/eigenes.png", "Plugins/a.dll"})
        EXPECT_TRUE(present(dir / kept)) << kept;
    EXPECT_FALSE(present(dir / "LICENSES.txt"));
    EXPECT_FALSE(present(dir / "resources" / "app" / "tray_icon.png"));
    EXPECT_TRUE(present(tree.locations.autostart_path));
    for (const char* line : {"  BEHALTEN - README.txt (seit der Installation verändert)",
                             "  BEHALTEN - Notizen.txt (nicht von Talmirone)",
                             "  BEHALTEN - resources/app/eigenes.png (nicht von Talmirone)",
                             "  BEHALTEN - Plugins/ (nicht von Talmirone)"})
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
    EXPECT_TRUE(log.has("\nNicht entfernt (nicht von Talmirone oder seit der Installation verändert):"));
    EXPECT_EQ(result.kept.size(), 5u) << log.text();  // the four above and the autostart shortcut
    ASSERT_TRUE(result.cleanup_batch);
}

TEST(UninstallRun, InstallationFromBeforeTheManifestLosesOnlyFilesKnownByName) {
    WindowsTree tree;
    tree.install_legacy_programs();
    const fs::path dir = tree.locations.install_path;
    write_file_bytes(dir / "Notizen.txt", "mine");
    write_file_bytes(dir / "resources" / "app" / "eigenes.png", "mine");
    write_file_bytes(tree.locations.startmenu_path / platform::utf8_to_path("Eigene Verknüpfung.lnk"),
                     "mine");
    RunLog log;
    const RunResult result =
        perform_uninstall(tree.locations, {false, false, false, true, true}, log.hooks());
    EXPECT_TRUE(result.failures.empty()) << log.text();
    EXPECT_TRUE(
        log.has("ℹ️ Installation ohne Manifest: nur die bekannten Talmirone-Dateien werden entfernt"));
    std::vector<std::string> left = installed_program_names();
    left.insert(left.end(), {"Notizen.txt", installation::kLegacyMarkerName, "resources"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(entries(dir), left);
    EXPECT_EQ(entries(dir / "resources" / "app"), std::vector<std::string>{"eigenes.png"});
    EXPECT_FALSE(present(tree.locations.autostart_path));
    EXPECT_EQ(entries(tree.locations.startmenu_path), std::vector<std::string>{"Eigene Verknüpfung.lnk"});
    ASSERT_TRUE(result.cleanup_batch);
    const std::string script = read_file_bytes(*result.cleanup_batch);
    EXPECT_NE(script.find(installation::kLegacyMarkerName), std::string::npos);
}

TEST(UninstallRun, BeforeTheManifestADesktopShortcutIsOursOnlyWhenItStartsThisInstallation) {
    for (const bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "starts this installation" : "starts another program");
        WindowsTree tree;
        tree.install_legacy_programs();
        const fs::path target =
            ours ? tree.locations.install_path / platform::executable_image_name("Talmirone")
                 : tree.root() / "Other" / "other.exe";
        fs::remove(tree.desktop_shortcut());
        platform::create_shortcut(tree.desktop_shortcut(), {target, target.parent_path(), "Talmirone"});
        RunLog log;
        perform_uninstall(tree.locations, UninstallOptions{}, log.hooks());
        EXPECT_EQ(present(tree.desktop_shortcut()), !ours) << log.text();
    }
}

#ifndef _WIN32
TEST(UninstallRun, AnEntryThroughALinkIsNeverFollowed) {
    // resources/ replaced by a link to a folder elsewhere that holds a file with the recorded bytes:
    // the file there is not ours to remove, nor is the folder.
    WindowsTree tree;
    tree.install_programs();
    const fs::path dir = tree.locations.install_path;
    const fs::path elsewhere = tree.root() / "Elsewhere";
    write_file_bytes(elsewhere / "app" / "tray_icon.png", "png");
    fs::remove_all(dir / "resources");
    fs::create_directory_symlink(elsewhere, dir / "resources");
    RunLog log;
    const RunResult result = perform_uninstall(tree.locations, {}, log.hooks());
    EXPECT_TRUE(present(elsewhere / "app" / "tray_icon.png")) << log.text();
    EXPECT_TRUE(log.has("  BEHALTEN - resources/app/tray_icon.png (Pfad führt über eine Verknüpfung)"))
        << log.text();
    ASSERT_TRUE(result.cleanup_batch);
    EXPECT_EQ(read_file_bytes(*result.cleanup_batch).find("Elsewhere"), std::string::npos);
    EXPECT_EQ(read_file_bytes(*result.cleanup_batch).find("resources"), std::string::npos);
}
#endif

TEST(UninstallRun, HeldFileIsReportedAndTheRunGoesOn) {
    WindowsTree tree;
    tree.install_programs();
    RunLog log;
    RunResult result;
    {
        test::Undeletable hold(tree.locations.install_path / "LICENSES.txt");
        result = perform_uninstall(tree.locations, {}, log.hooks());
    }
    bool reported = false;
    for (const auto& line : log.lines) reported |= line.starts_with("  FEHLER - LICENSES.txt: ");
    EXPECT_TRUE(reported) << log.text();
    EXPECT_TRUE(log.has("  OK - README.txt"));
    EXPECT_TRUE(result.cleanup_batch);  // the script still gets the programs and the folders
    EXPECT_EQ(result.failures.size(), 1u);
}

TEST(TriggerStep, FileWithoutOurTriggersKeepsItsBytesAndDate) {
    WindowsTree tree;
    tree.install_programs();
    const fs::path ini = tree.microsip_ini();
    write_file_bytes(ini, test::microsip_ini_without_triggers());
    fs::last_write_time(ini, fs::file_time_type::clock::now() - 240h);
    const auto old_time = fs::last_write_time(ini);  // as the file system keeps it
    RunLog log;
    perform_uninstall(tree.locations, {}, log.hooks());
    EXPECT_EQ(read_file_bytes(ini), test::microsip_ini_without_triggers());
    EXPECT_EQ(fs::last_write_time(ini), old_time);
    EXPECT_TRUE(log.has("  OK - Keine Talmirone-Trigger gefunden"));
}

TEST(TriggerStep, RemovalGivesBackTheFileAsBeforeTheInstall) {
    WindowsTree tree;
    tree.install_programs();
    RunLog log;
    perform_uninstall(tree.locations, {}, log.hooks());
    EXPECT_EQ(read_file_bytes(tree.microsip_ini()), test::microsip_ini_without_triggers());
}

TEST(TriggerStep, EveryPlaceTheInstallerConfiguresIsCleaned) {
    // A portable softphone's file, and one under LOCALAPPDATA left by an earlier installation.
    WindowsTree tree;
    tree.install_programs();
    const std::string with = read_file_bytes(tree.microsip_ini());
    const fs::path portable = tree.root() / "ProgramFiles" / "MicroSIP" / "microsip.ini";
    const fs::path local = tree.local() / "MicroSIP" / "microsip.ini";
    write_file_bytes(portable, with);
    write_file_bytes(local, with);
    RunLog log;
    EXPECT_TRUE(perform_uninstall(tree.locations, {}, log.hooks()).failures.empty()) << log.text();
    for (const fs::path& ini : {tree.microsip_ini(), portable, local})
        EXPECT_EQ(read_file_bytes(ini), test::microsip_ini_without_triggers()) << ini;
    EXPECT_TRUE(log.has("  " + platform::path_to_utf8(portable))) << log.text();
}

TEST(TriggerStep, NoSettingsFileAnywhere) {
    WindowsTree tree;
    tree.install_programs();
    fs::remove(tree.microsip_ini());
    RunLog log;
    perform_uninstall(tree.locations, {}, log.hooks());
    EXPECT_TRUE(log.has("  OK - MicroSIP.ini nicht gefunden (bereits gelöscht?)"));
}

#ifndef _WIN32
// Stand-ins that run under the image names of the main program and the softphone (copies of a
// program that only waits). Only inside this test's own process namespace.
class RunningPrograms : public ::testing::Test {
protected:
    static fs::path idle_program() {
        return fs::path(test::env_or("TALMIRONE_BUILD_DIR", ".")) / "tests" / "uninstall_idle_program";
    }
    platform::ProcessId start_copy(const fs::path& as) {
        fs::create_directories(as.parent_path());
        fs::copy_file(idle_program(), as, fs::copy_options::overwrite_existing);
        return platform::start_detached(as, {});
    }
    void SetUp() override {
        ASSERT_TRUE(present(idle_program()));
        // Nothing of these names may run but ours: the test must have a process namespace of its own.
        ASSERT_EQ(platform::current_process_id(), 1) << "run this test through ctest (own process namespace)";
    }
    void TearDown() override {
        platform::stop_all("Talmirone");
        platform::stop_all("microsip.exe");
        platform::stop_all("Talmirone_Command");
    }
};

TEST_F(RunningPrograms, BothStoppedOneWaitAndTheSoftphoneStartedAgain) {
    WindowsTree tree;
    tree.install_programs();
    start_copy(tree.root() / "elsewhere" / "Talmirone");
    start_copy(tree.root() / "elsewhere" / "microsip.exe");
    // The restart takes the first candidate that exists: %LOCALAPPDATA%\MicroSIP\microsip.exe.
    fs::create_directories(tree.local() / "MicroSIP");
    fs::copy_file(idle_program(), tree.local() / "MicroSIP" / "microsip.exe");
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(is_running());
    ASSERT_TRUE(softphone::is_running());

    RunLog log;
    perform_uninstall(tree.locations, {}, log.hooks());
    for (const char* line : {"  Talmirone läuft - wird beendet...", "  ✓ Talmirone beendet",
                             "  MicroSIP läuft - wird beendet...", "  ✓ MicroSIP beendet",
                             "  ⏳ Warte 5 Sekunden, damit alle Dateien freigegeben werden...",
                             "  🔄 Starte MicroSIP neu...", "  OK - MicroSIP wurde neu gestartet"})
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
    EXPECT_EQ(log.waits,
              (std::vector<std::chrono::milliseconds>{2s, 5s, 1s}));  // stop, the one wait, restart
    EXPECT_FALSE(is_running());
    EXPECT_TRUE(softphone::is_running());
}

TEST_F(RunningPrograms, LauncherAloneIsNotTheMainProgram) {
    WindowsTree tree;
    tree.install_programs();
    start_copy(tree.root() / "elsewhere" / "Talmirone_Command");
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(is_running());
    EXPECT_TRUE(terminate_talmirone());
    RunLog log;
    perform_uninstall(tree.locations, {}, log.hooks());
    EXPECT_TRUE(log.has("  ✓ Talmirone läuft nicht"));
    EXPECT_TRUE(log.waits.empty());
}

TEST_F(RunningPrograms, SoftphoneStoppedButNoSettingsFileIsNotStartedAgain) {
    WindowsTree tree;
    tree.install_programs();
    fs::remove(tree.microsip_ini());
    start_copy(tree.root() / "elsewhere" / "microsip.exe");
    fs::create_directories(tree.local() / "MicroSIP");
    fs::copy_file(idle_program(), tree.local() / "MicroSIP" / "microsip.exe");
    std::this_thread::sleep_for(200ms);
    RunLog log;
    perform_uninstall(tree.locations, {}, log.hooks());
    EXPECT_EQ(log.waits, (std::vector<std::chrono::milliseconds>{5s}));
    EXPECT_FALSE(log.has("  🔄 Starte MicroSIP neu..."));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(softphone::is_running());
}
#endif

}  // namespace
}  // namespace talmirone::uninstall
