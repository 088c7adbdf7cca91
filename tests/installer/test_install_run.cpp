// The installation run against a Windows-shaped scratch tree: what it copies and writes, the
// softphone step with a stand-in process named microsip.exe, the shortcuts, and the failure path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "install_tree.h"
#include "installation/install_manifest.h"
#include "installer/run/first_config.h"
#include "installer/run/install_layout.h"
#include "installer/run/install_run.h"
#include "installer/run/shortcuts.h"
#include "softphone/softphone_locations.h"
#include "softphone/softphone_process.h"
#include "platform/paths.h"
#include "platform/running_programs.h"
#include "platform/shortcut.h"
#include "support/eventually.h"
#include "support/file_size_limit.h"
#include "support/pid_namespace.h"

namespace fs = std::filesystem;
namespace inst = talmirone::installer;
namespace pf = talmirone::platform;
namespace sp = talmirone::softphone;
namespace installation = talmirone::installation;
using namespace std::chrono_literals;
using talmirone::test::eventually;
using talmirone::test::FileSizeLimit;
using talmirone::test::InstallTree;
using talmirone::test::read_file_bytes;
using talmirone::test::RecordingReporter;
using talmirone::test::write_file_bytes;

namespace {

std::string triggers_for(const fs::path& install_dir) {
    const std::string launcher = inst::launcher_path_text(install_dir);
    return "cmdCallStart=\"" + launcher + "\" /callstart\ncmdCallEnd=\"" + launcher + "\" /callend";
}

// Copies the stand-in to <folder>/microsip.exe and starts it there; returns its path once it runs.
fs::path start_stand_in(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path exe = folder / sp::kImageName;
    fs::copy_file(talmirone::test::env_or("TALMIRONE_BUILD_DIR", ".") + "/tests/softphone_stand_in", exe,
                  fs::copy_options::overwrite_existing);
    sp::start(exe);
    eventually([&] { return fs::exists(folder / "stand_in_started.txt"); });
    return exe;
}

int starts_recorded(const fs::path& folder) {
    const std::string record = read_file_bytes(folder / "stand_in_started.txt");
    return static_cast<int>(std::count(record.begin(), record.end(), '\n'));
}

}  // namespace

TEST(InstallRun, InstallsEverythingIntoAFreshTree) {
    InstallTree t("install_run_fresh");
    t.put_programs();
    t.put_ini("[Settings]\r\nvolume=5\r\n[Account]\r\n");
    const fs::file_time_type ini_time = fs::last_write_time(t.ini);
    inst::DeviceChoice choice;
    choice.caller_device_id = 1;
    RecordingReporter r;
    const inst::InstallOutcome out = inst::perform_install(t.options(), choice, r.reporter());
    ASSERT_TRUE(out.succeeded) << out.error << "\n" << r.all();

    // The run's steps in order, with their status lines.
    EXPECT_EQ(r.statuses, (std::vector<std::string>{
                              "Erstelle Installationsverzeichnis...", "Kopiere Programm-Dateien...",
                              "Erstelle Benutzer-Verzeichnisse...", "Erstelle Konfiguration...",
                              "Konfiguriere MicroSIP...", "Erstelle Desktop-Verknüpfung...",
                              "Erstelle Startmenü-Einträge...", "Konfiguriere Autostart...",
                              "Schreibe Installationsprotokoll...", "Installation abgeschlossen!"}));
    EXPECT_EQ(r.lines.front(), "📁 Erstelle Installationsverzeichnis...");
    EXPECT_EQ(r.lines.back(), "✅ Installation erfolgreich abgeschlossen!");
    for (const char* line :
         {"   ✅ README.txt", "   ✅ LICENSES.txt", "   ✅ silero_vad.jit", "   ✅ resources/app",
          "   ✅ config.json erstellt\n", "   ✅ MicroSIP konfiguriert",
          "   ℹ️ MicroSIP war nicht aktiv (Neustart nicht nötig)", "   ✅ Desktop-Verknüpfung erstellt\n",
          "   ✅ Startmenü-Einträge erstellt\n", "   ✅ Autostart konfiguriert\n"})
        EXPECT_TRUE(r.logged(line)) << line << "\n" << r.all();

    // Programs and model copied with their times; documents and images from the resources.
    for (const std::string& name : inst::program_files()) {
        EXPECT_EQ(read_file_bytes(t.install_dir / name), name);
        EXPECT_EQ(fs::last_write_time(t.install_dir / name), fs::last_write_time(t.source / name));
    }
    EXPECT_EQ(read_file_bytes(t.install_dir / "silero_vad.jit"), "silero_vad.jit");
    // README.txt names the model the first start fetches, with its size.
    const std::string readme = read_file_bytes(t.install_dir / "README.txt");
    EXPECT_NE(readme.find("Das Whisper-Sprachmodell („medium“, ca. 1,5 GB) wird beim ersten Start"),
              std::string::npos)
        << readme;
    EXPECT_EQ(readme.find('@'), std::string::npos);
    EXPECT_TRUE(fs::exists(t.install_dir / "LICENSES.txt"));
    EXPECT_TRUE(fs::exists(t.install_dir / "resources" / "app" / "tray_icon.png"));

    // The manifest lists every file and folder the run made, with the hashes of what is there.
    const auto manifest = installation::read_manifest(t.install_dir);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->install_folder, t.install_dir);
    std::vector<std::string> listed;
    for (const auto& f : manifest->files) {
        listed.push_back(f.path);
        EXPECT_TRUE(installation::file_matches(manifest->inside(f.path), f.digest)) << f.path;
    }
    std::vector<std::string> expected_files = inst::program_files();
    expected_files.insert(expected_files.end(),
                          {"silero_vad.jit", "README.txt", "LICENSES.txt", "resources/app/logo_large.png",
                           "resources/app/tray_icon.png"});
    std::sort(listed.begin(), listed.end());
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(listed, expected_files);
    EXPECT_EQ(manifest->folders, (std::vector<std::string>{"", "resources", "resources/app"}));
    std::vector<std::string> links;
    for (const auto& f : manifest->outside_files) links.push_back(f.path);
    EXPECT_EQ(
        links,
        (std::vector<std::string>{
            pf::path_to_utf8(inst::desktop_shortcut_path()),
            pf::path_to_utf8(inst::startmenu_folder() / pf::shortcut_file_name("Talmirone")),
            pf::path_to_utf8(inst::startmenu_folder() / pf::shortcut_file_name("Talmirone deinstallieren")),
            pf::path_to_utf8(inst::autostart_shortcut_path())}));
    // The menu folder and its parent, which the fresh tree lacked; the desktop and autostart
    // folders were there.
    EXPECT_EQ(manifest->outside_folders,
              (std::vector<std::string>{pf::path_to_utf8(inst::startmenu_folder()),
                                        pf::path_to_utf8(inst::startmenu_folder().parent_path())}));
    EXPECT_FALSE(fs::exists(t.install_dir / "talmirone_install.marker"));

    // User data and the first configuration.
    const fs::path data = t.base("LOCALAPPDATA") / "Talmirone";
    EXPECT_TRUE(fs::is_directory(data / "conversations"));
    EXPECT_TRUE(fs::is_directory(data / "temp_audio"));
    EXPECT_EQ(read_file_bytes(data / "config.json"), inst::first_config_text(data, choice));

    // The softphone's settings: triggers for the installed launcher, the old file as backup.
    EXPECT_EQ(read_file_bytes(t.ini),
              "[Settings]\r\nvolume=5\r\n" + triggers_for(t.install_dir) + "\n[Account]\r\n");
    EXPECT_EQ(read_file_bytes(sp::backup_path(t.ini)), "[Settings]\r\nvolume=5\r\n[Account]\r\n");
    EXPECT_EQ(fs::last_write_time(sp::backup_path(t.ini)), ini_time);
    EXPECT_FALSE(out.flags.microsip_was_running_before);
    EXPECT_TRUE(out.flags.microsip_restarted);

    // Shortcuts: target, working folder and description.
    const auto check = [&](const fs::path& link, const char* program, const char* description) {
        const pf::Shortcut s = pf::read_shortcut(link);
        EXPECT_EQ(s.target, t.install_dir / pf::executable_image_name(program)) << link;
        EXPECT_EQ(s.working_directory, t.install_dir) << link;
        EXPECT_EQ(s.description, description) << link;
    };
    check(inst::desktop_shortcut_path(), "Talmirone", "Talmirone - Live Call Transcription");
    check(inst::startmenu_folder() / pf::shortcut_file_name("Talmirone"), "Talmirone",
          "Talmirone - Live Call Transcription");
    check(inst::startmenu_folder() / pf::shortcut_file_name("Talmirone deinstallieren"), "uninstall",
          "Talmirone deinstallieren");
    check(inst::autostart_shortcut_path(), "Talmirone", "Talmirone - Live Call Transcription");
    EXPECT_EQ(inst::desktop_shortcut_path().parent_path(), t.base("USERPROFILE") / "Desktop");
}

TEST(InstallRun, ReinstallKeepsWhatIsNotOursAndMissingFilesAreErrors) {
    InstallTree t("install_run_reuse");
    t.put_programs();
    inst::InstallOptions o = t.options();
    o.create_desktop_shortcut = o.create_startmenu = o.enable_autostart = false;
    RecordingReporter first;
    ASSERT_TRUE(inst::perform_install(o, {}, first.reporter()).succeeded) << first.all();
    write_file_bytes(t.install_dir / "notes.txt", "mine");
    write_file_bytes(t.install_dir / "README.txt", "old");

    // The second run, from a source folder without programs: it installs what it has, keeps the
    // user's file, and says that it failed.
    fs::remove_all(t.source);
    RecordingReporter r;
    const inst::InstallOutcome out = inst::perform_install(o, {}, r.reporter());
    EXPECT_TRUE(out.completed) << r.all();
    EXPECT_FALSE(out.succeeded);
    EXPECT_EQ(out.errors.size(), inst::program_files().size()) << r.all();
    for (const std::string& name : inst::program_files()) {
        EXPECT_TRUE(r.logged("   ❌ " + name + " nicht gefunden")) << r.all();
        EXPECT_TRUE(r.logged("   ❌ " + name + " nicht gefunden: " + pf::path_to_utf8(t.source / name)))
            << r.all();
    }
    EXPECT_TRUE(r.logged("⚠️ Installation mit Fehlern abgeschlossen:"));
    EXPECT_FALSE(r.logged("✅ Installation erfolgreich abgeschlossen!"));
    EXPECT_EQ(r.statuses.back(), "Installation mit Fehlern abgeschlossen!");
    EXPECT_TRUE(r.logged("   ⚠️ silero_vad.jit nicht gefunden"));  // optional: fetched at the first start
    EXPECT_EQ(read_file_bytes(t.install_dir / "notes.txt"), "mine");
    EXPECT_NE(read_file_bytes(t.install_dir / "README.txt"), "old");
    // The programs of the first run are still listed; the user's file never is.
    const auto manifest = installation::read_manifest(t.install_dir);
    ASSERT_TRUE(manifest);
    std::vector<std::string> listed;
    for (const auto& f : manifest->files) listed.push_back(f.path);
    for (const std::string& name : inst::program_files())
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "notes.txt"), listed.end());
    EXPECT_EQ(manifest->folders.front(), "");  // still ours from the first run
}

TEST(InstallRun, ShortcutThatCannotBeMadeIsAnErrorAndMissingFoldersAreMade) {
    InstallTree t("install_run_shortcuts");
    t.put_programs();
    // A file where the desktop folder belongs: no shortcut can go there. The missing autostart
    // folder and the start menu's folders are made and listed as ours.
    fs::remove_all(t.base("USERPROFILE") / "Desktop");
    write_file_bytes(t.base("USERPROFILE") / "Desktop", "not a folder");
    fs::remove_all(inst::autostart_shortcut_path().parent_path());
    RecordingReporter r;
    ::testing::internal::CaptureStdout();
    const inst::InstallOutcome out = inst::perform_install(t.options(), {}, r.reporter());
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.completed);
    EXPECT_FALSE(out.succeeded);
    EXPECT_EQ(out.errors, std::vector<std::string>{"Desktop-Verknüpfung nicht erstellt"});
    EXPECT_TRUE(r.logged("   ❌ Konnte Desktop-Verknüpfung nicht erstellen\n")) << r.all();
    EXPECT_TRUE(r.logged("   ✅ Startmenü-Einträge erstellt\n"));
    EXPECT_TRUE(r.logged("   ✅ Autostart konfiguriert\n"));
    EXPECT_TRUE(fs::exists(inst::autostart_shortcut_path()));
    EXPECT_NE(printed.find("Fehler bei Desktop-Verknüpfung: "), std::string::npos) << printed;
    const auto manifest = talmirone::installation::read_manifest(t.install_dir);
    ASSERT_TRUE(manifest);
    for (const fs::path& made : {inst::autostart_shortcut_path().parent_path(), inst::startmenu_folder(),
                                 inst::startmenu_folder().parent_path()})
        EXPECT_NE(std::find(manifest->outside_folders.begin(), manifest->outside_folders.end(),
                            pf::path_to_utf8(made)),
                  manifest->outside_folders.end())
            << pf::path_to_utf8(made);
    EXPECT_EQ(manifest->outside_folders.size(), 3u);  // nothing that was there before
}

TEST(InstallRun, FailurePathStopsTheRunAndKeepsWhatWasThere) {
    struct Case {
        const char* what;
        std::function<void(InstallTree&)> prepare;
        const char* last_status_before_failure;
    };
    const Case cases[] = {
        {"install folder is a file", [](InstallTree& t) { write_file_bytes(t.install_dir, "file"); },
         "Erstelle Installationsverzeichnis..."},
        {"config.json taken by a folder",
         [](InstallTree& t) {
             fs::create_directories(t.base("LOCALAPPDATA") / "Talmirone" / "config.json" / "x");
         },
         "Erstelle Konfiguration..."},
    };
    for (const Case& c : cases) {
        InstallTree t("install_run_failure");
        c.prepare(t);
        RecordingReporter r;
        const inst::InstallOutcome out = inst::perform_install(t.options(), {}, r.reporter());
        EXPECT_FALSE(out.succeeded) << c.what;
        EXPECT_FALSE(out.error.empty()) << c.what;
        EXPECT_EQ(r.lines.back(), "\n❌ FEHLER: " + out.error) << c.what;
        ASSERT_GE(r.statuses.size(), 2u);
        EXPECT_EQ(r.statuses.back(), "Installation fehlgeschlagen!") << c.what;
        EXPECT_EQ(r.statuses[r.statuses.size() - 2], c.last_status_before_failure) << c.what;
        EXPECT_FALSE(r.logged("✅ Installation erfolgreich abgeschlossen!")) << c.what;
    }
}

TEST(InstallRun, FullDiskLeavesTheOldConfigWhole) {
    InstallTree t("install_run_full_disk");
    const fs::path config = t.base("LOCALAPPDATA") / "Talmirone" / "config.json";
    write_file_bytes(config, "{\"audio\": {}}");
    inst::InstallOptions o = t.options();
    o.documents_dir = t.root / "no-documents";  // keep every copied file below the limit
    o.app_resources_dir = t.root / "no-images";
    RecordingReporter r;
    inst::InstallOutcome out;
    {
        FileSizeLimit limit(200);  // the marker fits, the config text (about 1 KB) does not
        out = inst::perform_install(o, {}, r.reporter());
    }
    EXPECT_FALSE(out.succeeded) << r.all();
    EXPECT_EQ(r.statuses[r.statuses.size() - 2], "Erstelle Konfiguration...");
    EXPECT_EQ(read_file_bytes(config), "{\"audio\": {}}");
    for (const auto& entry : fs::directory_iterator(config.parent_path()))  // no temporary file left
        EXPECT_TRUE(entry.is_directory() || entry.path() == config) << entry.path();
}

TEST(InstallRun, RunningSoftphoneIsStoppedAndStartedAgain) {
    if (!talmirone::test::in_own_pid_namespace()) GTEST_SKIP() << "needs a PID namespace of its own";
    InstallTree t("install_run_softphone");
    t.put_programs();
    t.put_ini("[Settings]\n");
    const fs::path exe = start_stand_in(t.ini.parent_path());
    ASSERT_TRUE(sp::is_running());
    RecordingReporter r;
    const inst::InstallOutcome out = inst::perform_install(t.options(), {}, r.reporter());
    ASSERT_TRUE(out.succeeded) << r.all();
    for (const char* line :
         {"   ℹ️ MicroSIP läuft - wird für Konfiguration beendet",
          "   ⏳ Warte bis MicroSIP vollständig beendet ist...",
          "   💾 Backup erstellt: microsip.ini.backup_talmirone", "   ✅ microsip.ini erfolgreich aktualisiert",
          "   ✅ MicroSIP konfiguriert", "   🔄 Versuche MicroSIP neu zu starten...",
          "   ✅ MicroSIP wurde erfolgreich neu gestartet"})
        EXPECT_TRUE(r.logged(line)) << line << "\n" << r.all();
    EXPECT_TRUE(out.flags.microsip_was_running_before);
    EXPECT_TRUE(out.flags.microsip_restarted);
    EXPECT_TRUE(eventually([&] { return starts_recorded(exe.parent_path()) == 2; }));
    EXPECT_TRUE(sp::is_running());
    sp::stop();
}

TEST(InstallRun, SoftphoneStaysStoppedWhenItsEditFailsOrItsProgramIsMissing) {
    if (!talmirone::test::in_own_pid_namespace()) GTEST_SKIP() << "needs a PID namespace of its own";
    {
        // A path the settings file cannot hold: the edit fails, the softphone is not started again.
        InstallTree t("install_run_softphone_fails");
        t.put_ini("[Settings]\n");
        const fs::path exe = start_stand_in(t.ini.parent_path());
        inst::InstallOptions o = t.options();
        o.install_path = t.root / "Pr\xe2\x82\xac" / "Talmirone";
        RecordingReporter r;
        const inst::InstallOutcome out = inst::perform_install(o, {}, r.reporter());
        EXPECT_TRUE(out.completed) << r.all();        // the softphone step never stops the run
        EXPECT_FALSE(out.succeeded);                  // but its failure is one of the run
        ASSERT_EQ(out.errors.size(), 4u) << r.all();  // no programs to copy, and the softphone step
        EXPECT_EQ(out.errors.back(), "MicroSIP-Konfiguration fehlgeschlagen: " + pf::path_to_utf8(t.ini));
        EXPECT_TRUE(r.logged("   ❌ MicroSIP-Konfiguration fehlgeschlagen\n")) << r.all();
        EXPECT_TRUE(out.flags.microsip_was_running_before);
        EXPECT_FALSE(out.flags.microsip_restarted);
        EXPECT_TRUE(eventually([] { return !sp::is_running(); }));
        EXPECT_EQ(read_file_bytes(t.ini), "[Settings]\n");
        EXPECT_EQ(starts_recorded(exe.parent_path()), 1);
    }
    {
        // The program folder holds no microsip.exe.
        InstallTree t("install_run_softphone_missing");
        t.put_ini("[Settings]\n");
        start_stand_in(t.root / "elsewhere");
        inst::InstallOptions o = t.options();
        RecordingReporter r;
        const inst::InstallOutcome out = inst::perform_install(o, {}, r.reporter());
        EXPECT_TRUE(out.completed);
        EXPECT_FALSE(out.succeeded);
        EXPECT_EQ(
            out.errors.back(),
            "MicroSIP wurde beendet und konnte nicht neu gestartet werden (MicroSIP.exe nicht gefunden)");
        EXPECT_TRUE(r.logged("   ⚠️ MicroSIP.exe nicht gefunden: " +
                             pf::path_to_utf8(t.ini.parent_path() / "microsip.exe")))
            << r.all();
        EXPECT_FALSE(out.flags.microsip_restarted);
    }
}

TEST(InstallRun, FailedRunStillListsWhatItMadeAndALegacyFolderIsTakenOver) {
    {
        // config.json cannot be written: the run stops, but what it copied is in the manifest.
        InstallTree t("install_run_failed_manifest");
        t.put_programs();
        fs::create_directories(t.base("LOCALAPPDATA") / "Talmirone" / "config.json" / "x");
        RecordingReporter r;
        const inst::InstallOutcome out = inst::perform_install(t.options(), {}, r.reporter());
        ASSERT_FALSE(out.completed);
        const auto manifest = installation::read_manifest(t.install_dir);
        ASSERT_TRUE(manifest) << r.all();
        EXPECT_EQ(manifest->files.size(), 8u);  // 3 programs, the model, 2 documents, 2 images
        EXPECT_EQ(manifest->folders.front(), "");
    }
    {
        // An installation from before the manifest: its known files and marker become ours, the
        // user's file in it does not.
        InstallTree t("install_run_legacy");
        t.put_programs();
        for (const std::string& name : inst::program_files()) write_file_bytes(t.install_dir / name, "old");
        write_file_bytes(t.install_dir / "talmirone_install.marker", "Talmirone install folder\r\n");
        write_file_bytes(t.install_dir / "Notizen.txt", "mine");
        RecordingReporter r;
        inst::InstallOptions o = t.options();
        o.create_desktop_shortcut = o.create_startmenu = o.enable_autostart = false;
        ASSERT_TRUE(inst::perform_install(o, {}, r.reporter()).succeeded) << r.all();
        EXPECT_TRUE(
            r.logged("   ℹ️ Bestehende Installation ohne Manifest: bekannte Dateien werden übernommen"));
        const auto manifest = installation::read_manifest(t.install_dir);
        ASSERT_TRUE(manifest);
        std::vector<std::string> listed;
        for (const auto& f : manifest->files) listed.push_back(f.path);
        EXPECT_NE(std::find(listed.begin(), listed.end(), "talmirone_install.marker"), listed.end());
        EXPECT_EQ(std::find(listed.begin(), listed.end(), "Notizen.txt"), listed.end());
        EXPECT_EQ(read_file_bytes(t.install_dir / "Notizen.txt"), "mine");
    }
}
