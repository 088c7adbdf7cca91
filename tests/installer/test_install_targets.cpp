// Install targets end to end, in one Windows-shaped scratch tree with canary files in and around
// every target: the installer refuses the user's and the system's folders, links into them, other
// programs' folders and the profile's parent without changing a byte anywhere; it installs into a
// new, an empty and an existing installation's folder, and the uninstaller (with every removal
// option) followed by its clean-up script takes away exactly what the installer made.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "install_tree.h"
#include "installer/run/install_run.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/running_programs.h"
#include "support/scoped_env.h"
#include "platform/shell_folders.h"
#include "platform/shortcut.h"
#include "uninstall/removal/uninstall_run.h"

namespace fs = std::filesystem;
namespace inst = talmirone::installer;
namespace pf = talmirone::platform;
namespace un = talmirone::uninstall;
using namespace std::chrono_literals;
using talmirone::test::InstallTree;
using talmirone::test::read_file_bytes;
using talmirone::test::RecordingReporter;
using talmirone::test::write_file_bytes;

namespace {

// Every file (with its bytes), folder and link below root.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const fs::path& root) {
    Snapshot s;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = pf::path_to_utf8(fs::relative(it->path(), root));
        if (pf::is_link(it->path())) {
            s[name] = "link to " + pf::path_to_utf8(fs::read_symlink(it->path()));
        } else if (it->is_directory()) {
            s[name] = "folder";
        } else {
            s[name] = read_file_bytes(it->path());
        }
    }
    return s;
}

// What after lacks of before, and what it has that before lacked, as lines.
std::string differences(const Snapshot& before, const Snapshot& after) {
    std::string out;
    for (const auto& [name, what] : before) {
        const auto it = after.find(name);
        if (it == after.end()) {
            out += "gone: " + name + "\n";
        } else if (it->second != what) {
            out += "changed: " + name + "\n";
        }
    }
    for (const auto& [name, what] : after)
        if (!before.count(name)) out += "new: " + name + (what == "folder" ? "/" : "") + "\n";
    return out;
}

struct Tree : InstallTree {
    fs::path home = base("USERPROFILE");
    fs::path programs = base("ProgramFiles");
    Tree() : InstallTree("install_targets") {
        put_programs();
        for (const char* canary :
             {".bashrc", "Documents/Brief.txt", "Documents/Steuer/2026.pdf", ".cache/x/y"})
            write_file_bytes(home / canary, canary);
        write_file_bytes(programs / "Recorder" / "rec.exe", "another program");
        write_file_bytes(programs / "Recorder" / "README.txt", "another program's readme");
        write_file_bytes(programs / "canary.txt", "beside the targets");
        write_file_bytes(root / "Temp" / "canary.txt", "temp");
        // The clean-up script goes into the temporary folder under a fixed name: each tree has its
        // own, so tests running side by side never run each other's script.
        for (const char* variable : {"TMP", "TEMP"}) env.set(variable, pf::path_to_utf8(root / "Temp"));
        fs::create_directory_symlink(home / "Documents", programs / "Docs");
    }
    un::UninstallLocations where(const fs::path& install) const {
        un::UninstallLocations w = un::current_locations();
        w.install_path = install;
        return w;
    }
};

inst::InstallOutcome install(Tree& t, const fs::path& target, RecordingReporter& r) {
    inst::InstallOptions o = t.options();
    o.install_path = target;
    return inst::perform_install(o, {}, r.reporter());
}

// The uninstaller with every removal, then its script (waits taken by a "sleep" that returns at once).
void uninstall_everything(Tree& t, const fs::path& target) {
    std::vector<std::string> log;
    un::RunHooks hooks;
    hooks.log = [&](const std::string& line) { log.push_back(line); };
    hooks.wait = [](std::chrono::milliseconds) {};
    const un::RunResult result =
        un::perform_uninstall(t.where(target), {true, true, true, true, true}, hooks);
    std::string text;
    for (const auto& l : log) text += l + "\n";
    ASSERT_FALSE(result.refused) << text;
    EXPECT_TRUE(result.failures.empty()) << text;
    ASSERT_TRUE(result.cleanup_batch) << text;
    const talmirone::test::ScratchDir bin("install_targets_bin");  // outside the tree
    write_file_bytes(bin / "sleep", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin / "sleep", fs::perms::owner_all);
    talmirone::test::ScopedEnv env;
    env.set("PATH", pf::path_to_utf8(bin.path()) + ":" + talmirone::test::env_or("PATH", "/usr/bin:/bin"));
    const auto run = pf::run_process("/bin/sh", {pf::path_to_utf8(*result.cleanup_batch)}, 60s);
    ASSERT_TRUE(run.finished()) << run.error;
    EXPECT_NE(run.output.find("Fertig!"), std::string::npos) << run.output;
}

}  // namespace

TEST(InstallTargets, UnsafeTargetsAreRefusedAndNothingChanges) {
    Tree t;
    struct Case {
        const char* what;
        fs::path target;
    };
    const Case cases[] = {
        {"the home folder", t.home},
        {"Documents", t.home / "Documents"},
        {"a link into Documents", t.programs / "Docs"},
        {"a folder through that link", t.programs / "Docs" / "Talmirone"},
        {"another program's folder", t.programs / "Recorder"},
        {"the profile's parent", t.root.path()},
        {"the programs folder", t.programs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Snapshot before = snapshot(t.root.path());
        RecordingReporter r;
        const inst::InstallOutcome out = install(t, c.target, r);
        EXPECT_TRUE(out.refused) << r.all();
        EXPECT_FALSE(out.completed);
        EXPECT_EQ(r.statuses.back(), "Installation fehlgeschlagen!");
        EXPECT_EQ(r.lines.back(), "\n❌ FEHLER: " + out.error);
        EXPECT_EQ(differences(before, snapshot(t.root.path())), "");
    }
}

TEST(InstallTargets, AcceptedTargetsInstallAndUninstallExactlyWhatWasMade) {
    struct Case {
        const char* what;
        std::function<fs::path(Tree&)> prepare;  // the target, made ready as the case needs
        bool folder_stays;                       // it existed before the installer came
    };
    const Case cases[] = {
        {"a new folder", [](Tree& t) { return t.programs / "Talmirone"; }, false},
        {"a new folder inside the home", [](Tree& t) { return t.home / "Programme" / "Talmirone"; }, false},
        {"an empty folder",
         [](Tree& t) {
             fs::create_directories(t.programs / "Leer");
             return t.programs / "Leer";
         },
         true},
        {"a fresh profile without desktop and autostart folders",
         [](Tree& t) {
             fs::remove_all(pf::desktop_dir());
             fs::remove_all(pf::startup_dir());
             return t.programs / "Talmirone";
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree t;
        const fs::path target = c.prepare(t);
        const Snapshot before = snapshot(t.root.path());
        RecordingReporter r;
        const inst::InstallOutcome out = install(t, target, r);
        ASSERT_TRUE(out.succeeded) << r.all();
        EXPECT_TRUE(fs::exists(target / pf::executable_image_name("Talmirone")));
        EXPECT_TRUE(fs::exists(pf::desktop_dir() / pf::shortcut_file_name("Talmirone")));
        uninstall_everything(t, target);
        // Gone is exactly what the installer made, the folders it needed for the shortcuts and
        // above the target included; every folder that was there before stays, empty or not.
        EXPECT_EQ(differences(before, snapshot(t.root.path())), "");
        EXPECT_EQ(fs::exists(target), c.folder_stays);
    }
}

TEST(InstallTargets, FoldersTheInstallerMadeStayWhenTheUserFilledThem) {
    Tree t;
    fs::remove_all(pf::desktop_dir());
    const fs::path target = t.home / "Programme" / "Talmirone";
    const Snapshot before = snapshot(t.root.path());
    RecordingReporter r;
    ASSERT_TRUE(install(t, target, r).succeeded) << r.all();
    write_file_bytes(pf::desktop_dir() / "Notiz.txt", "mine");
    write_file_bytes(t.home / "Programme" / "Spiel" / "spiel.exe", "mine");
    uninstall_everything(t, target);
    EXPECT_EQ(differences(before, snapshot(t.root.path())),
              "new: USERPROFILE/Desktop/\nnew: USERPROFILE/Desktop/Notiz.txt\nnew: USERPROFILE/Programme/\n"
              "new: USERPROFILE/Programme/Spiel/\nnew: USERPROFILE/Programme/Spiel/spiel.exe\n");
}

TEST(InstallTargets, ReinstallIntoOurFolderKeepsTheUsersFilesThroughTheUninstall) {
    Tree t;
    const fs::path target = t.programs / "Talmirone";
    RecordingReporter first;
    ASSERT_TRUE(install(t, target, first).succeeded) << first.all();
    write_file_bytes(target / "Meine Notizen.txt", "mine");
    write_file_bytes(target / "resources" / "app" / "eigenes.png", "mine");
    RecordingReporter second;
    const inst::InstallOutcome out = install(t, target, second);
    ASSERT_TRUE(out.succeeded) << second.all();
    uninstall_everything(t, target);
    EXPECT_EQ(read_file_bytes(target / "Meine Notizen.txt"), "mine");
    EXPECT_EQ(read_file_bytes(target / "resources" / "app" / "eigenes.png"), "mine");
    std::vector<std::string> left;
    for (const auto& [name, what] : snapshot(target)) left.push_back(name);
    EXPECT_EQ(left, (std::vector<std::string>{"Meine Notizen.txt", "resources", "resources/app",
                                              "resources/app/eigenes.png"}));
}
