// The uninstaller's building blocks: sizes, the safe removals and their messages, the install folder
// check, the switches of the unattended mode and the clean-up script's exact text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/paths.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "uninstall/removal/cleanup_script.h"
#include "installation/install_manifest.h"
#include "uninstall/removal/install_folder.h"
#include "uninstall/removal/locations.h"
#include "uninstall/removal/removal.h"
#include "uninstall/removal/uninstall_options.h"
#include "uninstall/removal/undeletable.h"
#include "uninstall/removal/windows_tree.h"

namespace talmirone::uninstall {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_file_bytes;

TEST(Sizes, MegabytesOfAllFilesBelowAndJsonCount) {
    ScratchDir dir("sizes");
    write_file_bytes(dir / "a.bin", std::string(1 << 20, 'a'));
    write_file_bytes(dir / "sub" / "deeper" / "b.json", std::string(1 << 19, 'b'));
    write_file_bytes(dir / "c.json", "");
    write_file_bytes(dir / "d.JSON.txt", "x");
    EXPECT_NEAR(calculate_dir_size(dir.path()), 1.5 + 1.0 / 1048576, 1e-9);
    EXPECT_EQ(count_json_files(dir.path()), 1u);  // only directly in the folder
    EXPECT_EQ(calculate_dir_size(dir / "missing"), 0.0);
    EXPECT_EQ(count_json_files(dir / "missing"), 0u);
#ifndef _WIN32
    // A link is not followed: the hub cache's snapshot links would count every model twice.
    fs::create_symlink(dir / "a.bin", dir / "sub" / "link.bin");
    fs::create_directory_symlink("/usr", dir / "usr");
    EXPECT_NEAR(calculate_dir_size(dir.path()), 1.5 + 1.0 / 1048576, 1e-9);
#endif
}

TEST(SafeRemoval, MessagesForMissingRemovedAndFailed) {
    ScratchDir dir("removal");
    EXPECT_EQ(remove_directory_safe(dir / "none").message, "Verzeichnis existiert nicht");
    EXPECT_TRUE(remove_directory_safe(dir / "none").success);
    EXPECT_EQ(remove_file_safe(dir / "none.lnk").message, "Datei existiert nicht");

    write_file_bytes(dir / "full" / "x" / "y.txt", "y");
    write_file_bytes(dir / "one.lnk", "l");
    const RemovalResult folder = remove_directory_safe(dir / "full");
    const RemovalResult file = remove_file_safe(dir / "one.lnk");
    EXPECT_TRUE(folder.success && file.success);
    EXPECT_EQ(folder.message, "Erfolgreich entfernt");
    EXPECT_EQ(file.message, "Erfolgreich entfernt");
    EXPECT_FALSE(test::present(dir / "full"));
    EXPECT_FALSE(test::present(dir / "one.lnk"));

    // A held file: the error text (which names the long path) is cut to its first 80 characters.
    const fs::path held = dir / std::string(60, 'h') / "gehalten.txt";
    write_file_bytes(held, "h");
    test::Undeletable hold(held);
    const RemovalResult failed = remove_directory_safe(held.parent_path());
    hold.release();
    EXPECT_FALSE(failed.success);
    ASSERT_TRUE(failed.message.starts_with("Fehler: ")) << failed.message;
    EXPECT_EQ(failed.message.size(), std::string("Fehler: ").size() + 80) << failed.message;
}

TEST(SafeRemoval, ErrorTextsAreCutByCharactersNotBytes) {
    EXPECT_EQ(first_characters("Zugriff verweigert: ä", 21), "Zugriff verweigert: ä");
    EXPECT_EQ(first_characters("ääää", 2), "ää");
    EXPECT_EQ(first_characters("kurz", 80), "kurz");
    EXPECT_EQ(first_characters("a\xff"
                               "b",
                               2),
              "a\xff");
}

TEST(SafeRemoval, BestEffortTreeRemovalSkipsWhatIsHeld) {
    ScratchDir dir("best_effort");
    write_file_bytes(dir / "data" / "config.json", "{}");
    write_file_bytes(dir / "data" / "temp_audio" / "nadrelo.log", "l");
    write_file_bytes(dir / "data" / "conversations" / "a.json", "{}");
    {
        test::Undeletable hold(dir / "data" / "temp_audio" / "nadrelo.log");
        EXPECT_FALSE(remove_tree_best_effort(dir / "data"));
    }
    EXPECT_FALSE(test::present(dir / "data" / "config.json"));
    EXPECT_FALSE(test::present(dir / "data" / "conversations"));
    EXPECT_TRUE(test::present(dir / "data" / "temp_audio" / "nadrelo.log"));
    EXPECT_TRUE(remove_tree_best_effort(dir / "data"));  // half gone before: the rest goes now
    EXPECT_TRUE(remove_tree_best_effort(dir / "data"));
}

TEST(ModelFolders, ExactlyTheSourcesTableAndTheChosenRepository) {
    ScratchDir dir("hub");
    const fs::path cache = dir / "cache";
    for (const char* name :
         {"models--Systran--faster-whisper-base", "models--guillaumekln--faster-whisper-tiny",
          "models--openai--whisper-large-v3", "models--someone--whisper-de", "models--other--whisper",
          "models--other--faster-whisper-base", "models--other--tokenizer", "datasets--x--faster-whisper",
          "version.txt"})
        write_file_bytes(cache / name / "f", "x");
    auto names = [&](const fs::path& user_data) {
        std::vector<std::string> n;
        for (const auto& p : whisper_model_folders(cache, user_data)) n.push_back(p.filename().string());
        std::sort(n.begin(), n.end());
        return n;
    };
    const std::vector<std::string> table{"models--Systran--faster-whisper-base",
                                         "models--guillaumekln--faster-whisper-tiny",
                                         "models--openai--whisper-large-v3"};
    EXPECT_EQ(names({}), table);
    // The repository the user chose in the settings is ours too; a chosen folder elsewhere is not
    // touched, and neither is anything when config.json is unreadable.
    write_file_bytes(dir / "data" / "config.json", R"({"audio": {"whisper_model": "someone/whisper-de"}})");
    auto with_chosen = table;
    with_chosen.push_back("models--someone--whisper-de");
    EXPECT_EQ(names(dir / "data"), with_chosen);
    write_file_bytes(
        dir / "data" / "config.json",
        R"({"audio": {"whisper_model": ")" + (cache / "models--other--whisper").generic_string() + "\"}}");
    EXPECT_EQ(names(dir / "data"), table);
    write_file_bytes(dir / "data" / "config.json", "{\"audio\": ");
    EXPECT_EQ(names(dir / "data"), table);
    EXPECT_TRUE(whisper_model_folders(dir / "missing").empty());
}

TEST(ModelFolders, TheCacheIsWhereTheDownloadPutsIt) {
    test::ScopedEnv env;
    env.set("HF_HUB_CACHE", nullptr);
    env.set("HUGGINGFACE_HUB_CACHE", nullptr);
    env.set("HF_HOME", "/srv/hf");
    EXPECT_EQ(get_whisper_cache_location(), fs::path("/srv/hf") / "hub");
    env.set("HF_HUB_CACHE", "/srv/cache");
    EXPECT_EQ(get_whisper_cache_location(), fs::path("/srv/cache"));
}

TEST(InstallFolder, OnlyAFolderWithItsOwnManifestOrTheOldMarkerIsOurs) {
    test::WindowsTree tree;
    const fs::path dir = tree.locations.install_path;
    const auto refused = check_install_folder(dir);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.reason.find("talmirone_install.manifest fehlt"), std::string::npos) << refused.reason;

    tree.install_programs();
    const auto ours = check_install_folder(dir);
    ASSERT_TRUE(ours.ok) << ours.reason;
    EXPECT_FALSE(ours.legacy);
    EXPECT_EQ(ours.manifest.files.size(), 7u);

    // A copy of the whole folder elsewhere: its manifest names the original.
    fs::copy(dir, tree.root() / "Kopie", fs::copy_options::recursive);
    EXPECT_FALSE(check_install_folder(tree.root() / "Kopie").ok);
    write_file_bytes(dir / installation::kManifestName, "{\"format\": ");
    EXPECT_FALSE(check_install_folder(dir).ok);

    // Before the manifest: the marker and the three programs; what counts as ours is known by name.
    tree.install_legacy_programs();
    write_file_bytes(dir / "Notizen.txt", "mine");
    const auto legacy = check_install_folder(dir);
    ASSERT_TRUE(legacy.ok) << legacy.reason;
    EXPECT_TRUE(legacy.legacy);
    for (const auto& f : legacy.manifest.files) EXPECT_NE(f.path, "Notizen.txt");
    write_file_bytes(dir / installation::kLegacyMarkerName, "something else\r\n");
    EXPECT_FALSE(check_install_folder(dir).ok);
    tree.install_legacy_programs();
    fs::remove(dir / installed_program_names()[1]);
    const auto missing = check_install_folder(dir);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.reason.find(installed_program_names()[1]), std::string::npos) << missing.reason;

    // The old installer put its marker anywhere, the home folder too: that is never an install folder.
    for (const auto& name : installed_program_names()) write_file_bytes(tree.profile() / name, "p");
    write_file_bytes(tree.profile() / installation::kLegacyMarkerName, "Talmirone install folder\r\n");
    const auto home = check_install_folder(tree.profile());
    EXPECT_FALSE(home.ok);
    EXPECT_NE(home.reason.find("Ihr Benutzerordner"), std::string::npos) << home.reason;
}

TEST(CommandLine, SwitchesTurnOptionsOnAndOff) {
    const auto defaults = parse_command_line({});
    EXPECT_FALSE(defaults.silent);
    EXPECT_FALSE(defaults.options.remove_user_data || defaults.options.remove_conversations ||
                 defaults.options.remove_whisper_cache);
    EXPECT_TRUE(defaults.options.remove_autostart && defaults.options.remove_startmenu &&
                defaults.options.remove_desktop_shortcut && defaults.options.remove_log);

    const auto all = parse_command_line({"/silent", "/removedata", "/REMOVECONVERSATIONS", "/removemodels",
                                         "/keepautostart", "/KeepStartMenu", "/keepdesktop", "/keeplog"});
    EXPECT_TRUE(all.silent);
    EXPECT_FALSE(all.error);
    EXPECT_TRUE(all.options.remove_user_data && all.options.remove_conversations &&
                all.options.remove_whisper_cache);
    EXPECT_FALSE(all.options.remove_autostart || all.options.remove_startmenu ||
                 all.options.remove_desktop_shortcut || all.options.remove_log);

    const auto bad = parse_command_line({"/silent", "/removeall", "x"});
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(*bad.error, "Unbekannter Schalter: /removeall");
}

TEST(CleanupScript, BatchTextRemovesOnlyItsFilesAndEmptyFolders) {
    const std::string p = "C:\\Program Files (x86)\\Talmirone & 100% ^Co ä!";
    const std::string q = "\"" + std::string("C:\\Program Files (x86)\\Talmirone & 100%% ^Co ä!");
    const std::string e = "C:\\Program Files (x86)\\Talmirone ^& 100%% ^^Co ä!";
    CleanupPlan plan;
    plan.install_folder = platform::utf8_to_path(p);
    plan.files = {platform::utf8_to_path(p + "\\uninstall.exe")};
    plan.folders = {platform::utf8_to_path(p + "\\resources"), plan.install_folder};
    const std::string expected =
        "@echo off\r\n"
        "setlocal DisableDelayedExpansion\r\n"
        "REM Talmirone Cleanup Script\r\n"
        "REM Wartet und entfernt die Programmdateien, dann die leeren Ordner\r\n"
        "\r\n"
        "REM Warte bis uninstall.exe vollständig beendet ist\r\n"
        "timeout /t 5 /nobreak > nul\r\n"
        "\r\n"
        "REM Mehrere Versuche, die Programmdateien zu löschen\r\n"
        "set /a TALMIRONE_VERSUCHE=0\r\n"
        ":RETRY\r\n"
        "echo Entferne Programmdateien in " +
        e +
        "...\r\n"
        "if exist " +
        q + "\\uninstall.exe\" if not exist " + q + "\\uninstall.exe\\*\" del /Q " + q +
        "\\uninstall.exe\" 2>nul\r\n"
        "if exist " +
        q + "\\uninstall.exe\" if not exist " + q +
        "\\uninstall.exe\\*\" goto WARTEN\r\n"
        "goto ORDNER\r\n"
        ":WARTEN\r\n"
        "set /a TALMIRONE_VERSUCHE+=1\r\n"
        "if %TALMIRONE_VERSUCHE% GEQ 30 goto AUFGEBEN\r\n"
        "echo Warte und versuche erneut...\r\n"
        "timeout /t 2 /nobreak > nul\r\n"
        "goto RETRY\r\n"
        "\r\n"
        ":AUFGEBEN\r\n"
        "echo Dateien konnten nicht entfernt werden: " +
        e +
        "\r\n"
        "\r\n"
        ":ORDNER\r\n"
        "REM Nur leere Ordner werden entfernt (rd ohne /S)\r\n"
        "rd " +
        q +
        "\\resources\" 2>nul\r\n"
        "rd " +
        q +
        "\" 2>nul\r\n"
        "\r\n"
        "echo Fertig!\r\n"
        "\r\n"
        "REM Lösche das Batch-Script selbst\r\n"
        "(goto) 2>nul & del \"%~f0\"\r\n";
    EXPECT_EQ(cleanup_script_text(platform::ScriptDialect::windows_batch, plan), expected);
    EXPECT_EQ(expected.find("/S"), expected.find("(rd ohne /S)") + 9);  // no "rd /S" anywhere
}

TEST(CleanupScript, ShellTextQuotesEveryPathAsOneWord) {
    CleanupPlan plan;
    plan.install_folder = "/opt/it's $(x) & `y`";
    plan.files = {"/opt/it's $(x) & `y`/uninstall"};
    plan.folders = {"/opt/it's $(x) & `y`"};
    const std::string text = cleanup_script_text(platform::ScriptDialect::posix_shell, plan);
    EXPECT_TRUE(text.starts_with("#!/bin/sh\n# Talmirone Cleanup Script\n"));
    EXPECT_NE(text.find("\nsleep 5\n"), std::string::npos);
    EXPECT_NE(text.find("\nordner='/opt/it'\\''s $(x) & `y`'\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  for datei in '/opt/it'\\''s $(x) & `y`/uninstall'; do\n"), std::string::npos)
        << text;
    EXPECT_NE(
        text.find("\nfor leer in '/opt/it'\\''s $(x) & `y`'; do\n  [ -n \"$leer\" ] && rmdir -- \"$leer\""),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\n  if [ \"$versuche\" -ge 30 ]; then\n"), std::string::npos);
    EXPECT_EQ(text.find("rm -r"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_TRUE(text.ends_with("\nrm -f -- \"$0\"\n"));
}

TEST(CleanupScript, StartsOutsideTheFolderItDeletes) {
    const fs::path install = platform::utf8_to_path("/tmp/x/Talmirone");
    EXPECT_EQ(cleanup_working_folder(install), install.parent_path());
    EXPECT_EQ(cleanup_working_folder(install.root_path()), platform::system_temp_dir());
}

}  // namespace
}  // namespace talmirone::uninstall
