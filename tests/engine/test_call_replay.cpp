// Calls replayed through the service in audio time: the unpaced file devices deliver the tracks
// block by block to both channels (real Silero, real base model), clocks count 30 ms per block, and
// the call stops at the track's end, so cut points and texts are the same on every machine. Against
// the same clips transcribed offline in one piece: a monologue longer than one piece arrives as
// several caller texts whose words together match the offline text, and the first words of a
// sentence are not cut off (the call's text is no worse than the offline one). The adaptive pause
// and beam stay off, so the call is cut and decoded as the offline clips are (their own replay is in
// engine_text_path_test).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "audio/devices/portaudio_streams.h"
#include "audio/files/wav_file.h"
#include "engine/audio_service_dual.h"
#include "engine/hallucination_filter.h"
#include "service_fixture.h"
#include "speech_fixtures.h"
#include "support/call_audio.h"
#include "engine/clock.h"
#include "whisper/transcribe.h"

namespace talmirone {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using whisper::fixtures::word_error_rate;

class CallReplay : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = std::make_unique<test::ServiceEnv>("call-replay");
        AudioConfig& a = env_->config->audio;
        a.output_device = std::nullopt;
        a.enable_adaptive_beam = false;  // replay and offline decode with the same beam
        a.enable_adaptive_pause = false;
        a.language = "en";  // the synthetic English voice is the steadier one for the base model
    }

    // The service for a call whose caller says `track` and whose user says `user` (nothing by default).
    void build(const std::vector<float>& track, const std::vector<float>& user = {}) {
        seconds_ = static_cast<double>(track.size()) / 16000;
        test::ReplayedCall call = test::replayed_call(env_->config->audio, track, user);
        // TALMIRONE_PRE_ROLL_SECONDS tries another pre-roll length (to measure which one serves).
        if (const char* pre_roll = std::getenv("TALMIRONE_PRE_ROLL_SECONDS"))
            call.parts.caller.pre_roll_seconds = std::atof(pre_roll);
        caller_clock_ = call.caller_clock;
        user_clock_ = call.user_clock;
        service_ = std::make_unique<AudioServiceDual>(
            *env_->config, [this](const std::string& c, const std::string& t) { deliveries_.add(c, t); },
            std::move(call.parts));
    }

    // The clip as the caller's channel hears it, and the service's own decoding of it in one piece.
    std::string offline(const fs::path& wav) {
        const auto result = whisper::transcribe_file(service_->whisper_model(), wav,
                                                     service_->transcribe_options(*service_->caller_channel));
        return joined_text(result);
    }

    // Replays the built call and returns the caller texts of that call.
    std::vector<std::string> replay() {
        const std::size_t before = deliveries_.all().size();
        EXPECT_EQ(test::replay_call(*service_, *caller_clock_, *user_clock_, seconds_), "") << log_.dump();
        std::vector<std::string> texts;
        const auto all = deliveries_.all();
        for (std::size_t i = before; i < all.size(); ++i)
            if (all[i].first == "caller") texts.push_back(all[i].second);
        return texts;
    }

    std::unique_ptr<test::ServiceEnv> env_;
    test::Deliveries deliveries_;
    test::LogRecorder log_;
    std::unique_ptr<AudioServiceDual> service_;
    std::shared_ptr<ManualClock> caller_clock_, user_clock_;
    double seconds_ = 0.0;
};

// About 40 s of speech without a pause long enough to end the utterance.
TEST_F(CallReplay, MonologueArrivesInPiecesThatMatchTheWholeRecording) {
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

    build(track);
    const std::string whole = offline(wav);
    const auto pieces = replay();
    std::string joined;
    for (const auto& p : pieces) joined += (joined.empty() ? "" : " ") + p;
    const double wer = word_error_rate(whole, joined);
    std::printf(
        "monologue %.1f s, %zu caller texts, WER against the offline text %.3f\n  offline: %s\n  call:    "
        "%s\n",
        seconds, pieces.size(), wer, whole.c_str(), joined.c_str());
    EXPECT_GE(pieces.size(), 2u) << log_.dump();
    EXPECT_GE(log_.count("caller: ✂️ Lange Rede - übergebe "), 1u);
    EXPECT_LE(wer, 0.1);
}

// Sentences whose first word begins softly or briefly, each followed by a pause: in the call, with
// the pre-roll, no first word is cut off. English (the steadier synthetic voice for the base model):
// each call text begins with the offline text's first word, and over the set the call's texts have no
// more word errors against the spoken sentences than the offline transcriptions of the clips. German
// call openings ("Guten Morgen" was read as "Morgen"): each call text begins with the spoken first
// word (the base model reads too little else of the synthetic German voice to compare word errors).
struct FirstWordsCase {
    const char* language;
    const char* voice;
    bool against_offline;
    std::vector<const char*> sentences;
};

TEST_F(CallReplay, FirstWordsAreNotCutOff) {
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
        std::vector<fs::path> clips;
        for (const char* s : c.sentences) {
            const auto part = test::speech_samples(s, env_->dir.path(), c.voice);
            clips.push_back(env_->dir / ("clip" + std::to_string(clips.size()) + ".wav"));
            audio::write_wav_pcm16(clips.back(), part, 16000);
            track.insert(track.end(), part.begin(), part.end());
            track.insert(track.end(), 16000 * 3, 0.0f);  // ends the utterance
        }
        build(track);
        std::vector<std::string> offline_texts;
        if (c.against_offline)
            for (const auto& clip : clips) offline_texts.push_back(offline(clip));
        const auto texts = replay();
        ASSERT_EQ(texts.size(), c.sentences.size()) << log_.dump();
        double call_errors = 0.0, offline_errors = 0.0;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const auto call_words = whisper::fixtures::normalized_words(texts[i]);
            ASSERT_FALSE(call_words.empty()) << c.sentences[i];
            if (!c.against_offline) {
                std::printf("  call: %s\n", texts[i].c_str());
                EXPECT_EQ(call_words.front(), whisper::fixtures::normalized_words(c.sentences[i]).front())
                    << texts[i];
                continue;
            }
            const double words =
                static_cast<double>(whisper::fixtures::normalized_words(c.sentences[i]).size());
            const double call_wer = word_error_rate(c.sentences[i], texts[i]);
            const double offline_wer = word_error_rate(c.sentences[i], offline_texts[i]);
            call_errors += call_wer * words;
            offline_errors += offline_wer * words;
            std::printf("  WER call %.3f offline %.3f\n    call:    %s\n    offline: %s\n", call_wer,
                        offline_wer, texts[i].c_str(), offline_texts[i].c_str());
            // The first word as the offline decoding writes it ("5" for "Five") is the call text's first.
            const auto offline_words = whisper::fixtures::normalized_words(offline_texts[i]);
            if (!offline_words.empty()) {
                EXPECT_EQ(call_words.front(), offline_words.front()) << texts[i];
            }
        }
        if (!c.against_offline) continue;
        std::printf("word errors over the set: call %.0f, offline %.0f\n", call_errors, offline_errors);
        EXPECT_LE(call_errors, offline_errors + 0.5);
    }
}

// What people say at the end of a call reaches the user although it holds stock phrases ("vielen
// dank", "das war"), which the phrase search alone would drop: both lines arrive as caller texts,
// each known by the word base reads in every take of it (the voice and speed it reads them best
// from).
TEST_F(CallReplay, FarewellsWithStockPhrasesAreDelivered) {
    env_->config->audio.language = std::optional<std::string>("de");
    const char* lines[][2] = {{"Vielen Dank für Ihren Anruf, auf Wiederhören.", "anruf"},
                              {"Das war am Montag.", "montag"}};
    std::vector<float> track(8000, 0.0f);
    for (const auto& line : lines) {
        const fs::path wav = env_->dir / "line.wav";
        ASSERT_TRUE(test::synthesize_call_speech(line[0], "de+m3", 130, false, wav));
        const auto part = audio::read_wav(wav).samples;
        track.insert(track.end(), part.begin(), part.end());
        track.insert(track.end(), 16000 * 3, 0.0f);  // ends the utterance
    }
    build(track);
    const auto texts = replay();
    std::string shown;
    for (const auto& t : texts) shown += "\n  " + t;
    ASSERT_EQ(texts.size(), 2u) << shown << log_.dump();
    bool stock_phrase = false;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_NE(test::normalized(texts[i]).find(lines[i][1]), std::string::npos) << shown;
        stock_phrase = stock_phrase || is_hallucination(texts[i]);
    }
    EXPECT_TRUE(stock_phrase) << shown;
}

// Two minutes of call noise on both channels (line noise, hum, breathing, clicks, paper, music on
// hold, room noise, a hang-up, quiet tails) hold no word: no text reaches the window. Replayed in
// audio time, the same stretches reach the recogniser in every run; the gate's rates over its
// corpora are bench/gate's business, this is the one call the user must never see text in.
TEST_F(CallReplay, CallNoiseOnBothChannelsGivesNoText) {
    env_->config->audio.language = std::optional<std::string>("de");  // the product's language
    auto caller = test::call_noise_track(120.0, 11), user = test::call_noise_track(120.0, 23);
    caller.resize(caller.size() + 4 * 16000, 0.0f);  // the last stretch ends before the call does
    user.resize(caller.size(), 0.0f);
    build(caller, user);
    replay();
    std::string evidence;
    for (const auto& l : log_.lines())
        if (l.message.find("Behalten: ") != std::string::npos ||
            l.message.find("Grund: ") != std::string::npos ||
            l.message.find("Transcription completed") != std::string::npos)
            evidence += "\n  " + l.message;
    std::string shown;
    for (const auto& [channel, text] : deliveries_.all()) shown += "\n  " + channel + ": " + text;
    EXPECT_TRUE(deliveries_.all().empty()) << shown << evidence;
}

}  // namespace
}  // namespace talmirone
