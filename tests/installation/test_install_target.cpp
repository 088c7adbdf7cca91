// Which folders the installer accepts, over a Windows-shaped scratch tree: the user's and the
// system's folders, links, other programs' folders, parents of the profile are refused; new, empty
// and our own folders are accepted. Nothing here creates anything in the targets.
#include <gtest/gtest.h>

#include <functional>

#include "installation/install_manifest.h"
#include "installation/install_target.h"
#include "platform/paths.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace talmirone::installation {
namespace {

namespace fs = std::filesystem;

struct Tree {
    test::ScratchDir root{"targets"};
    test::ScopedEnv env;
    Tree() {
        for (const char* v :
             {"LOCALAPPDATA", "APPDATA", "ProgramFiles", "ProgramFiles(x86)", "USERPROFILE", "TMP", "TEMP"}) {
            fs::create_directories(root / v);
            env.set(v, platform::path_to_utf8(root / v));
        }
        test::write_file_bytes(home() / "Documents" / "Brief.txt", "letter");
        test::write_file_bytes(root / "ProgramFiles" / "Recorder" / "rec.exe", "other program");
    }
    fs::path home() const { return root / "USERPROFILE"; }
};

bool can_link() {
#ifdef _WIN32
    return false;  // making links needs a privilege the test may not have
#else
    return true;
#endif
}

TEST(InstallTarget, RefusedAndAcceptedFolders) {
    Tree t;
    const fs::path pf = t.root / "ProgramFiles";
    struct Case {
        const char* what;
        std::function<fs::path()> target;
        TargetKind expected;
        const char* reason_part;  // refused: a part of the reason
    };
    const Case cases[] = {
        {"home", [&] { return t.home(); }, TargetKind::refused, "Benutzerordner"},
        {"home with a trailing separator", [&] { return fs::path(platform::path_to_utf8(t.home()) + "/"); },
         TargetKind::refused, "Benutzerordner"},
        {"Documents", [&] { return t.home() / "Documents"; }, TargetKind::refused, "Dokumente"},
        {"Documents not yet made", [&] { return t.home() / "Downloads"; }, TargetKind::refused, "Downloads"},
        {"the profile's parent", [&] { return t.root.path(); }, TargetKind::refused, "enthält einen Ordner"},
        {"the programs folder", [&] { return pf; }, TargetKind::refused, "Programme"},
        {"the user-data folder", [&] { return t.root / "LOCALAPPDATA" / "Talmirone"; }, TargetKind::refused,
         "Talmirone-Benutzerdaten"},
        {"another program's folder", [&] { return pf / "Recorder"; }, TargetKind::refused, "nicht leer"},
        {"a file", [&] { return pf / "Recorder" / "rec.exe"; }, TargetKind::refused, "ist eine Datei"},
        {"a relative path", [] { return fs::path("Talmirone"); }, TargetKind::refused, "vollständigen Pfad"},
        {"the root", [&] { return t.root.path().root_path(); }, TargetKind::refused, "Wurzelverzeichnis"},
        {"a new folder", [&] { return pf / "Talmirone"; }, TargetKind::new_folder, ""},
        {"a new folder two levels down", [&] { return pf / "Vendor" / "Talmirone"; }, TargetKind::new_folder,
         ""},
        {"a new folder inside the home", [&] { return t.home() / "Programme" / "Talmirone"; },
         TargetKind::new_folder, ""},
        {"an empty folder",
         [&] {
             fs::create_directories(pf / "Leer");
             return pf / "Leer";
         },
         TargetKind::new_folder, ""},
        {"an installation of ours",
         [&] {
             InstallManifest m;
             m.install_folder = pf / "Ours";
             fs::create_directories(m.install_folder);
             test::write_file_bytes(m.install_folder / "Talmirone", "x");
             write_manifest(m);
             return m.install_folder;
         },
         TargetKind::existing_installation, ""},
        {"a copy of an installation (its manifest names another folder)",
         [&] {
             InstallManifest m;
             m.install_folder = pf / "Original";
             fs::create_directories(pf / "Copy");
             test::write_file_bytes(pf / "Copy" / kManifestName, manifest_text(m));
             return pf / "Copy";
         },
         TargetKind::refused, "Manifest gehört zu"},
        {"a broken manifest",
         [&] {
             test::write_file_bytes(pf / "Broken" / kManifestName, "{");
             return pf / "Broken";
         },
         TargetKind::refused, "kein gültiges JSON"},
        {"an installation from before the manifest",
         [&] {
             test::write_file_bytes(pf / "Old" / kLegacyMarkerName, "Talmirone install folder\r\n");
             test::write_file_bytes(pf / "Old" / "README.txt", "old");
             return pf / "Old";
         },
         TargetKind::legacy_installation, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TargetCheck check = check_install_target(c.target());
        EXPECT_EQ(check.kind, c.expected) << check.reason;
        EXPECT_NE(check.reason.find(c.reason_part), std::string::npos) << check.reason;
        EXPECT_EQ(check.accepted(), c.expected != TargetKind::refused);
    }
}

TEST(InstallTarget, ForeignFolderGetsItsSubfolderProposed) {
    Tree t;
    const TargetCheck foreign = check_install_target(t.root / "ProgramFiles" / "Recorder");
    ASSERT_TRUE(foreign.proposal);
    EXPECT_EQ(*foreign.proposal, t.root / "ProgramFiles" / "Recorder" / "Talmirone");
    EXPECT_TRUE(check_install_target(*foreign.proposal).accepted());
    // No proposal where the subfolder would be refused too (it is taken by a file).
    test::write_file_bytes(t.root / "ProgramFiles" / "Recorder" / "Talmirone", "a file");
    EXPECT_FALSE(check_install_target(t.root / "ProgramFiles" / "Recorder").proposal);
    EXPECT_FALSE(check_install_target(t.home()).proposal);  // protected: no proposal inside it either
}

TEST(InstallTarget, PathsThroughLinksAreRefused) {
    if (!can_link()) GTEST_SKIP() << "no links here";
    Tree t;
    fs::create_directory_symlink(t.home() / "Documents", t.root / "ProgramFiles" / "Docs");
    fs::create_directory_symlink(t.root / "ProgramFiles", t.root / "PF-link");
    for (const fs::path& target :
         {t.root / "ProgramFiles" / "Docs", t.root / "ProgramFiles" / "Docs" / "Talmirone",
          t.root / "PF-link" / "Talmirone"}) {
        const TargetCheck check = check_install_target(target);
        EXPECT_FALSE(check.accepted()) << target;
        EXPECT_NE(check.reason.find("Verknüpfung"), std::string::npos) << check.reason;
    }
    EXPECT_EQ(link_on_path(t.root / "PF-link" / "Talmirone" / "x"), t.root / "PF-link");
    EXPECT_FALSE(link_on_path(t.root / "ProgramFiles" / "Talmirone"));
}

}  // namespace
}  // namespace talmirone::installation
