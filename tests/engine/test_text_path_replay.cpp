// The text path replayed in audio time with scripted texts: real Silero cuts the synthesised speech of
// both channels, a scripted recogniser answers, and the service's events show what was delivered and
// dropped. Where the two channels' work could meet in more than one order, the tracks or the
// recogniser are held to force each order in turn, and the outcome must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio_service_dual.h"
#include "engine/speech_trace.h"
#include "scripted_recogniser.h"
#include "service_fixture.h"

namespace talmirone {
namespace {

using Kind = UtteranceEvent::Kind;
using test::kReplayClockStart;

// A track built from sentences and silences; each sentence's place in it (seconds).
struct Track {
    struct Span {
        double start = 0.0, end = 0.0;
        // The same on the channel's clock.
        double clock_start() const { return kReplayClockStart + start; }
        double clock_end() const { return kReplayClockStart + end; }
    };
    std::vector<float> samples;
    const std::filesystem::path& dir;

    explicit Track(const std::filesystem::path& d) : dir(d) {}
    void silence(double seconds) {
        samples.resize(samples.size() + static_cast<std::size_t>(seconds * 16000));
    }
    Span say(const std::string& text) {
        const auto speech = test::speech_samples(text, dir);
        Span s{seconds(), 0.0};
        samples.insert(samples.end(), speech.begin(), speech.end());
        s.end = seconds();
        return s;
    }
    // An attenuated copy of `other`'s span, `delay` later (a loudspeaker heard by the microphone).
    void echo(const Track& other, const Span& span, double delay, float gain) {
        const auto from = other.samples.begin() + static_cast<std::ptrdiff_t>(span.start * 16000);
        const auto to = other.samples.begin() + static_cast<std::ptrdiff_t>(span.end * 16000);
        test::mix_in(samples, std::vector<float>(from, to), span.start + delay, gain);
    }
    double seconds() const { return static_cast<double>(samples.size()) / 16000; }
};

class TextPathReplay : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = std::make_unique<test::ServiceEnv>("text-path");
        AudioConfig& a = env_->config->audio;
        // These calls are about the order of texts, not about cut points (the adaptive updates have
        // their own replay below).
        a.enable_adaptive_pause = false;
        a.enable_adaptive_beam = false;
        a.enable_echo_filter = true;
    }

    const std::filesystem::path& dir() { return env_->dir.path(); }

    void script(std::vector<test::ScriptedRecogniser::Line> lines) {
        recogniser_ = std::make_shared<test::ScriptedRecogniser>(std::move(lines));
    }

    // Builds the service on the script for two tracks of equal length and replays the call to its end.
    void replay(Track& caller, Track& user, std::optional<double> speculative_silence,
                test::TrackPace caller_pace = {}, test::TrackPace user_pace = {},
                std::function<void()> while_running = {}) {
        const std::size_t length = std::max(caller.samples.size(), user.samples.size()) + 3 * 16000;
        caller.samples.resize(length);
        user.samples.resize(length);
        test::ReplayedCall call = test::replayed_call(env_->config->audio, caller.samples, user.samples,
                                                      std::move(caller_pace), std::move(user_pace));
        call.parts.recogniser = recogniser_;
        call.parts.speculative_silence_seconds = speculative_silence;
        service_ = std::make_unique<AudioServiceDual>(
            *env_->config, [this](const std::string& c, const std::string& t) { deliveries_.add(c, t); },
            std::move(call.parts));
        service_->utterance_hook = events_.hook();
        std::thread side;
        if (while_running) side = std::thread(while_running);
        const std::string failed = test::replay_call(*service_, *call.caller_clock, *call.user_clock,
                                                     static_cast<double>(length) / 16000);
        if (side.joinable()) side.join();
        ASSERT_EQ(failed, "") << log_.dump();
    }

    std::vector<std::string> finals(const std::string& channel) const {
        std::vector<std::string> out;
        for (const auto& e : events_.of(channel, Kind::final_text)) out.push_back(e.text);
        return out;
    }

    std::unique_ptr<test::ServiceEnv> env_;
    test::LogRecorder log_;
    test::Deliveries deliveries_;
    test::EventLog events_;
    std::shared_ptr<test::ScriptedRecogniser> recogniser_;
    std::unique_ptr<AudioServiceDual> service_;
};

template <typename Pred>
bool eventually(Pred pred, double seconds = 30.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Two sentences with a breath between them longer than the early silence and shorter than the pause:
// the transcription started in the breath is thrown away and the utterance goes on. Each utterance
// gives one text, spoken from the first sentence's start to the second one's end, both when the
// breath's work was done before the speech came back (then the work started after the second sentence
// stands for the whole utterance) and when it was still running after the utterance had ended (then
// the utterance is transcribed itself).
class SpeculativeReplay : public TextPathReplay, public ::testing::WithParamInterface<bool> {};

TEST_P(SpeculativeReplay, ASpeculativeFinalWhoseSpeechResumesIsNeverDelivered) {
    const bool breath_work_done_first = GetParam();
    Track caller(dir()), user(dir());
    caller.silence(0.5);
    const auto first = caller.say("Guten Tag, hier spricht die Praxis Weber.");
    caller.silence(1.2);
    const auto second = caller.say("Ich rufe wegen Ihres Termins morgen an.");
    caller.silence(3.0);
    const auto third = caller.say("Bitte rufen Sie uns zurück.");
    const std::string whole =
        "Guten Tag hier spricht die Praxis Weber ich rufe wegen Ihres Termins morgen an";
    const std::string cut = "Guten Tag hier spricht die Praxis Weber";
    script({
        {"caller", first.clock_start() - 0.3, first.clock_end(), whole, second.clock_start()},
        {"caller", first.clock_start() - 0.3, first.clock_end(), cut},
        {"caller", third.clock_start() - 0.3, third.clock_end(), "Bitte rufen Sie uns zurück"},
    });
    auto speculated = [this](double ended_before, double ended_from) {
        return [this, ended_before, ended_from] {
            return recogniser_->wait_until_answered(
                [&](const auto& r) {
                    return r.speculative && r.spoken.ended < ended_before && r.spoken.ended >= ended_from;
                },
                std::chrono::seconds(0));
        };
    };
    if (breath_work_done_first) {
        // The breath's work has finished before the second sentence comes, the second one's before the
        // pause ends the utterance.
        auto breath = test::hold_track_at(second.start, speculated(second.clock_start(), 0.0));
        auto end = test::hold_track_at(second.end + 1.6, speculated(1e9, second.clock_start()));
        replay(caller, user, kSpeculativeSilenceSeconds, [=](double at) {
            breath(at);
            end(at);
        });
    } else {
        // The breath's work has begun before the second sentence comes and is held until the utterance
        // has been handed over behind it.
        recogniser_->hold("caller");
        auto breath = test::hold_track_at(
            second.start, [this] { return recogniser_->asked([](const auto& r) { return r.speculative; }); });
        replay(caller, user, kSpeculativeSilenceSeconds, breath, {}, [this] {
            eventually([&] { return service_ && service_->caller_channel->pending_utterances() >= 2; });
            recogniser_->release("caller");
        });
    }

    EXPECT_EQ(finals("caller"), (std::vector<std::string>{whole, "Bitte rufen Sie uns zurück"}))
        << log_.dump();
    const auto delivered = events_.of("caller", Kind::final_text);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_NE(delivered[0].spoken.utterance, delivered[1].spoken.utterance);
    EXPECT_NEAR(delivered[0].spoken.started, first.clock_start(), 0.3);
    EXPECT_NEAR(delivered[0].spoken.ended, second.clock_end(), 0.4);
    int cut_answers = 0, whole_recognised_after_pause = 0;
    for (const auto& r : recogniser_->requests()) {
        cut_answers += r.answer == cut;
        whole_recognised_after_pause += r.answer == whole && !r.speculative;
    }
    EXPECT_EQ(cut_answers, 1);  // the breath's work was done
    EXPECT_EQ(whole_recognised_after_pause, breath_work_done_first ? 0 : 1);
    // Early work shows as a draft of its utterance before the final text; the final is what counts.
    const auto drafts = events_.of("caller", Kind::draft);
    if (breath_work_done_first) {
        const bool shown = std::any_of(drafts.begin(), drafts.end(), [&](const UtteranceEvent& d) {
            return d.spoken.utterance == delivered[0].spoken.utterance && d.text == whole;
        });
        EXPECT_TRUE(shown);
    }
    for (const auto& d : drafts) EXPECT_TRUE(d.early_final);
    // The breath's text shows only when it was ready before the speech went on, and then as the text
    // of less speech than the whole utterance's (which the window puts in its place).
    for (const auto& d : drafts) {
        if (d.text != cut) continue;
        EXPECT_TRUE(breath_work_done_first) << "the breath's text came after the speech went on";
        EXPECT_LT(d.spoken.ended, delivered[0].spoken.ended);
    }
}

INSTANTIATE_TEST_SUITE_P(BreathWork, SpeculativeReplay, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "DoneFirst" : "StillRunning"; });

// The user's answer is handed over while the caller's first line is being transcribed; the caller's
// next line, spoken after the answer, is transcribed before it, and the answer follows once the
// caller's queue is empty.
TEST_F(TextPathReplay, TheCallersUtteranceOvertakesTheQueuedUserOne) {
    Track caller(dir()), user(dir());
    caller.silence(0.3);
    const auto opening = caller.say("Guten Tag, hier ist das Bürgeramt.");
    user.silence(opening.end + 0.5);
    const auto answer = user.say("Ja, guten Tag.");
    caller.silence(answer.end + 1.0 - caller.seconds());  // longer than the pause: a line of its own
    const auto next = caller.say("Ihr Ausweis liegt zur Abholung bereit.");
    script({
        {"caller", opening.clock_start() - 0.3, opening.clock_end(), "Guten Tag hier ist das Bürgeramt"},
        {"caller", next.clock_start() - 0.3, next.clock_end(), "Ihr Ausweis liegt zur Abholung bereit"},
        {"user", answer.clock_start() - 0.3, answer.clock_end(), "Ja guten Tag"},
    });
    // The caller's work is held until its next line and the user's answer both wait; the answer is
    // handed over only once the caller's opening waits for its text.
    recogniser_->hold("caller");
    auto user_pace = test::hold_track_at(
        answer.end + 1.5, [this] { return service_ && service_->caller_channel->pending_utterances() >= 1; });
    replay(caller, user, std::nullopt, {}, user_pace, [this] {
        eventually([&] {
            return service_ && service_->caller_channel->pending_utterances() >= 2 &&
                   service_->user_channel->pending_utterances() >= 1;
        });
        recogniser_->release("caller");
    });

    std::vector<std::string> recognised;
    for (const auto& r : recogniser_->requests()) recognised.push_back(r.channel + ": " + r.answer);
    EXPECT_EQ(recognised, (std::vector<std::string>{"caller: Guten Tag hier ist das Bürgeramt",
                                                    "caller: Ihr Ausweis liegt zur Abholung bereit",
                                                    "user: Ja guten Tag"}))
        << log_.dump();
    const auto got = deliveries_.all();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], (std::pair<std::string, std::string>{"user", "Ja guten Tag"}));
    // The answer was spoken before the caller's line that overtook it.
    const auto user_text = events_.of("user", Kind::final_text);
    const auto caller_texts = events_.of("caller", Kind::final_text);
    ASSERT_EQ(user_text.size(), 1u);
    ASSERT_EQ(caller_texts.size(), 2u);
    EXPECT_LT(user_text[0].spoken.ended, caller_texts[1].spoken.started);
}

// The caller's line comes out of the loudspeaker and the microphone hears it 150 ms later: the echo on
// the user's channel is dropped whichever of the two transcriptions finishes first (each side is held in
// the pause after the line, before its hand-over, until the other side is done).
class EchoReplay : public TextPathReplay, public ::testing::WithParamInterface<bool> {};

TEST_P(EchoReplay, TheEchoOfTheCallersLineIsRemovedWhicheverFinishesFirst) {
    const bool user_first = GetParam();
    const std::string line = "Können Sie mir die Rechnung noch einmal schicken";
    const std::string echo = "können sie mir die rechnung noch einmal schicken";
    Track caller(dir()), user(dir());
    caller.silence(0.5);
    const auto said = caller.say("Können Sie mir die Rechnung noch einmal schicken?");
    user.echo(caller, said, 0.15, 0.3f);
    script({
        {"caller", said.clock_start() - 0.3, said.clock_end(), line},
        {"user", said.clock_start() - 0.3, said.clock_end() + 0.3, echo},
    });
    auto user_recognised = [this] {
        return recogniser_->wait_until_answered([](const auto& r) { return r.channel == "user"; },
                                                std::chrono::seconds(0));
    };
    auto caller_delivered = [this] { return !events_.of("caller", Kind::final_text).empty(); };
    test::TrackPace caller_pace, user_pace;
    if (user_first)
        caller_pace = test::hold_track_at(said.end + 1.2, user_recognised);
    else
        user_pace = test::hold_track_at(said.end + 1.2, caller_delivered);
    replay(caller, user, std::nullopt, caller_pace, user_pace);

    EXPECT_EQ(finals("caller"), (std::vector<std::string>{line})) << log_.dump();
    EXPECT_TRUE(finals("user").empty()) << log_.dump();
    const auto dropped = events_.of("user", Kind::no_text);
    ASSERT_FALSE(dropped.empty());
    EXPECT_EQ(dropped.back().reason, DropReason::echo);
    EXPECT_EQ(dropped.back().text, echo);
    EXPECT_FALSE(dropped.back().trace);  // the caller's bubble holds the words
    const auto requests = recogniser_->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().channel, user_first ? "user" : "caller");  // the order was as meant
}

// Speech that gives no text leaves a trace on its side when it was voiced long enough to hold a
// word, and none when it was only a short sound.
TEST_F(TextPathReplay, SpeechWithoutTextLeavesATraceOnlyWhenItHeldAWord) {
    Track caller(dir()), user(dir());
    caller.silence(0.5);
    const auto sentence = caller.say("Guten Tag, ich rufe wegen der Rechnung vom letzten Monat an.");
    caller.silence(3.0);
    const auto short_sound = caller.say("Ja.");
    caller.silence(3.0);
    script({});  // the recogniser finds no words in anything
    replay(caller, user, std::nullopt);

    EXPECT_TRUE(finals("caller").empty());
    const auto dropped = events_.of("caller", Kind::no_text);
    ASSERT_EQ(dropped.size(), 2u) << log_.dump();
    EXPECT_NEAR(dropped[0].spoken.started, sentence.clock_start(), 0.3);
    EXPECT_GE(dropped[0].voiced_seconds, kTraceMinVoicedSeconds);
    EXPECT_TRUE(dropped[0].trace);
    EXPECT_NEAR(dropped[1].spoken.started, short_sound.clock_start(), 0.3);
    EXPECT_LT(dropped[1].voiced_seconds, kTraceMinVoicedSeconds);
    EXPECT_FALSE(dropped[1].trace);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, EchoReplay, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "UserFirst" : "CallerFirst"; });

// With the adaptive pause and beam on, a quick speaker's first text shortens the pause (2.0 s to
// 1.6 s), so the later sentences, about 1.8 s apart, are cut apart; the narrower beam reaches the later
// recognitions. The speaker is the user, whose utterances are recognised only once handed over (no
// early work hides how long a recognition takes). Each of twenty replays gives its recognitions other
// times (at once or after 0.7 s, as machines of different speed would), and every replay cuts at the same
// points and asks with the same beams.
TEST_F(TextPathReplay, AdaptivePauseAndBeamCutTheSamePointsHoweverLongTheTextsTake) {
    AudioConfig& a = env_->config->audio;
    a.enable_adaptive_pause = true;
    a.enable_adaptive_beam = true;
    a.pause_timeout = 2.0;
    a.beam_adaptation_interval = 1.0;
    a.beam_history_size = 3;
    Track caller(dir()), user(dir());
    user.silence(0.5);
    std::vector<Track::Span> said;
    for (const char* sentence :
         {"Guten Tag, hier spricht Jonas Weber.", "Ich rufe wegen meines Termins an.",
          "Er muss leider verschoben werden.", "Passt Ihnen der Donnerstag nächste Woche um zehn Uhr?"}) {
        said.push_back(user.say(sentence));
        user.silence(said.size() == 1 ? 2.6 : 1.5);  // espeak-ng ends on 0.3 s of quiet
    }
    user.silence(2.0);
    caller.samples.resize(user.samples.size());
    // Twenty words for each sentence: about four words a second over the utterance, a quick speaker.
    const std::string words =
        "eins zwei drei vier fünf sechs sieben acht neun zehn elf zwölf dreizehn "
        "vierzehn fünfzehn sechzehn siebzehn achtzehn neunzehn zwanzig";
    std::vector<test::ScriptedRecogniser::Line> lines;
    for (std::size_t i = 0; i < said.size(); ++i)
        lines.push_back({"user", said[i].clock_start() - 0.3,
                         i + 1 < said.size() ? said[i + 1].clock_start() - 0.3 : 1e9, words});

    struct Run {
        std::vector<std::pair<double, double>> cuts;  // spoken start and end of each text
        std::vector<int> beams;                       // of each recognition, in order
    };
    std::vector<Run> runs;
    constexpr int kStartingBeam = 5;
    for (int run = 0; run < 20; ++run) {
        a.user_beam_size = kStartingBeam;  // the last run's narrower beam was kept for the next call
        auto recogniser = std::make_shared<test::ScriptedRecogniser>(lines);
        std::mt19937 random(static_cast<unsigned>(run));
        recogniser->take([&random] { return std::chrono::milliseconds(random() % 2 * 700); });
        auto caller_channel = std::make_shared<std::atomic<AudioChannel*>>(nullptr);
        auto user_channel = std::make_shared<std::atomic<AudioChannel*>>(nullptr);
        test::ReplayedCall call =
            test::replayed_call(a, caller.samples, user.samples, test::pace_settled_pause(caller_channel),
                                test::pace_settled_pause(user_channel));
        call.parts.recogniser = recogniser;
        call.parts.speculative_silence_seconds = kSpeculativeSilenceSeconds;
        test::EventLog events;
        AudioServiceDual service(
            *env_->config, [](const std::string&, const std::string&) {}, std::move(call.parts));
        service.utterance_hook = events.hook();
        caller_channel->store(service.caller_channel.get());
        user_channel->store(service.user_channel.get());
        ASSERT_EQ(test::replay_call(service, *call.caller_clock, *call.user_clock, user.seconds()), "")
            << log_.dump();
        Run r;
        for (const auto& e : events.of("user", Kind::final_text))
            r.cuts.emplace_back(e.spoken.started, e.spoken.ended);
        for (const auto& q : recogniser->requests()) r.beams.push_back(q.beam_size);
        ASSERT_EQ(r.cuts.size(), said.size()) << "run " << run << "\n" << log_.dump();
        EXPECT_EQ(r.cuts, runs.empty() ? r.cuts : runs.front().cuts) << "run " << run;
        EXPECT_EQ(r.beams, runs.empty() ? r.beams : runs.front().beams) << "run " << run;
        runs.push_back(std::move(r));
        log_.clear();
    }
    EXPECT_TRUE(std::any_of(runs.front().beams.begin(), runs.front().beams.end(), [](int beam) {
        return beam < kStartingBeam;
    })) << "the beam never narrowed";
}

}  // namespace
}  // namespace talmirone
