// The user-data folder and the temporary folder of a user named "Łukasz Дмитрий Jürgen": no single
// Windows code page holds these letters together, so every file must be opened by its wide name.
// Runs on Linux and, in the Windows cross build, under wine.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/atomic_file.h"
#include "core/config.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace talmirone {
namespace {

namespace fs = std::filesystem;

TEST(UnicodeFolders, SettingsLogAndFileWritesWorkInAUserFolderOutsideAnyCodePage) {
    test::ScratchDir dir("unicode-folders");
    const fs::path home = dir.path() / platform::utf8_to_path("Łukasz Дмитрий Jürgen");
    const fs::path temp = home / platform::utf8_to_path("Temp Łódź Дом ü");
    fs::create_directories(temp);
    test::ScopedEnv env;
    env.set("LOCALAPPDATA", platform::path_to_utf8(home / "AppData" / "Local"));
    env.set("TMP", platform::path_to_utf8(temp));
    env.set("TMPDIR", platform::path_to_utf8(temp));
    ASSERT_EQ(platform::system_temp_dir(), temp);
    const fs::path base = platform::user_data_dir();
    ASSERT_EQ(base, home / "AppData" / "Local" / "Talmirone");

    // Settings: the first save, a change, and the change read back.
    {
        Config config(base, DeviceDiscovery{});
        config.audio.whisper_model = std::string("small");
        config.save();
    }
    Config config(base, DeviceDiscovery{});
    config.load();
    EXPECT_EQ(config.audio.whisper_model.get(), "small");
    EXPECT_TRUE(fs::exists(base / "config.json"));

    // The log in temp_audio below the user-data folder.
    const fs::path log_file = log::start_session(config, platform::RunMode::development, "main");
    log::write("main", log::Level::info, "Zeile für Łukasz");
    log::setup({}, false);
    EXPECT_EQ(log_file, base / "temp_audio" / "nadrelo.log");
    const auto text = platform::read_file(log_file);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Zeile für Łukasz"), std::string::npos);
    EXPECT_NE(text->find("Log file: " + platform::path_to_utf8(log_file)), std::string::npos);

    // A file in the temporary folder, written in one step, appended to and read back.
    const fs::path note = temp / platform::utf8_to_path("Gespräch Дмитрий.txt");
    write_file_atomically(note, "eins");
    std::FILE* f = platform::open_file(note, "ab");
    ASSERT_TRUE(f);
    std::fputs(" zwei", f);
    std::fclose(f);
    EXPECT_EQ(platform::read_file(note), "eins zwei");
    EXPECT_FALSE(platform::read_file(temp / "fehlt.txt"));
}

}  // namespace
}  // namespace talmirone
