// The clean-up script run for real: by /bin/sh on Linux, by cmd.exe under wine in the Windows build
// (wine has no "timeout", so there the script's waits cost nothing and are checked by their bytes
// only; wine's cmd also cannot run the self-deleting last line, so the script file stays there).
#include <gtest/gtest.h>

#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/shell_script.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "uninstall/removal/cleanup_script.h"
#include "uninstall/removal/uninstall_run.h"
#include "uninstall/removal/undeletable.h"
#include "uninstall/removal/windows_tree.h"

namespace talmirone::uninstall {
namespace {

namespace fs = std::filesystem;
using test::present;
using test::ScratchDir;
using test::write_file_bytes;
using namespace std::chrono_literals;

#ifdef _WIN32
const char* kFolderName = "Talmirone (Test) & 100% ^Co ä";
#else
const char* kFolderName = "Talmirone (Test) & it's 100% ^Co ä $(x)";
#endif

platform::ProcessResult run_script(const fs::path& script, std::chrono::milliseconds limit) {
#ifdef _WIN32
    return platform::run_process("cmd.exe", {"/c", platform::path_to_utf8(script)}, limit);
#else
    return platform::run_process("/bin/sh", {script.string()}, limit);
#endif
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct ScriptFixture {
    ScratchDir dir{"cleanup"};
    fs::path folder = dir.path() / platform::utf8_to_path(kFolderName);
    fs::path scripts = dir.path() / "temp";
    CleanupPlan plan;
    ScriptFixture() {
        write_file_bytes(folder / platform::utf8_to_path("uninstall.exe"), "u");
        write_file_bytes(folder / "sub (1)" / "file & more.txt", "f");
        fs::create_directories(scripts);
        plan.install_folder = folder;
        plan.files = {folder / "uninstall.exe", folder / "sub (1)" / "file & more.txt"};
        plan.folders = {folder / "sub (1)", folder};
    }
};

TEST(CleanupRun, ScriptOnDiskIsTheTextInTheInterpretersEncoding) {
    ScriptFixture f;
    const fs::path script = write_cleanup_script(f.plan, f.scripts);
    EXPECT_EQ(script.parent_path(), f.scripts);
    const std::string text = cleanup_script_text(platform::native_script_dialect(), f.plan);
    EXPECT_EQ(test::read_file_bytes(script), platform::encode_script_text(text));
#ifdef _WIN32
    // OEM code pages 437 (wine's) and 850 (German Windows): "ä" is the byte 0x84, and a character
    // the code page lacks is refused instead of being written as a look-alike naming another folder.
    if (::GetOEMCP() == 437 || ::GetOEMCP() == 850) {
        EXPECT_NE(test::read_file_bytes(script).find("\x84"), std::string::npos);
        CleanupPlan chinese = f.plan;
        chinese.folders.push_back(f.dir.path() / platform::utf8_to_path("Talmirone \xe4\xb8\xad"));
        EXPECT_THROW(write_cleanup_script(chinese, f.scripts), platform::ScriptEncodingError);
    }
#endif
}

TEST(CleanupRun, RemovesTheFolderWhateverItsName) {
    ScriptFixture f;
    const fs::path script = write_cleanup_script(f.plan, f.scripts);
    const auto r = run_script(script, 60s);
    ASSERT_TRUE(r.finished()) << r.error;
    EXPECT_FALSE(present(f.folder)) << r.output;
    EXPECT_TRUE(present(f.dir.path() / "temp"));
    EXPECT_NE(r.output.find("Fertig!"), std::string::npos) << r.output;
    EXPECT_EQ(count(r.output, "Entferne "), 1u) << r.output;
#ifndef _WIN32
    EXPECT_NE(r.output.find(std::string("Entferne Programmdateien in ") + f.folder.string() + "..."),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(present(script));  // the script deletes itself
#endif
}

TEST(CleanupRun, GivesUpAfterThirtyAttempts) {
    ScriptFixture f;
    const fs::path held = f.folder / "sub (1)" / "file & more.txt";
    test::Undeletable hold(held);
    const fs::path script = write_cleanup_script(f.plan, f.scripts);
#ifndef _WIN32
    // The waits are taken by a "sleep" that returns at once, so the thirty attempts take no time.
    write_file_bytes(f.dir / "bin" / "sleep", "#!/bin/sh\nexit 0\n");
    fs::permissions(f.dir / "bin" / "sleep", fs::perms::owner_all);
    test::ScopedEnv env;
    env.set("PATH", (f.dir / "bin").string() + ":" + test::env_or("PATH", "/usr/bin:/bin"));
#endif
    const auto r = run_script(script, 120s);
    hold.release();
    ASSERT_TRUE(r.finished()) << r.error;
    EXPECT_EQ(count(r.output, "Entferne "), 30u) << r.output;
    EXPECT_EQ(count(r.output, "Warte und versuche erneut..."), 29u) << r.output;
    EXPECT_NE(r.output.find("Dateien konnten nicht entfernt werden: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Fertig!"), std::string::npos);
    EXPECT_TRUE(present(held));
    EXPECT_FALSE(present(f.folder / "uninstall.exe"));
    EXPECT_TRUE(present(f.folder / "sub (1)"));  // not empty: it stays
}

TEST(CleanupRun, KeepsEverythingItWasNotGiven) {
    ScriptFixture f;
    write_file_bytes(f.folder / "Notizen.txt", "mine");
    write_file_bytes(f.folder / "sub (1)" / "eigene.txt", "mine too");
    // A folder where a file of the plan was: del on it would empty it.
    fs::remove(f.folder / "uninstall.exe");
    write_file_bytes(f.folder / "uninstall.exe" / "inside.txt", "keep");
    const fs::path script = write_cleanup_script(f.plan, f.scripts);
    const auto r = run_script(script, 60s);
    ASSERT_TRUE(r.finished()) << r.error;
    EXPECT_FALSE(present(f.folder / "sub (1)" / "file & more.txt")) << r.output;
    for (const fs::path& kept : {f.folder / "Notizen.txt", f.folder / "sub (1)" / "eigene.txt",
                                 f.folder / "uninstall.exe" / "inside.txt"})
        EXPECT_TRUE(present(kept)) << kept << "\n" << r.output;
}

#ifndef _WIN32
TEST(CleanupRun, RetriesWhileAFileIsHeld) {
    ScriptFixture f;
    const fs::path held = f.folder / "sub (1)" / "file & more.txt";
    auto hold = std::make_unique<test::Undeletable>(held);
    const fs::path script = write_cleanup_script(f.plan, f.scripts);
    std::thread release([&] {
        std::this_thread::sleep_for(7s);  // past the first wait of 5 s and the first attempt
        hold->release();
    });
    const auto r = run_script(script, 60s);
    release.join();
    ASSERT_TRUE(r.finished()) << r.error;
    EXPECT_FALSE(present(f.folder)) << r.output;
    EXPECT_GE(count(r.output, "Warte und versuche erneut..."), 1u) << r.output;
    EXPECT_EQ(r.output.find("Dateien konnten nicht entfernt werden"), std::string::npos);
}
#endif

TEST(CleanupRun, DetachedStartOutsideTheFolderRemovesIt) {
    ScriptFixture f;
    const fs::path script = write_cleanup_script(f.plan, f.scripts);
    ASSERT_TRUE(start_cleanup(script, f.folder, [](std::chrono::milliseconds) {}));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (present(f.folder) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(present(f.folder));
    EXPECT_FALSE(start_cleanup(std::nullopt, f.folder));
    EXPECT_FALSE(start_cleanup(f.scripts / "missing.bat", f.folder));
#ifndef _WIN32
    while (present(script) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(present(script));
#endif
}

}  // namespace
}  // namespace talmirone::uninstall
