// Shortcut files written and read back through the real shell link object (Windows) or as desktop
// entries (POSIX); admin test; the web-address guard and the opener hand-over.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/admin.h"
#include "platform/open_url.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/running_programs.h"
#include "platform/shortcut.h"
#include "support/scratch_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace talmirone::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Shortcut, RoundTripAndOverwrite) {
    test::ScratchDir dir("shortcut");
    const fs::path install = dir / "Programme" / "Talmirone M\xc3\xbcller";
    fs::create_directories(install);
    const fs::path file = dir / shortcut_file_name("Talmirone");
    const Shortcut first{install / "Talmirone.exe", install, "Talmirone - Live Call Transcription"};
    create_shortcut(file, first);
    Shortcut back = read_shortcut(file);
    EXPECT_EQ(back.target, first.target);
    EXPECT_EQ(back.working_directory, first.working_directory);
    EXPECT_EQ(back.description, first.description);

    // Written again over the old file: only the new values remain.
    const Shortcut second{install / "uninstall.exe", dir.path(),
                          "Talmirone deinstallieren \xc3\xa4\xc3\xb6\xc3\xbc"};
    create_shortcut(file, second);
    back = read_shortcut(file);
    EXPECT_EQ(back.target, second.target);
    EXPECT_EQ(back.working_directory, second.working_directory);
    EXPECT_EQ(back.description, second.description);
}

TEST(Shortcut, MissingFileOrFolderIsAnError) {
    test::ScratchDir dir("shortcut-missing");
    EXPECT_THROW(read_shortcut(dir / shortcut_file_name("absent")), ShortcutError);
    EXPECT_THROW(create_shortcut(dir / "no-folder" / shortcut_file_name("x"), {dir / "x", dir.path(), "x"}),
                 ShortcutError);
}

#ifndef _WIN32
TEST(Shortcut, DesktopEntryQuotesAndEscapes) {
    test::ScratchDir dir("desktop-entry");
    const fs::path file = dir / "Talmirone deinstallieren.desktop";
    const Shortcut odd{"/opt/A B/run$1 100%\\x", "/home/u/ dir", "Zeile eins\nzwei"};
    create_shortcut(file, odd);
    EXPECT_EQ(test::read_file_bytes(file),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Talmirone deinstallieren\n"
              "Exec=\"/opt/A B/run\\\\$1 100%%\\\\\\\\x\"\n"
              "Path=/home/u/ dir\n"
              "Comment=Zeile eins\\nzwei\n");
    const Shortcut back = read_shortcut(file);
    EXPECT_EQ(back.target, odd.target);
    EXPECT_EQ(back.working_directory, odd.working_directory);
    EXPECT_EQ(back.description, odd.description);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}
#endif

TEST(Admin, AnswersAsTheSystemDoes) {
#ifdef _WIN32
    // Wine reports every user as an administrator; elsewhere the answer depends on the account.
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
        EXPECT_TRUE(is_user_admin());
    }
#else
    const ProcessResult id = run_process("id", {"-u"});
    ASSERT_TRUE(id.finished()) << id.error;
    EXPECT_EQ(is_user_admin(), id.output == "0\n");
#endif
}

// Sets an environment variable for the length of one test.
class EnvValue {
public:
    EnvValue(const char* name, const std::string& value) : name_(name) { set(value.c_str()); }
    ~EnvValue() { set(nullptr); }
    EnvValue(const EnvValue&) = delete;
    EnvValue& operator=(const EnvValue&) = delete;

private:
    void set(const char* value) {
#ifdef _WIN32
        ::_putenv_s(name_, value ? value : "");
#else
        if (value)
            ::setenv(name_, value, 1);
        else
            ::unsetenv(name_);
#endif
    }
    const char* name_;
};

fs::path probe() { return executable_dir() / executable_image_name("process_probe"); }

TEST(OpenUrl, OnlyWebAddressesAreTaken) {
    // Should the guard let one through, the probe records it instead of a browser opening.
    test::ScratchDir dir("rejected");
    EnvValue opener("TALMIRONE_URL_OPENER", path_to_utf8(probe()));
    EnvValue where("TALMIRONE_PROBE_RECORD", path_to_utf8(dir / "opened.txt"));
    for (const char* good : {"https://example.org/downloads", "http://example.org",
                             "HTTPS://Example.org/Cable/", "https://example.org/a?b=c&d=%20#x"}) {
        EXPECT_TRUE(is_web_address(good)) << good;
    }
    for (const char* bad :
         {"", "file:///etc/passwd", "C:\\Windows\\System32\\calc.exe", "calc", "/usr/bin/xterm",
          "javascript:alert(1)", "ftp://example.org", "http://", "https:///path", "https:// x",
          "https://example.org/\"--x", "https://example.org/a b", "https://ex\nample.org",
          "mailto:a@example.org", "-https://example.org", "shell:startup"}) {
        EXPECT_FALSE(is_web_address(bad)) << bad;
        EXPECT_THROW(open_url(bad), UrlRejected) << bad;
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(dir / "opened.txt"));
}

TEST(OpenUrl, AddressGoesToTheOpenerAsOneArgument) {
    test::ScratchDir dir("opener");
    const fs::path record = dir / "opened.txt";
    EnvValue opener("TALMIRONE_URL_OPENER", path_to_utf8(probe()));
    EnvValue where("TALMIRONE_PROBE_RECORD", path_to_utf8(record));
    const std::string url = "https://example.org/manual?x=1&y=\xc3\xa4";
    open_url(url);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (test::read_file_bytes(record).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(test::read_file_bytes(record), url + "\n");
}

}  // namespace
}  // namespace talmirone::platform
