// The service taken down while an utterance is being transcribed: its worker still delivers into
// the service and reaches its channel, so the channels must outlive every worker. Real Silero
// model, real base model, virtual devices (files back-end, unpaced).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/devices/portaudio_streams.h"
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
    AudioConfig& a = env.config->audio;
    ServiceParts parts = test::file_device_call(va, a, caller);
    // The plain path: an early transcription that stands for the utterance would never log the
    // line this waits for.
    parts.speculative_silence_seconds = std::nullopt;
    ASSERT_TRUE(a.caller_device.get() && a.user_device.get()) << "virtual devices not listed";

    test::LogRecorder log;
    auto service = std::make_unique<AudioServiceDual>(
        *env.config, [](const std::string&, const std::string&) {}, std::move(parts));
    service->start_listening();
    // The first transcription may be the one started early, in the silence after the sentence.
    auto transcribing = [&] {
        return log.contains("caller: Starting transcription") ||
               log.contains("caller: Starting early transcription");
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!transcribing() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(transcribing()) << log.dump();
    service.reset();  // while the worker transcribes
    EXPECT_TRUE(log.contains("caller: Transcription completed") || log.contains("No speech detected"))
        << log.dump();
}

}  // namespace
}  // namespace talmirone
