// Installed and removed again as an administrator would do it unattended: the real `installer
// /silent` into a Windows-shaped scratch tree, some use (a saved conversation, a downloaded model),
// then the installed `uninstall /silent /removedata /removeconversations /removemodels`. Afterwards
// only the installer's backup of microsip.ini and what the user had made remain; microsip.ini is byte for
// byte what it was before the installation, and the clean-up script has removed the install folder within a
// minute. Runs in a process namespace of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/running_programs.h"
#include "platform/shell_folders.h"
#include "platform/shortcut.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "support/virtual_audio.h"

namespace fs = std::filesystem;
namespace pf = talmirone::platform;
using namespace std::chrono_literals;
using talmirone::test::read_file_bytes;
using talmirone::test::write_file_bytes;

namespace {

// Every regular file below root with its bytes (folders left behind empty do not count).
std::map<std::string, std::string> files_below(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && !e.is_symlink())
            files[pf::path_to_utf8(e.path())] = read_file_bytes(e.path());
    }
    return files;
}

std::string listing(const std::map<std::string, std::string>& files) {
    std::string out;
    for (const auto& [name, bytes] : files) out += name + "\n";
    return out;
}

}  // namespace

TEST(InstallThenUninstall, OnlyTheUsersOwnFilesAndTheBackupRemain) {
    talmirone::test::ScratchDir scratch("install_uninstall");
    const fs::path root = scratch.path() / "tree";
    talmirone::test::ScopedEnv env;
    for (const char* v :
         {"LOCALAPPDATA", "APPDATA", "ProgramFiles", "ProgramFiles(x86)", "USERPROFILE", "TEMP"}) {
        fs::create_directories(root / v);
        env.set(v, pf::path_to_utf8(root / v));
    }
    env.set("TMP", pf::path_to_utf8(root / "TEMP"));
    env.set("HF_ENDPOINT", "http://127.0.0.1:9");  // nothing is fetched
    for (const char* v : {"HF_HUB_CACHE", "HUGGINGFACE_HUB_CACHE", "HF_HOME", "XDG_CACHE_HOME"})
        env.set(v, nullptr);  // the model cache is the profile's
    fs::create_directories(root / "USERPROFILE" / "Desktop");
    fs::create_directories(root / "APPDATA" / "autostart");
    // The virtual cable the installer's detection looks for; its files live outside the tree.
    talmirone::test::VirtualAudio audio(scratch.path() / "audio");

    const fs::path ini = root / "APPDATA" / "MicroSIP" / "microsip.ini";
    // Another program's command under a key of its own survives both; one under cmdCallStart or
    // cmdCallEnd would not (the softphone has one command per event, the installer puts ours there).
    const std::string ini_before =
        "[Settings]\r\nringtone=ring.wav\r\ncmdCallBusy=\"C:\\Rec\\rec.exe\" /busy\r\n"
        "\r\n[Account1]\r\nlabel=B\xfcro\r\n";
    write_file_bytes(ini, ini_before);
    write_file_bytes(root / "USERPROFILE" / "Documents" / "Notizen.txt", "meine Notizen");
    write_file_bytes(
        root / "USERPROFILE" / ".cache" / "huggingface" / "hub" / "models--other--tokenizer" / "x",
        "not ours");
    const auto before = files_below(root);

    const fs::path dir = root / "ProgramFiles" / pf::utf8_to_path("Talmirone (Test) & Co ä");
    const auto install = pf::run_process(talmirone::test::program_path("installer"),
                                         {"/silent", "/dir=" + pf::path_to_utf8(dir)}, 120s);
    ASSERT_TRUE(install.finished()) << install.error;
    ASSERT_EQ(install.exit_code, 0) << install.output;
    ASSERT_NE(read_file_bytes(ini), ini_before);
    const fs::path desktop = pf::desktop_dir() / pf::shortcut_file_name("Talmirone");
    ASSERT_TRUE(fs::exists(desktop));

    // Some use: a saved conversation and a downloaded model.
    write_file_bytes(
        root / "LOCALAPPDATA" / "Talmirone" / "conversations" / "gespraech_2026-12-24_10-00-00.json", "{}");
    write_file_bytes(root / "USERPROFILE" / ".cache" / "huggingface" / "hub" /
                         "models--Systran--faster-whisper-base" / "blobs" / "abc",
                     std::string(1000, 'm'));

    const auto uninstall =
        pf::run_process(dir / pf::executable_image_name("uninstall"),
                        {"/silent", "/removedata", "/removeconversations", "/removemodels"}, 60s);
    ASSERT_TRUE(uninstall.finished()) << uninstall.error;
    EXPECT_EQ(uninstall.exit_code, 0) << uninstall.output;

    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (fs::exists(dir) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(dir)) << "the clean-up script did not remove the install folder within a minute";
    while (!fs::is_empty(root / "TEMP") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);

    EXPECT_EQ(read_file_bytes(ini), ini_before);
    auto expected = before;
    // The installer's byte copy of the settings file as it found it; by design nobody removes it.
    const fs::path backup = ini.parent_path() / "microsip.ini.backup_talmirone";
    expected[pf::path_to_utf8(backup)] = ini_before;
    const auto after = files_below(root);
    EXPECT_EQ(after, expected) << "left:\n"
                               << listing(after) << "expected:\n"
                               << listing(expected) << "uninstall said:\n"
                               << uninstall.output;
}
