// The settings file on disk through an installation and an uninstallation: every variant comes back
// byte for byte, with its protection and its link; files that cannot be decoded are refused and
// left alone. Runs under wine too (mode and owner are POSIX-only there; read-only is the attribute).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <functional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "softphone/settings_text.h"
#include "softphone/softphone_configuration.h"
#include "softphone/softphone_locations.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
namespace sp = talmirone::softphone;
using namespace std::string_literals;
using talmirone::test::read_file_bytes;
using talmirone::test::ScratchDir;
using talmirone::test::write_file_bytes;

namespace {

const std::string kLauncher = R"(C:\Program Files\Talmirone\Talmirone_Command.exe)";

std::string utf16le(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (const char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

struct Lines {
    std::vector<std::string> lines;
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& l) { lines.push_back(l); };
    }
    sp::ConfigureContext context() {
        return {sink(), [](std::chrono::milliseconds) {}};
    }
};

fs::perms perms_of(const fs::path& p) { return fs::status(p).permissions(); }

struct Variant {
    const char* what;
    std::string original;
    // Prepares the file (mode, link); returns false when this system cannot (the case is skipped).
    std::function<bool(const fs::path& ini)> prepare;
};

const std::string kRecorder =
    "[Settings]\r\nvolume=5\r\ncmdCallStart=C:\\Tools\\rec.exe start\r\ncmdIncomingCall=C:\\Tools\\rec.exe "
    "ring\r\n"
    "cmdCallEnd=C:\\Tools\\rec.exe stop\r\nname=M\xfcller\r\n[Account]\r\npassword=geheim\r\n";

}  // namespace

TEST(SettingsRoundTrip, InstallAndUninstallGiveBackTheFileWithItsProtection) {
    const auto nothing = [](const fs::path&) { return true; };
    const auto mode = [](fs::perms p) {
        return [p](const fs::path& ini) {
            fs::permissions(ini, p);
            return true;
        };
    };
    const Variant variants[] = {
        {"another program's triggers", kRecorder, nothing},
        {"a comment and a tool that name us",
         "[Settings]\n;Talmirone: cmdCallEnd=aus\ncmdCallEnd=\"C:\\Tools\\Talmirone-Logger.exe\" "
         "/log\nOnIncoming=x\n",
         nothing},
        {"UTF-16 with BOM",
         utf16le(u"[Settings]\r\nname=Łukasz Дмитрий 🎧\r\ncmdCallStart=C:\\rec.exe\r\n[Account]\r\n"),
         nothing},
        {"UTF-8 with BOM", "\xEF\xBB\xBF[Settings]\nname=\xC5\x81ukasz\ncmdIncomingCall=x\n", nothing},
        {"no section, no final line end", "a=1\ncmdCallEnd=C:\\x.exe", nothing},
        {"mode 0600", kRecorder, mode(fs::perms::owner_read | fs::perms::owner_write)},
        {"read-only", kRecorder,
         mode(fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read)},
        {"symbolic link", kRecorder,
         [](const fs::path& ini) {
             const fs::path real = ini.parent_path().parent_path() / "real" / "microsip.ini";
             fs::create_directories(real.parent_path());
             fs::rename(ini, real);
             std::error_code ec;
             fs::create_symlink(real, ini, ec);
             if (ec) fs::rename(real, ini);
             return !ec;
         }},
    };
    for (const Variant& v : variants) {
        for (const bool twice : {false, true}) {
            SCOPED_TRACE(std::string(v.what) + (twice ? ", installed twice" : ""));
            ScratchDir dir("settings_round_trip");
            const fs::path ini = dir / "MicroSIP" / "microsip.ini";
            write_file_bytes(ini, v.original);
            if (!v.prepare(ini)) {
                std::cout << "skipped: " << v.what << " (not on this system)\n";
                continue;
            }
            const bool link = fs::is_symlink(ini);
            const fs::perms before = perms_of(ini);

            Lines log;
            ASSERT_TRUE(sp::configure_settings_file(ini, kLauncher, log.context()).written)
                << ::testing::PrintToString(log.lines);
            if (twice) {
                ASSERT_TRUE(sp::configure_settings_file(ini, R"(D:\Neu\Talmirone_Command.exe)", log.context())
                                .written)
                    << ::testing::PrintToString(log.lines);
            }
            EXPECT_EQ(fs::is_symlink(ini), link);
            EXPECT_EQ(perms_of(ini), before);
            EXPECT_EQ(read_file_bytes(sp::backup_path(ini)), v.original);
            EXPECT_EQ(perms_of(sp::backup_path(ini)) & fs::perms::others_read,
                      before & fs::perms::others_read);
            // The edited file is still in its encoding: it decodes and holds the new lines.
            const sp::SettingsText edited = sp::decode_settings(read_file_bytes(ini));
            EXPECT_NE(edited.text.find("/callstart"), std::string::npos);

            sp::remove_triggers_from(ini, log.sink());
            EXPECT_EQ(read_file_bytes(ini), v.original) << ::testing::PrintToString(log.lines);
            EXPECT_EQ(fs::is_symlink(ini), link);
            EXPECT_EQ(perms_of(ini), before);
            EXPECT_EQ(read_file_bytes(sp::backup_path(ini)), v.original);
            EXPECT_FALSE(fs::exists(sp::stored_lines_path(ini)));
            fs::permissions(ini, fs::perms::owner_all);  // so the scratch folder can go on Windows
        }
    }
}

// A re-install after the backup went (deleted by the user) still keeps the lines stored at the
// first installation: the uninstall gives back the original.
TEST(SettingsRoundTrip, StoredLinesOutliveALostBackup) {
    ScratchDir dir("settings_lost_backup");
    const fs::path ini = dir / "microsip.ini";
    write_file_bytes(ini, kRecorder);
    Lines log;
    ASSERT_TRUE(sp::configure_settings_file(ini, kLauncher, log.context()).written);
    fs::remove(sp::backup_path(ini));
    ASSERT_TRUE(sp::configure_settings_file(ini, kLauncher, log.context()).written);
    sp::remove_triggers_from(ini, log.sink());
    EXPECT_EQ(read_file_bytes(ini), kRecorder) << ::testing::PrintToString(log.lines);
}

TEST(SettingsRoundTrip, UnicodeFilesTakeAnyInstallFolder) {
    ScratchDir dir("settings_unicode");
    const fs::path ini = dir / "microsip.ini";
    const std::string original = utf16le(u"[Settings]\r\nvolume=5\r\n");
    write_file_bytes(ini, original);
    Lines log;
    const std::string launcher = "C:\\\xC5\x81\xD0\x94 \xF0\x9F\x8E\xA7\\Talmirone_Command.exe";  // Ł Д 🎧
    ASSERT_TRUE(sp::configure_settings_file(ini, launcher, log.context()).written);
    EXPECT_EQ(
        read_file_bytes(ini),
        utf16le(u"[Settings]\r\nvolume=5\r\n\ncmdCallStart=\"C:\\ŁД 🎧\\Talmirone_Command.exe\" /callstart\n"
                u"cmdCallEnd=\"C:\\ŁД 🎧\\Talmirone_Command.exe\" /callend"));
    sp::remove_triggers_from(ini, log.sink());
    EXPECT_EQ(read_file_bytes(ini), original);
}

TEST(SettingsRoundTrip, UndecodableFilesAreRefusedAndLeftAlone) {
    const std::string bad[] = {
        "\xFF\xFE[\0S\0e"s,                         // odd byte count after the UTF-16 mark
        "\xFF\xFE\x00\xD8[\0S\0"s,                  // a lone surrogate
        "\xFE\xFF\xDC\x00\x00["s,                   // a lone low surrogate, big endian
        "\xEF\xBB\xBF[Settings]\nname=\xE4\n"s,     // UTF-8 mark, Latin-1 byte
        "[\0S\0e\0t\0t\0i\0n\0g\0s\0]\0\r\0\n\0"s,  // UTF-16 without a mark
        "[Settings]\nname=a\0b\n"s,                 // zero byte in the edited part
    };
    for (const std::string& bytes : bad) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        ScratchDir dir("settings_undecodable");
        const fs::path ini = dir / "microsip.ini";
        write_file_bytes(ini, bytes);
        Lines log;
        ::testing::internal::CaptureStdout();
        const bool written = sp::configure_settings_file(ini, kLauncher, log.context()).written;
        ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(written);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].rfind("   ❌ microsip.ini ", 0), 0u) << log.lines[0];
        EXPECT_THROW(sp::remove_triggers_from(ini, log.sink()), sp::UndecodableSettings);
        EXPECT_EQ(read_file_bytes(ini), bytes);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

#ifndef _WIN32
// An access list that lets one more user read the file, and an attribute of another program: both
// stay on the rewritten file and go onto the backup.
TEST(SettingsRoundTrip, AccessListAndAttributesAreKept) {
    ScratchDir dir("settings_acl");
    const fs::path ini = dir / "microsip.ini";
    write_file_bytes(ini, kRecorder);
    fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write);
    // user::rw- user:65534:r-- group::--- mask::r-- other::--- in the kernel's form.
    const auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        std::string e(8, '\0');
        std::memcpy(e.data(), &tag, 2);
        std::memcpy(e.data() + 2, &perm, 2);
        std::memcpy(e.data() + 4, &id, 4);
        return e;
    };
    const std::uint32_t version = 2;
    std::string acl(reinterpret_cast<const char*>(&version), 4);
    acl += entry(0x01, 6, 0xFFFFFFFF) + entry(0x02, 4, 65534) + entry(0x04, 0, 0xFFFFFFFF) +
           entry(0x10, 4, 0xFFFFFFFF) + entry(0x20, 0, 0xFFFFFFFF);
    if (::setxattr(ini.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
        ::setxattr(ini.c_str(), "user.other_program", "x", 1, 0) != 0)
        GTEST_SKIP() << "no access lists or user attributes on this file system: " << std::strerror(errno);
    const auto attribute = [](const fs::path& p, const char* name) {
        std::string value(256, '\0');
        const ssize_t n = ::getxattr(p.c_str(), name, value.data(), value.size());
        return n < 0 ? std::string("<none>") : value.substr(0, static_cast<std::size_t>(n));
    };
    const std::string acl_before = attribute(ini, "system.posix_acl_access");

    Lines log;
    ASSERT_TRUE(sp::configure_settings_file(ini, kLauncher, log.context()).written);
    for (const fs::path& p : {ini, sp::backup_path(ini)}) {
        EXPECT_EQ(attribute(p, "system.posix_acl_access"), acl_before) << p;
        EXPECT_EQ(attribute(p, "user.other_program"), "x") << p;
    }
    sp::remove_triggers_from(ini, log.sink());
    EXPECT_EQ(attribute(ini, "system.posix_acl_access"), acl_before);
    EXPECT_EQ(read_file_bytes(ini), kRecorder);
}

TEST(SettingsRoundTrip, OwnerIsKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
    ScratchDir dir("settings_owner");
    const fs::path ini = dir / "microsip.ini";
    write_file_bytes(ini, kRecorder);
    ASSERT_EQ(::chown(ini.c_str(), 4321, 4322), 0);
    Lines log;
    ASSERT_TRUE(sp::configure_settings_file(ini, kLauncher, log.context()).written);
    for (const fs::path& p : {ini, sp::backup_path(ini), sp::stored_lines_path(ini)}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u) << p;
        EXPECT_EQ(st.st_gid, 4322u) << p;
    }
}
#endif
