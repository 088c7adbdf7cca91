// The engine's log lines reach the process log file under "audio_service_dual"; debug lines never.
#include "support/engine_log_recorder.h"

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
    engine_log::setup(config);
    const auto file = log::log_file_for(config.base_path);
    EXPECT_EQ(log::current_file(), file);

    engine_log::info("caller: VAD loop started");
    engine_log::debug("caller: Level=0.0100, Speech=False");
    engine_log::warning("caller: Already listening");
    engine_log::error("caller: Audio processing error: x");

    Config other(dir / "other", DeviceDiscovery{});
    engine_log::setup(other);  // later set-ups change nothing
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
