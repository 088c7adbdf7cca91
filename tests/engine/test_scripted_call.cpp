// The service on virtual audio devices. The capture path's real-time smoke test: a scripted two-party
// call, the caller's track played into the virtual cable, the user's track into the virtual
// microphone (PulseAudio null sinks, paced like hardware), real Silero model, real base model; each
// side's line arrives under its name, known by one keyword. (The user's track also carries an
// attenuated copy of the caller's words, as a loudspeaker next to the microphone would; whether the
// echo filter catches it depends on which transcription finishes first, so it is not asserted here:
// the filter's rules are tested on their own in engine_service_filters_test.) And the speaker switch
// on a virtual output device.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/devices/portaudio_streams.h"
#include "audio/files/wav_file.h"
#include "engine/audio_service_dual.h"
#include "service_fixture.h"
#include "support/virtual_audio.h"

namespace talmirone {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The words of `text` with at least five letters (bytes), without the punctuation around them:
// words a log line could not hold by chance.
std::vector<std::string> long_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (c == ' ') {
            while (!word.empty() && std::ispunct(static_cast<unsigned char>(word.back()))) word.pop_back();
            while (!word.empty() && std::ispunct(static_cast<unsigned char>(word.front()))) word.erase(0, 1);
            if (word.size() >= 5) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

TEST(ScriptedCall, EachPartyArrivesUnderItsName) {
    test::ServiceEnv env("scripted-call");
    test::VirtualAudio va(env.dir / "audio", test::VirtualAudio::Backend::pulse);
    audio::refresh_devices();
    const auto cable = test::device_named(test::kCableOutputName);
    const auto microphone = test::device_named(test::kMicrophoneName);
    ASSERT_TRUE(cable && microphone) << "virtual devices not listed";

    AudioConfig& a = env.config->audio;
    a.caller_device = cable;
    a.user_device = microphone;
    a.output_device = std::nullopt;
    a.enable_speaker_output = false;

    const auto script = test::scripted_call(env.dir.path());
    const fs::path caller_wav = env.dir / "caller.wav", user_wav = env.dir / "user.wav";
    audio::write_wav_pcm16(caller_wav, script.caller, 16000);
    audio::write_wav_pcm16(user_wav, script.user, 16000);

    test::LogRecorder log;
    test::Deliveries deliveries;
    AudioServiceDual service(*env.config, [&](const std::string& channel, const std::string& text) {
        deliveries.add(channel, text);
    });
    ASSERT_EQ(test::start_listening_and_wait_opened(service), "") << log.dump();

    ASSERT_EQ(test::play_call(va, caller_wav, user_wav), "");
    // Every utterance has ended in the tracks' trailing silence; wait until the capture threads have
    // taken the last blocks and the workers are done.
    ASSERT_TRUE(test::wait_until_service_idle(service, 120s)) << log.dump();
    service.stop_listening();

    std::vector<std::string> caller_texts, user_texts;
    std::string all;
    for (const auto& [channel, text] : deliveries.all()) {
        (channel == "caller" ? caller_texts : user_texts).push_back(text);
        all += "\n  " + channel + ": " + text;
    }
    all += "\n  log:" + log.dump();

    // The caller's line under "caller", the user's under "user".
    bool caller_heard = false, user_heard = false;
    for (const auto& t : caller_texts)
        caller_heard = caller_heard || test::normalized(t).find("zeit") != std::string::npos;
    // Base misreads "zurückrufen" now and then ("zu üktufen"), never "können sie" as well.
    for (const auto& t : user_texts) {
        const std::string n = test::normalized(t);
        user_heard =
            user_heard || n.find("zurück") != std::string::npos || n.find("können sie") != std::string::npos;
    }
    EXPECT_TRUE(caller_heard) << all;
    EXPECT_TRUE(user_heard) << all;

    // Without the diagnostic switch the log says what happened, never what was said.
    EXPECT_TRUE(log.contains("caller: Transcription completed in ")) << all;
    for (const auto& [channel, text] : deliveries.all())
        for (const std::string& word : long_words(text)) EXPECT_FALSE(log.contains(word)) << word << all;
}

// German call openings on the real-time cable keep their first word: the pre-roll covers the voice
// detector's onset lag at whatever block phase the paced stream cuts them ("Guten Morgen" was read
// as "Morgen" live while the English sentences passed).
TEST(ScriptedCall, GermanCallOpeningsKeepTheirFirstWord) {
    test::ServiceEnv env("first-word");
    test::VirtualAudio va(env.dir / "audio", test::VirtualAudio::Backend::pulse);
    audio::refresh_devices();
    AudioConfig& a = env.config->audio;
    a.caller_device = test::device_named(test::kCableOutputName);
    a.user_device = test::device_named(test::kMicrophoneName);
    ASSERT_TRUE(a.caller_device.get() && a.user_device.get()) << "virtual devices not listed";
    a.output_device = std::nullopt;
    a.enable_speaker_output = false;
    a.language = std::optional<std::string>("de");

    const char* openings[] = {"Guten Morgen, hier ist Frau Becker von der Stadtverwaltung.",
                              "Guten Tag, hier spricht Jonas Weber."};
    std::vector<float> track(8000, 0.0f);
    for (const char* line : openings) {
        const auto part = test::speech_samples(line, env.dir.path());
        track.insert(track.end(), part.begin(), part.end());
        track.insert(track.end(), 16000 * 3, 0.0f);  // ends the utterance
    }
    const fs::path wav = env.dir / "openings.wav";
    audio::write_wav_pcm16(wav, track, 16000);

    test::LogRecorder log;
    test::Deliveries deliveries;
    AudioServiceDual service(*env.config, [&](const std::string& channel, const std::string& text) {
        deliveries.add(channel, text);
    });
    ASSERT_EQ(test::start_listening_and_wait_opened(service), "") << log.dump();
    va.play_into_cable(wav);
    ASSERT_TRUE(test::wait_until_service_idle(service, 120s)) << log.dump();
    service.stop_listening();

    std::vector<std::string> texts;
    std::string shown;
    for (const auto& [channel, text] : deliveries.all()) {
        if (channel == "caller") texts.push_back(text);
        shown += "\n  " + channel + ": " + text;
    }
    // Each opening arrives with the word it began with: the caller text that holds its second word
    // ("Morgen", "Tag") begins with "Guten". (Not a count of texts: that is the replay tests' part.)
    for (const char* second : {"morgen", "tag"}) {
        const std::string* found = nullptr;
        for (const auto& t : texts)
            if (!found &&
                (" " + test::normalized(t) + " ").find(std::string(" ") + second + " ") != std::string::npos)
                found = &t;
        ASSERT_TRUE(found) << second << shown;
        EXPECT_EQ(test::normalized(*found).rfind("guten " + std::string(second), 0), 0u) << shown;
    }
}

TEST(SpeakerSwitch, OpensOneStreamOnTheOutputDeviceAndClosesIt) {
    test::ServiceEnv env("speaker-switch");
    test::VirtualAudio va(env.dir / "audio", test::VirtualAudio::Backend::files);
    audio::refresh_devices();
    const auto speaker = test::device_named(test::kSpeakerName);
    ASSERT_TRUE(speaker);
    env.config->audio.output_device = speaker;
    env.config->audio.enable_speaker_output = false;

    test::LogRecorder log;
    AudioServiceDual service(*env.config, {});
    AudioChannel& caller = *service.caller_channel;
    ASSERT_FALSE(caller.enable_output);
    service.enable_speaker_output(true);
    service.enable_speaker_output(true);
    EXPECT_TRUE(caller.has_output_stream());
    EXPECT_EQ(log.count("✓ Lautsprecher-Passthrough aktiviert"), 1u) << log.dump();
    service.enable_speaker_output(false);
    EXPECT_FALSE(caller.has_output_stream());
    EXPECT_FALSE(caller.enable_output);
    EXPECT_TRUE(log.contains("✓ Lautsprecher-Passthrough deaktiviert"));

    // A device that cannot be opened: logged, and the switch falls back to off.
    env.config->audio.output_device = 999;
    log.clear();
    service.enable_speaker_output(true);
    EXPECT_FALSE(caller.enable_output);
    EXPECT_FALSE(caller.has_output_stream());
    EXPECT_TRUE(log.contains("Fehler beim Öffnen des Output-Streams: ")) << log.dump();
}

}  // namespace
}  // namespace talmirone
