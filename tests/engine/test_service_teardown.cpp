// The service taken down while an utterance is being transcribed: its worker still delivers into
// the service and reaches its channel, so the channels must outlive every worker. Real Silero
// model, real base model, virtual devices (files back-end, unpaced).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/portaudio_streams.h"
#include "engine/audio_service_dual.h"
#include "service_fixture.h"
#include "support/virtual_audio.h"

namespace talmirone {
namespace {

TEST(ServiceTeardown, DuringATranscriptionWaitsForItsWorker) {
    test::ServiceEnv env("service-teardown");
    test::ScratchDir devices("service_teardown_devices");
    test::VirtualAudio va(devices.path());
    std::vector<float> caller(8000, 0.0f);
    const auto speech =
        test::speech_samples("Guten Morgen, ich möchte einen Termin vereinbaren.", env.dir.path());
    caller.insert(caller.end(), speech.begin(), speech.end());
    va.write_input(test::kCableOutputName, caller);
    va.write_input(test::kMicrophoneName, {});
    audio::refresh_devices();
    AudioConfig& a = env.config->audio;
    a.caller_device = test::device_named(test::kCableOutputName);
    a.user_device = test::device_named(test::kMicrophoneName);
    ASSERT_TRUE(a.caller_device.get() && a.user_device.get()) << "virtual devices not listed";
    a.enable_speaker_output = false;
    ServiceParts parts;
    parts.caller.clock = std::make_shared<ManualClock>(100.0, 0.03);
    parts.user.clock = std::make_shared<ManualClock>(100.0, 0.03);

    test::LogRecorder log;
    auto service = std::make_unique<AudioServiceDual>(
        *env.config, [](const std::string&, const std::string&) {}, std::move(parts));
    service->start_listening();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!log.contains("caller: Starting transcription") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(log.contains("caller: Starting transcription")) << log.dump();
    service.reset();  // while the worker transcribes
    EXPECT_TRUE(log.contains("caller: Transcription completed") || log.contains("No speech detected"))
        << log.dump();
}

}  // namespace
}  // namespace talmirone
