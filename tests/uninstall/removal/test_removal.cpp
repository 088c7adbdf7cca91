// The uninstaller's building blocks: sizes, the safe removals and their messages, the install folder
// check, the switches of the unattended mode and the clean-up script's exact text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/paths.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "uninstall/removal/cleanup_script.h"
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

TEST(InstallFolder, MarkerAndProgramsMakeAnInstallFolder) {
    test::WindowsTree tree;
    const fs::path dir = tree.locations.install_path;
    EXPECT_FALSE(check_install_folder(dir).ok);
    tree.install_programs();
    EXPECT_TRUE(check_install_folder(dir).ok);

    write_file_bytes(dir / kInstallMarkerName, "Talmirone install folder\n");  // LF is fine too
    EXPECT_TRUE(check_install_folder(dir).ok);
    write_file_bytes(dir / kInstallMarkerName, "something else\r\n");
    EXPECT_FALSE(check_install_folder(dir).ok);
    tree.install_programs();
    fs::remove(dir / installed_program_names()[1]);
    const auto missing = check_install_folder(dir);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.reason.find(installed_program_names()[1]), std::string::npos) << missing.reason;
}

TEST(CommandLine, SwitchesTurnOptionsOnAndOff) {
    const auto defaults = parse_command_line({});
    EXPECT_FALSE(defaults.silent);
    EXPECT_FALSE(defaults.options.remove_user_data || defaults.options.remove_conversations ||
                 defaults.options.remove_whisper_cache);
    EXPECT_TRUE(defaults.options.remove_autostart && defaults.options.remove_startmenu);

    const auto all = parse_command_line({"/silent", "/removedata", "/REMOVECONVERSATIONS", "/removemodels",
                                         "/keepautostart", "/KeepStartMenu"});
    EXPECT_TRUE(all.silent);
    EXPECT_FALSE(all.error);
    EXPECT_TRUE(all.options.remove_user_data && all.options.remove_conversations &&
                all.options.remove_whisper_cache);
    EXPECT_FALSE(all.options.remove_autostart || all.options.remove_startmenu);

    const auto bad = parse_command_line({"/silent", "/removeall", "x"});
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(*bad.error, "Unbekannter Schalter: /removeall");
}

TEST(CleanupScript, BatchTextForAFolderWithCommandCharacters) {
    const std::string p = "C:\\Program Files (x86)\\Talmirone & 100% ^Co ä!";
    const std::string q = "\"C:\\Program Files (x86)\\Talmirone & 100%% ^Co ä!\"";
    const std::string e = "C:\\Program Files (x86)\\Talmirone ^& 100%% ^^Co ä!";
    const std::string expected =
        "@echo off\r\n"
        "setlocal DisableDelayedExpansion\r\n"
        "REM Talmirone Cleanup Script\r\n"
        "REM Wartet und löscht Installationsordner\r\n"
        "\r\n"
        "REM Warte bis uninstall.exe vollständig beendet ist\r\n"
        "timeout /t 5 /nobreak > nul\r\n"
        "\r\n"
        "REM Mehrere Versuche den Ordner zu löschen\r\n"
        "set /a TALMIRONE_VERSUCHE=0\r\n"
        ":RETRY\r\n"
        "if not exist " +
        q +
        " goto FERTIG\r\n"
        "echo Entferne " +
        e +
        "...\r\n"
        "rd /S /Q " +
        q +
        " 2>nul\r\n"
        "if not exist " +
        q +
        " goto FERTIG\r\n"
        "set /a TALMIRONE_VERSUCHE+=1\r\n"
        "if %TALMIRONE_VERSUCHE% GEQ 30 goto AUFGEBEN\r\n"
        "echo Warte und versuche erneut...\r\n"
        "timeout /t 2 /nobreak > nul\r\n"
        "goto RETRY\r\n"
        "\r\n"
        ":AUFGEBEN\r\n"
        "echo Ordner konnte nicht entfernt werden: " +
        e +
        "\r\n"
        "\r\n"
        ":FERTIG\r\n"
        "echo Fertig!\r\n"
        "\r\n"
        "REM Lösche das Batch-Script selbst\r\n"
        "(goto) 2>nul & del \"%~f0\"\r\n";
    EXPECT_EQ(cleanup_script_text(platform::ScriptDialect::windows_batch, p), expected);
}

TEST(CleanupScript, ShellTextQuotesTheFolderAsOneWord) {
    const std::string text =
        cleanup_script_text(platform::ScriptDialect::posix_shell, "/opt/it's $(x) & `y`");
    EXPECT_TRUE(text.starts_with("#!/bin/sh\n# Talmirone Cleanup Script\n"));
    EXPECT_NE(text.find("\nsleep 5\n"), std::string::npos);
    EXPECT_NE(text.find("\nordner='/opt/it'\\''s $(x) & `y`'\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  if [ \"$versuche\" -ge 30 ]; then\n"), std::string::npos);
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
