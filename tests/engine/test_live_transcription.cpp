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

    // Plays the clip into the cable during a call and returns the caller texts of that call.
    std::vector<std::string> live(const fs::path& wav) {
        const std::size_t before = deliveries_.all().size();
        service_->start_listening();
        std::this_thread::sleep_for(500ms);
        va_->play_into_cable(wav);
        std::this_thread::sleep_for(1s);  // the last pause has run out
        test::wait_until_service_idle(*service_, 300s);
        service_->stop_listening();
        service_->caller_channel->wait_for_workers();
        std::vector<std::string> texts;
        const auto all = deliveries_.all();
        for (std::size_t i = before; i < all.size(); ++i)
            if (all[i].first == "caller") texts.push_back(all[i].second);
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

// Sentences whose first word begins softly or briefly, each followed by a pause: live, with the
// pre-roll, no first word is cut off. English (the steadier synthetic voice for the base model): each
// live text begins with the offline text's first word, and over the set the live texts have no more
// word errors against the spoken sentences than the offline transcriptions of the clips. German call
// openings ("Guten Morgen" was read as "Morgen"): each live text begins with the spoken first word
// (the base model reads too little else of the synthetic German voice to compare word errors).
struct FirstWordsCase {
    const char* language;
    const char* voice;
    bool against_offline;
    std::vector<const char*> sentences;
};

TEST_F(LiveTranscription, FirstWordsAreNotCutOff) {
    const FirstWordsCase cases[] = {
        {"en",
         "en-us",
         true,
         {"Good morning, this is the surgery of doctor Weber.",
          "Have you got an appointment free tomorrow afternoon?", "Five minutes later I will be with you.",
          "So could you tell me your name once more, please?", "We will see you on Tuesday at nine then.",
          "Hello, is anybody there on the line?"}},
        {"de",
         "de",
         false,
         {"Guten Morgen, hier ist Frau Becker von der Stadtverwaltung.", "Hallo, hier spricht Jonas Weber."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        env_->config->audio.language = c.language;
        std::vector<float> track(8000, 0.0f);
        std::vector<std::string> offline_texts;
        for (const char* s : c.sentences) {
            const auto part = test::speech_samples(s, env_->dir.path(), c.voice);
            if (c.against_offline) {
                const fs::path clip = env_->dir / "clip.wav";
                audio::write_wav_pcm16(clip, part, 16000);
                offline_texts.push_back(offline(clip));
            }
            track.insert(track.end(), part.begin(), part.end());
            track.insert(track.end(), 16000 * 3, 0.0f);  // ends the utterance
        }
        const fs::path wav = env_->dir / "sentences.wav";
        audio::write_wav_pcm16(wav, track, 16000);
        const auto texts = live(wav);
        ASSERT_EQ(texts.size(), c.sentences.size()) << log_.dump();
        double live_errors = 0.0, offline_errors = 0.0;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const auto live_words = whisper::fixtures::normalized_words(texts[i]);
            ASSERT_FALSE(live_words.empty()) << c.sentences[i];
            if (!c.against_offline) {
                std::printf("  live: %s\n", texts[i].c_str());
                EXPECT_EQ(live_words.front(), whisper::fixtures::normalized_words(c.sentences[i]).front())
                    << texts[i];
                continue;
            }
            const double words =
                static_cast<double>(whisper::fixtures::normalized_words(c.sentences[i]).size());
            const double live_wer = word_error_rate(c.sentences[i], texts[i]);
            const double offline_wer = word_error_rate(c.sentences[i], offline_texts[i]);
            live_errors += live_wer * words;
            offline_errors += offline_wer * words;
            std::printf("  WER live %.3f offline %.3f\n    live:    %s\n    offline: %s\n", live_wer,
                        offline_wer, texts[i].c_str(), offline_texts[i].c_str());
            // The first word as the offline decoding writes it ("5" for "Five") is the live text's first.
            const auto offline_words = whisper::fixtures::normalized_words(offline_texts[i]);
            if (!offline_words.empty()) {
                EXPECT_EQ(live_words.front(), offline_words.front()) << texts[i];
            }
        }
        if (!c.against_offline) continue;
        std::printf("word errors over the set: live %.0f, offline %.0f\n", live_errors, offline_errors);
        EXPECT_LE(live_errors, offline_errors + 0.5);
    }
}

}  // namespace
}  // namespace talmirone
