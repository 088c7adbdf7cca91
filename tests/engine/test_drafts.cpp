// Drafts in a call replayed in audio time (real Silero, real base model as both the final and the
// draft recogniser): the replay waits before each block until the drafts of the blocks so far are
// done, so which drafts come does not depend on the machine's pace. Every utterance's events come as
// began, drafts, then one final text (or no text), never a draft after its final; drafts are the
// caller's unless the user's are switched on, and none of them reaches the echo history, the adaptive
// histories or the log. The governor's rules as a table.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "engine/audio_service_dual.h"
#include "engine/draft_governor.h"
#include "engine_access.h"
#include "service_fixture.h"
#include "support/call_audio.h"

namespace talmirone {
namespace {

using namespace std::chrono_literals;
using Kind = UtteranceEvent::Kind;

class Events {
public:
    void add(const UtteranceEvent& e) {
        std::lock_guard lock(mutex_);
        all_.push_back(e);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        all_.clear();
    }
    std::vector<UtteranceEvent> all() const {
        std::lock_guard lock(mutex_);
        return all_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<UtteranceEvent> all_;
};

class Drafts : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = std::make_unique<test::ServiceEnv>("drafts");
        script_ = test::scripted_call(env_->dir.path());
    }

    // Replays the scripted call with drafts as configured; the replay of each channel waits before
    // every block until both channels have judged what they were given and no draft is in work.
    void replay() {
        test::ReplayedCall call = test::replayed_call(env_->config->audio, script_.caller, script_.user);
        auto settled = [this](double) {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (std::chrono::steady_clock::now() < deadline) {
                AudioServiceDual* s = service_.get();
                if (s) {
                    AudioChannelTestAccess caller(*s->caller_channel), user(*s->user_channel);
                    // Taking the recording lock waits for blocks being judged right now.
                    if (caller.inbox_blocks() == 0 && user.inbox_blocks() == 0 &&
                        (caller.recording_now(), true) && (user.recording_now(), true) && s->drafts()->idle())
                        return;
                }
                std::this_thread::sleep_for(200us);
            }
        };
        call.parts.caller.open_input = test::track_capture(script_.caller, settled);
        call.parts.user.open_input = test::track_capture(script_.user, settled);
        call.parts.on_utterance = [this](const UtteranceEvent& e) { events_.add(e); };
        service_ = std::make_unique<AudioServiceDual>(
            *env_->config, [this](const std::string& c, const std::string& t) { finals_.add(c, t); },
            std::move(call.parts));
        const double seconds = static_cast<double>(script_.caller.size()) / 16000;
        ASSERT_EQ(test::replay_call(*service_, *call.caller_clock, *call.user_clock, seconds), "")
            << log_.dump();
    }

    // The events of one channel, per utterance in the order they came.
    std::map<std::uint64_t, std::vector<UtteranceEvent>> utterances(const std::string& channel) const {
        std::map<std::uint64_t, std::vector<UtteranceEvent>> out;
        for (const auto& e : events_.all())
            if (e.channel == channel) out[e.spoken.utterance].push_back(e);
        return out;
    }

    // began, then drafts, then exactly one final text or no text, all of one spoken start.
    void expect_one_story(const std::vector<UtteranceEvent>& story, bool drafts_allowed) {
        ASSERT_GE(story.size(), 2u);
        EXPECT_EQ(story.front().kind, Kind::began);
        EXPECT_TRUE(story.back().kind == Kind::final_text || story.back().kind == Kind::no_text);
        double heard = 0.0;
        for (std::size_t i = 1; i + 1 < story.size(); ++i) {
            EXPECT_EQ(story[i].kind, Kind::draft) << "only drafts between the start and the end";
            if (story[i].early_final) continue;  // the final model's text, shown early
            EXPECT_FALSE(story[i].text.empty());
            EXPECT_DOUBLE_EQ(story[i].spoken.started, story.front().spoken.started);
            EXPECT_GT(story[i].heard_until, heard) << "each draft hears more of the utterance";
            // The last speech the draft heard: what lets an early final text give way to it.
            EXPECT_GE(story[i].spoken.ended, story[i].spoken.started);
            EXPECT_LE(story[i].spoken.ended, story[i].heard_until);
            EXPECT_LE(story[i].spoken.ended, story.back().spoken.ended);
            heard = story[i].heard_until;
        }
        if (!drafts_allowed) {
            EXPECT_EQ(std::count_if(
                          story.begin(), story.end(),
                          [](const UtteranceEvent& e) { return e.kind == Kind::draft && !e.early_final; }),
                      0)
                << "no drafts on this side";
        }
    }

    std::size_t count(const std::string& channel, Kind kind) const {
        std::size_t n = 0;
        // The early final text comes as a draft too; it is the final model's, not the draft worker's.
        for (const auto& e : events_.all()) n += e.channel == channel && e.kind == kind && !e.early_final;
        return n;
    }

    std::unique_ptr<test::ServiceEnv> env_;
    test::CallScript script_;
    test::LogRecorder log_;
    Events events_;
    test::Deliveries finals_;
    std::unique_ptr<AudioServiceDual> service_;
};

TEST_F(Drafts, CallerDraftsEndInOneFinalTextAndReachNothingElse) {
    env_->config->gui.live_preview = true;
    ASSERT_NO_FATAL_FAILURE(replay());

    const auto caller = utterances("caller");
    ASSERT_GE(caller.size(), 2u) << log_.dump();
    for (const auto& [id, story] : caller) expect_one_story(story, true);
    for (const auto& [id, story] : utterances("user")) expect_one_story(story, false);
    EXPECT_GE(count("caller", Kind::draft), 3u) << "a draft every 0.8 s of the caller's speech";

    // Only the final texts are delivered, remembered by the echo filter and measured by the adaptive
    // pause and beam; the drafts' words are nowhere in the log.
    std::vector<std::string> finals;
    for (const auto& e : events_.all())
        if (e.kind == Kind::final_text) finals.push_back(e.text);
    EXPECT_EQ(finals.size(), finals_.all().size());
    // (The history forgets entries after its time window of wall-clock seconds.)
    const auto history = service_->transcription_history();
    EXPECT_LE(history.size(), finals.size());
    for (const auto& entry : history)
        EXPECT_NE(std::find(finals.begin(), finals.end(), entry.text), finals.end()) << entry.text;
    EXPECT_EQ(service_->caller_channel->speech_rate_count(), count("caller", Kind::final_text));
    EXPECT_EQ(service_->caller_channel->confidence_count(), count("caller", Kind::final_text));
    for (const auto& e : events_.all()) {
        if (e.kind != Kind::draft || std::find(finals.begin(), finals.end(), e.text) != finals.end())
            continue;
        EXPECT_FALSE(log_.contains(e.text)) << "a draft in the log: " << e.text;
    }
}

TEST_F(Drafts, UserDraftsOnlyWithTheirSwitchAndNoneWithTheLivePreviewOff) {
    struct Case {
        std::optional<bool> live_preview, user;
        bool caller_drafts, user_drafts;
    };
    for (const Case c : {Case{std::nullopt, true, true, true}, Case{false, true, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "live_preview " << c.live_preview.value_or(true));
        events_.clear();
        env_->config->gui.live_preview = c.live_preview;
        env_->config->gui.live_preview_user = c.user;
        ASSERT_NO_FATAL_FAILURE(replay());
        EXPECT_EQ(count("caller", Kind::draft) > 0, c.caller_drafts);
        EXPECT_EQ(count("user", Kind::draft) > 0, c.user_drafts);
        for (const auto& [id, story] : utterances("user")) expect_one_story(story, c.user_drafts);
        EXPECT_GE(count("user", Kind::began), 1u) << "the start of speech is told with or without drafts";
        service_.reset();
    }
}

TEST_F(Drafts, NoDraftOfNoise) {
    env_->config->gui.live_preview = true;
    env_->config->gui.live_preview_user = true;
    // The most permissive detector, so that the noise opens utterances and the drafts must judge them.
    env_->config->audio.vad_aggressiveness = 0;
    script_.caller = test::call_noise(test::NoiseKind::music_on_hold, 40.0, -16.0, 7);
    script_.user = test::call_noise(test::NoiseKind::room_noise, 40.0, -14.0, 8);
    test::mix_in(script_.user, test::call_noise(test::NoiseKind::breathing, 20.0, -14.0, 9), 10.0);
    for (auto* track : {&script_.caller, &script_.user}) track->resize(44 * 16000, 0.0f);
    ASSERT_NO_FATAL_FAILURE(replay());
    EXPECT_EQ(count("caller", Kind::draft) + count("user", Kind::draft), 0u);
    // The music opened an utterance, so drafts of it were due every 0.8 s and the gate judged them.
    EXPECT_GE(count("caller", Kind::began), 1u) << log_.dump();
}

TEST(DraftGovernor, PacesDraftsByTheFinalWork) {
    struct Case {
        const char* what;
        DraftLoad load;
        bool enabled;
        double interval;
    };
    const Case cases[] = {
        {"idle machine", {4, 0, 0, 0.1}, true, 0.8},
        {"one CPU", {1, 0, 0, 0.0}, false, 0.0},
        {"a final waits", {8, 1, 1, 0.1}, false, 0.0},
        {"a final runs", {4, 0, 1, 0.1}, true, 1.6},
        {"a final runs on two CPUs", {2, 0, 1, 0.1}, false, 0.0},
        {"slow drafts", {4, 0, 0, 0.6}, true, 1.2},
        {"very slow drafts", {4, 0, 0, 5.0}, true, 3.0},
    };
    const DraftGovernor governor;
    for (const Case& c : cases) {
        const DraftPace p = governor.pace(c.load);
        EXPECT_EQ(p.enabled, c.enabled) << c.what;
        if (c.enabled) {
            EXPECT_DOUBLE_EQ(p.interval, c.interval) << c.what;
        }
        if (!c.enabled || c.interval != 0.8) {
            EXPECT_FALSE(p.reason.empty()) << c.what;
        }
    }
}

}  // namespace
}  // namespace talmirone
