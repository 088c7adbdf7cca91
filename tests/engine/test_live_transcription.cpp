// The service on the real-time virtual cable with the real base model, against the same clips
// transcribed offline in one piece: a monologue longer than one piece arrives as several caller
// texts whose words together match the offline text, and the first words of a sentence are not cut
// off (the live text is no worse than the offline one).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "audio/portaudio_streams.h"
#include "audio/wav_file.h"
#include "engine/audio_service_dual.h"
#include "service_fixture.h"
#include "speech_fixtures.h"
#include "support/virtual_audio.h"
#include "whisper/transcribe.h"

namespace talmirone {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using whisper::fixtures::word_error_rate;

class LiveTranscription : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = std::make_unique<test::ServiceEnv>("live-transcription");
        va_ = std::make_unique<test::VirtualAudio>(env_->dir / "audio", test::VirtualAudio::Backend::pulse);
        audio::refresh_devices();
        AudioConfig& a = env_->config->audio;
        a.caller_device = test::device_named(test::kCableOutputName);
        a.user_device = test::device_named(test::kMicrophoneName);
        ASSERT_TRUE(a.caller_device.get() && a.user_device.get()) << "virtual devices not listed";
        a.output_device = std::nullopt;
        a.enable_speaker_output = false;
        a.enable_adaptive_beam = false;  // live and offline decode with the same beam
        a.language = "en";               // the synthetic English voice is the steadier one for the base model
        // TALMIRONE_PRE_ROLL_SECONDS tries another pre-roll length (to measure which one serves).
        ServiceParts parts;
        if (const char* pre_roll = std::getenv("TALMIRONE_PRE_ROLL_SECONDS"))
            parts.caller.pre_roll_seconds = std::atof(pre_roll);
        service_ = std::make_unique<AudioServiceDual>(
            *env_->config, [this](const std::string& c, const std::string& t) { deliveries_.add(c, t); },
            std::move(parts));
    }

    // The clip as the caller's channel hears it, and the service's own decoding of it in one piece.
    std::string offline(const fs::path& wav) {
        const auto result = whisper::transcribe_file(service_->whisper_model(), wav,
                                                     service_->transcribe_options(*service_->caller_channel));
        return joined_text(result);
    }

    // Plays the clip into the cable during a call and returns the caller texts.
    std::vector<std::string> live(const fs::path& wav) {
        EXPECT_EQ(test::start_listening_and_wait_opened(*service_), "") << log_.dump();
        va_->play_into_cable(wav);
        // The clip ends in silence longer than the pause: its last utterance has ended when the
        // capture thread has taken the last blocks.
        EXPECT_TRUE(test::wait_until_service_idle(*service_, 300s)) << log_.dump();
        service_->stop_listening();
        service_->caller_channel->wait_for_workers();
        std::vector<std::string> texts;
        for (const auto& [channel, text] : deliveries_.all())
            if (channel == "caller") texts.push_back(text);
        return texts;
    }

    std::unique_ptr<test::ServiceEnv> env_;
    std::unique_ptr<test::VirtualAudio> va_;
    test::Deliveries deliveries_;
    test::LogRecorder log_;
    std::unique_ptr<AudioServiceDual> service_;
};

// About 40 s of speech without a pause long enough to end the utterance.
TEST_F(LiveTranscription, MonologueArrivesInPiecesThatMatchTheWholeRecording) {
    const char* sentences[] = {
        "Good afternoon, I am calling because the heating in my flat stopped working last night.",
        "The radiators in the living room stay cold, only the kitchen is still a little bit warm.",
        "I have already turned the thermostat up and checked the fuses, but nothing has helped so far.",
        "The engineer was last here in the autumn, and he cleaned the burner at that time.",
        "Could you please send somebody round tomorrow morning, ideally between eight and twelve.",
        "My address is fourteen Linden Street on the third floor, and the bell is next to the front door.",
        "If nobody answers, my neighbour on the second floor is at home and she has a key.",
    };
    std::vector<float> track(8000, 0.0f);
    for (const char* s : sentences) {
        const auto part = test::speech_samples(s, env_->dir.path(), "en-us");
        track.insert(track.end(), part.begin(), part.end());
        track.insert(track.end(), 9600, 0.0f);  // 0.6 s between sentences: no utterance end
    }
    track.insert(track.end(), 16000 * 4, 0.0f);
    const double seconds = static_cast<double>(track.size()) / 16000;
    ASSERT_GT(seconds, 38.0);
    const fs::path wav = env_->dir / "monologue.wav";
    audio::write_wav_pcm16(wav, track, 16000);

    const std::string whole = offline(wav);
    const auto pieces = live(wav);
    std::string joined;
    for (const auto& p : pieces) joined += (joined.empty() ? "" : " ") + p;
    const double wer = word_error_rate(whole, joined);
    std::printf(
        "monologue %.1f s, %zu caller texts, WER against the offline text %.3f\n  offline: %s\n  live:    "
        "%s\n",
        seconds, pieces.size(), wer, whole.c_str(), joined.c_str());
    EXPECT_GE(pieces.size(), 2u) << log_.dump();
    EXPECT_GE(log_.count("caller: ✂️ Lange Rede - übergebe "), 1u);
    EXPECT_LE(wer, 0.1);
}

// Sentences whose first word begins softly, each followed by a pause: live, with the pre-roll, the
// texts are as good as the offline transcriptions of the clips (no more word errors against the
// spoken sentences over the set), and each live text begins with the offline text's first word.
TEST_F(LiveTranscription, FirstWordsAreNotCutOff) {
    const char* sentences[] = {
        "Good morning, this is the surgery of doctor Weber.",
        "Have you got an appointment free tomorrow afternoon?",
        "Five minutes later I will be with you.",
        "So could you tell me your name once more, please?",
        "We will see you on Tuesday at nine then.",
        "Hello, is anybody there on the line?",
    };
    std::vector<float> track(8000, 0.0f);
    std::vector<std::string> offline_texts;
    for (int i = 0; const char* s : sentences) {
        const auto part = test::speech_samples(s, env_->dir.path(), "en-us");
        const fs::path clip = env_->dir / ("clip" + std::to_string(i++) + ".wav");
        audio::write_wav_pcm16(clip, part, 16000);
        offline_texts.push_back(offline(clip));
        track.insert(track.end(), part.begin(), part.end());
        track.insert(track.end(), 16000 * 3, 0.0f);  // ends the utterance
    }
    const fs::path wav = env_->dir / "sentences.wav";
    audio::write_wav_pcm16(wav, track, 16000);
    const auto texts = live(wav);
    ASSERT_EQ(texts.size(), std::size(sentences)) << log_.dump();
    double live_errors = 0.0, offline_errors = 0.0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const double words = static_cast<double>(whisper::fixtures::normalized_words(sentences[i]).size());
        const double live_wer = word_error_rate(sentences[i], texts[i]);
        const double offline_wer = word_error_rate(sentences[i], offline_texts[i]);
        live_errors += live_wer * words;
        offline_errors += offline_wer * words;
        std::printf("  WER live %.3f offline %.3f\n    live:    %s\n    offline: %s\n", live_wer, offline_wer,
                    texts[i].c_str(), offline_texts[i].c_str());
        // The first word as the offline decoding writes it ("5" for "Five") is the live text's first word.
        const auto offline_words = whisper::fixtures::normalized_words(offline_texts[i]);
        const auto live_words = whisper::fixtures::normalized_words(texts[i]);
        if (!offline_words.empty()) {
            ASSERT_FALSE(live_words.empty()) << sentences[i];
            EXPECT_EQ(live_words.front(), offline_words.front()) << texts[i];
        }
    }
    std::printf("word errors over the set: live %.0f, offline %.0f\n", live_errors, offline_errors);
    EXPECT_LE(live_errors, offline_errors + 0.5);
}

}  // namespace
}  // namespace talmirone
