// The engine's log lines reach the process log file under "audio_service_dual"; debug lines never.
#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/log.h"
#include "support/scratch_dir.h"

namespace talmirone {
namespace {

TEST(EngineLogTest, SetUpOnceIntoTheUserDataLog) {
    test::ScratchDir dir("engine_log");
    testing::internal::CaptureStdout();
    Config config(dir / "base", DeviceDiscovery{});
    testing::internal::GetCapturedStdout();
    log::setup_once(config);
    const auto file = log::log_file_for(config.base_path);
    EXPECT_EQ(log::current_file(), file);

    log::engine().info("caller: VAD loop started");
    log::engine().debug("caller: Level=0.0100, Speech=False");
    log::engine().warning("caller: Already listening");
    log::engine().error("caller: Audio processing error: x");

    Config other(dir / "other", DeviceDiscovery{});
    log::setup_once(other);  // later set-ups change nothing
    EXPECT_EQ(log::current_file(), file);

    const std::string text = test::read_file_bytes(file);
    EXPECT_NE(text.find(" - audio_service_dual - INFO - caller: VAD loop started\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(" - audio_service_dual - WARNING - caller: Already listening\r\n"),
              std::string::npos);
    EXPECT_NE(text.find(" - audio_service_dual - ERROR - caller: Audio processing error: x\r\n"),
              std::string::npos);
    EXPECT_EQ(text.find("Level="), std::string::npos);
}

}  // namespace
}  // namespace talmirone
