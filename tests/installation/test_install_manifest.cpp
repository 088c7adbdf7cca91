// The manifest: written and read back, and every way a hostile or broken file is refused as a
// whole (so the uninstaller never acts on part of one).
#include <gtest/gtest.h>

#include "installation/install_manifest.h"
#include "platform/paths.h"
#include "support/scratch_dir.h"

namespace talmirone::installation {
namespace {

namespace fs = std::filesystem;

InstallManifest sample(const fs::path& folder) {
    InstallManifest m;
    m.install_folder = folder;
    m.files = {{"Talmirone", {5, sha256_hex("hello")}},
               {"resources/app/tray_icon.png", {3, sha256_hex("png")}}};
    m.folders = {"", "resources", "resources/app"};
    m.outside_files = {
        {platform::path_to_utf8(folder.parent_path() / "start" / "Talmirone.lnk"), {1, sha256_hex("l")}}};
    m.outside_folders = {platform::path_to_utf8(folder.parent_path() / "start")};
    return m;
}

TEST(InstallManifest, WrittenAndReadBack) {
    test::ScratchDir dir("manifest");
    const InstallManifest m = sample(dir / "Tälmirone");
    fs::create_directories(m.install_folder);
    write_manifest(m);
    EXPECT_EQ(read_manifest(m.install_folder), m);
    EXPECT_FALSE(read_manifest(dir.path()));  // no manifest: not an error
    EXPECT_EQ(m.inside("resources/app/tray_icon.png"),
              (m.install_folder / "resources" / "app" / "tray_icon.png"));
}

TEST(InstallManifest, HostileOrBrokenTextIsRefusedWhole) {
    test::ScratchDir dir("manifest_hostile");
    const std::string good = manifest_text(sample(dir / "T"));
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::string cases[] = {
        "",
        good.substr(0, good.size() / 2),                  // truncated
        "[" + good + "]",                                 // not an object
        std::string(2000, '[') + std::string(2000, ']'),  // deep nesting
        replaced("Talmirone install manifest", "Other"),  // someone else's file
        replaced("\"version\": 1", "\"version\": 2"),
        replaced("\"Talmirone\"", "\"../../.bashrc\""),  // leaves the folder
        replaced("\"Talmirone\"", "\"/etc/passwd\""),
        replaced("\"Talmirone\"", "\"C:\\\\Windows\\\\win.ini\""),
        replaced("\"Talmirone\"", "\"a/./b\""),
        replaced("\"resources\",", "\"..\","),
        replaced("\"size\": 5", "\"size\": -5"),
        replaced(sha256_hex("hello"), "xyz"),
        replaced("\"install_folder\": ", "\"install_folder\": \"relative\", \"x\": "),
    };
    for (const std::string& text : cases)
        EXPECT_THROW(parse_manifest(text), ManifestError) << text.substr(0, 200);
    EXPECT_NO_THROW(parse_manifest(good));
    EXPECT_THROW(parse_manifest(std::string(kMaxManifestBytes + 1, ' ')), ManifestError);
}

TEST(InstallManifest, FileMatchesOnlyTheFileAsRecorded) {
    test::ScratchDir dir("manifest_match");
    test::write_file_bytes(dir / "f", "hello");
    const FileDigest recorded{5, sha256_hex("hello")};
    EXPECT_TRUE(file_matches(dir / "f", recorded));
    test::write_file_bytes(dir / "f", "hellO");  // same size, other content
    EXPECT_FALSE(file_matches(dir / "f", recorded));
    EXPECT_FALSE(file_matches(dir / "missing", recorded));
    fs::create_directories(dir / "folder");
    EXPECT_FALSE(file_matches(dir / "folder", recorded));
#ifndef _WIN32
    test::write_file_bytes(dir / "g", "hello");
    fs::create_symlink(dir / "g", dir / "link");
    EXPECT_FALSE(file_matches(dir / "link", recorded));  // a link is never ours, whatever it points at
#endif
}

TEST(InstallManifest, SafeRelativePaths) {
    for (const char* ok : {"a", "a/b", "Tälmirone.exe", "resources/app/x.png"})
        EXPECT_TRUE(is_safe_relative_path(ok)) << ok;
    for (const char* bad : {"", "/a", "a//b", "a/", "..", "a/../b", "./a", "a\\b", "C:a", "c:/x"})
        EXPECT_FALSE(is_safe_relative_path(bad)) << bad;
}

}  // namespace
}  // namespace talmirone::installation
