// A scripted two-party call through the real service: the caller's track plays into the virtual
// cable, the user's track into the virtual microphone (PulseAudio null sinks, paced like hardware).
// The user's track carries the user's own sentence and an attenuated, slightly delayed copy of the
// caller's words, as a loudspeaker next to the microphone would. Real Silero model, real base model.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/portaudio_streams.h"
#include "audio/wav_file.h"
#include "engine/audio_service_dual.h"
#include "service_fixture.h"
#include "support/virtual_audio.h"

namespace talmirone {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRate = 16000;

std::optional<int> device_named(const std::string& name) {
    for (const auto& d : audio::list_devices())
        if (d.name == name) return d.index;
    return std::nullopt;
}

// Adds `samples` × gain into `track` from `at_seconds` on, growing the track as needed.
void mix_in(std::vector<float>& track, const std::vector<float>& samples, double at_seconds, float gain = 1.0f) {
    const auto start = static_cast<std::size_t>(at_seconds * kRate);
    if (track.size() < start + samples.size()) track.resize(start + samples.size(), 0.0f);
    for (std::size_t i = 0; i < samples.size(); ++i) track[start + i] += gain * samples[i];
}

double seconds_of(const std::vector<float>& s) { return static_cast<double>(s.size()) / kRate; }

bool starts_with_words(const std::string& text, const std::string& words) {
    return test::normalized(text).rfind(test::normalized(words), 0) == 0;
}

TEST(ScriptedCall, EachPartyArrivesUnderItsNameWithEchoAndHallucinationsRemoved) {
    test::ServiceEnv env("scripted-call");
    test::VirtualAudio va(env.dir / "audio", test::VirtualAudio::Backend::pulse, kRate);
    audio::refresh_devices();
    const auto cable = device_named(test::kCableOutputName);
    const auto microphone = device_named(test::kMicrophoneName);
    ASSERT_TRUE(cable && microphone) << "virtual devices not listed";

    AudioConfig& a = env.config->audio;
    a.caller_device = cable;
    a.user_device = microphone;
    a.output_device = std::nullopt;
    a.enable_speaker_output = false;

    // The script. The caller speaks twice; the second is a short farewell the recogniser writes as a
    // stock phrase. The user hears both through the loudspeaker (the echo, 150 ms late at 30 %) and
    // answers after the caller's first sentence.
    // (Sentences that the base model reads reliably from this synthetic voice.)
    const std::string caller_first = "Ich habe heute keine Zeit, aber morgen geht es.";
    const std::string caller_farewell = "Also dann, vielen Dank und tschüss.";
    const std::string user_answer = "Hallo, können Sie mich bitte morgen zurückrufen?";
    const auto c1 = test::speech_samples(caller_first, env.dir.path());
    const auto c2 = test::speech_samples(caller_farewell, env.dir.path());
    const auto u1 = test::speech_samples(user_answer, env.dir.path());

    std::vector<float> caller_track, user_track;
    const double c1_at = 0.5;
    const double u1_at = c1_at + seconds_of(c1) + 3.5;
    const double c2_at = u1_at + seconds_of(u1) + 3.5;
    mix_in(caller_track, c1, c1_at);
    mix_in(caller_track, c2, c2_at);
    mix_in(user_track, c1, c1_at + 0.15, 0.3f);
    mix_in(user_track, u1, u1_at);
    mix_in(user_track, c2, c2_at + 0.15, 0.3f);
    const double length = std::max(seconds_of(caller_track), seconds_of(user_track)) + 4.0;
    caller_track.resize(static_cast<std::size_t>(length * kRate), 0.0f);
    user_track.resize(caller_track.size(), 0.0f);
    const fs::path caller_wav = env.dir / "caller.wav", user_wav = env.dir / "user.wav";
    audio::write_wav_pcm16(caller_wav, caller_track, kRate);
    audio::write_wav_pcm16(user_wav, user_track, kRate);

    test::LogRecorder log;
    test::Deliveries deliveries;
    AudioServiceDual service(*env.config, [&](const std::string& channel, const std::string& text) {
        deliveries.add(channel, text);
    });
    service.start_listening();
    std::this_thread::sleep_for(500ms);  // both input streams open
    ASSERT_TRUE(service.caller_channel->is_listening && service.user_channel->is_listening);

    std::string player_error;
    std::mutex player_mutex;
    auto play = [&](auto&& player) {
        try {
            player();
        } catch (const std::exception& e) {
            std::lock_guard lock(player_mutex);
            player_error = e.what();
        }
    };
    std::thread caller_player([&] { play([&] { va.play_into_cable(caller_wav); }); });
    std::thread user_player([&] { play([&] { va.play_into_microphone(user_wav); }); });
    caller_player.join();
    user_player.join();
    ASSERT_EQ(player_error, "");

    // Every utterance has ended with the tracks' trailing silence; give the last hand-over a moment,
    // then wait for the workers to finish.
    std::this_thread::sleep_for(1s);
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline &&
           (service.caller_channel->running_workers() > 0 || service.user_channel->running_workers() > 0))
        std::this_thread::sleep_for(100ms);
    service.stop_listening();

    std::vector<std::string> caller_texts, user_texts;
    for (const auto& [channel, text] : deliveries.all()) (channel == "caller" ? caller_texts : user_texts).push_back(text);
    std::string all;
    for (const auto& [channel, text] : deliveries.all()) all += "\n  " + channel + ": " + text;
    all += "\n  log:" + log.dump();

    // The caller's sentence under "caller", the farewell dropped as a possible hallucination.
    ASSERT_EQ(caller_texts.size(), 1u) << all;
    EXPECT_NE(test::normalized(caller_texts[0]).find("keine zeit"), std::string::npos) << all;
    EXPECT_TRUE(log.contains("caller: Moegliche Halluzination erkannt, ignoriere: ")) << all;

    // The user's own sentence under "user"; the echoed caller words never start a user text.
    bool answer_seen = false;
    for (const auto& t : user_texts) {
        answer_seen = answer_seen || test::normalized(t).find("zurück") != std::string::npos;
        EXPECT_FALSE(starts_with_words(t, "ich habe heute")) << all;
    }
    EXPECT_TRUE(answer_seen) << all;
    EXPECT_TRUE(log.contains("KOMPLETTES ECHO ERKANNT auf 'user'") || log.contains("ECHO-TEIL ENTFERNT auf 'user'"))
        << all;
    EXPECT_TRUE(log.contains("user: Warte 0.8s vor Duplikat-Prüfung (Echo-Filter)"));
}

}  // namespace
}  // namespace talmirone
