// Adaptive pause and beam: the rate and confidence tables, the 10 % rule, bounds and intervals, and
// when a pause decision takes effect.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <limits>
#include <optional>
#include <string>

#include "engine/adaptive_beam.h"
#include "engine/adaptive_pause.h"

namespace talmirone {
namespace {

std::string words(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " w" : "w") + std::to_string(i);
    return s;
}

TEST(AdaptivePause, RateTableAndBounds) {
    struct Case {
        double rate;
        double timeout;
    };
    const PauseSettings defaults;
    const Case cases[] = {{5.0, 1.6}, {3.5, 1.6},  {3.49, 1.8}, {2.8, 1.8},  {2.79, 2.0},
                          {2.0, 2.0}, {1.99, 2.3}, {1.5, 2.3},  {1.49, 2.6}, {0.1, 2.6}};
    for (const auto& c : cases) EXPECT_NEAR(adapted_pause(c.rate, defaults), c.timeout, 1e-9) << c.rate;

    PauseSettings tight = defaults;
    tight.max = 2.4;
    EXPECT_NEAR(adapted_pause(0.5, tight), 2.4, 1e-9);  // 2.6 capped
    tight.min = 1.9;
    EXPECT_NEAR(adapted_pause(4.0, tight), 1.9, 1e-9);  // 1.6 raised
    tight.min = 3.0;
    tight.max = 2.0;
    EXPECT_NEAR(adapted_pause(2.5, tight), 3.0, 1e-9);  // crossed bounds: the lower one wins
}

TEST(AdaptivePause, ChangesOnlyForMoreThanTenPercent) {
    struct Case {
        double current, next;
        bool taken;
    };
    const Case cases[] = {{2.0, 1.8, false}, {1.6, 1.8, true}, {2.0, 1.6, true}, {2.0, 2.0, false},
                          {2.0, 2.2, false}, {2.0, 2.3, true}, {2.6, 2.3, true}, {0.0, 1.6, true}};
    for (const auto& c : cases)
        EXPECT_EQ(pause_change_is_significant(c.current, c.next), c.taken) << c.current << " -> " << c.next;
}

// Decisions take effect in the order of their hand-overs, at their point in audio time or, when they
// come later, at the first block after they came; the pause is settled only before the first
// decision still awaited.
TEST(AdaptivePause, DecisionsTakeEffectAtTheirPointInAudioTime) {
    PauseSchedule s;
    EXPECT_DOUBLE_EQ(s.in_effect(10.0, 2.0), 2.0);  // nothing awaited: the latest decision
    s.expect(1, 11.0, 2.0);
    s.expect(2, 15.0, 2.0);
    EXPECT_DOUBLE_EQ(s.fixed_before(), 11.0);
    EXPECT_DOUBLE_EQ(s.in_effect(12.0, 2.0), 2.0);  // the first is late: the block goes on without it
    s.decide(1, 1.6);
    EXPECT_DOUBLE_EQ(s.fixed_before(), 15.0);
    EXPECT_DOUBLE_EQ(s.in_effect(12.03, 1.6), 1.6);  // taken at the next block
    s.decide(2, 1.4);
    EXPECT_DOUBLE_EQ(s.in_effect(14.97, 1.4), 1.6);  // decided early, in effect only from 15.0
    EXPECT_DOUBLE_EQ(s.in_effect(15.0, 1.4), 1.4);
    EXPECT_EQ(s.fixed_before(), std::numeric_limits<double>::infinity());
    s.decide(7, 3.0);  // an utterance the schedule never heard of changes nothing
    EXPECT_DOUBLE_EQ(s.in_effect(16.0, 1.4), 1.4);
}

class PauseHistoryTest : public ::testing::Test {
protected:
    PauseUpdate feed(double length, const std::string& text) {
        return update_speech_rate_history(history, timeout, length, text, settings);
    }
    std::deque<SpeechRateEntry> history;
    std::atomic<double> timeout{2.0};
    PauseSettings settings;
};

TEST_F(PauseHistoryTest, FastSpeakerShortensThePause) {
    const auto u = feed(3.0, words(12));  // 4.0 words per second
    EXPECT_TRUE(u.changed);
    EXPECT_NEAR(timeout.load(), 1.6, 1e-9);
    EXPECT_NEAR(u.average_rate, 4.0, 1e-9);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].word_count, 12);
    EXPECT_DOUBLE_EQ(history[0].length_seconds, 3.0);
}

TEST_F(PauseHistoryTest, AveragesTheRatesNotTheTotals) {
    feed(1.0, words(4));  // 4.0/s -> 1.6
    ASSERT_NEAR(timeout.load(), 1.6, 1e-9);
    // Mean of 4.0 and 1.0 is 2.5 (factor 1.0); total words over total time would be 14/11 (1.3).
    const auto u = feed(10.0, words(10));
    EXPECT_NEAR(u.average_rate, 2.5, 1e-9);
    EXPECT_NEAR(u.new_timeout, 2.0, 1e-9);
    EXPECT_TRUE(u.changed);  // 1.6 -> 2.0 is 25 %
    EXPECT_EQ(u.count, 2u);
}

TEST_F(PauseHistoryTest, SmallStepFromTheBaseIsIgnoredButTakenFromFarther) {
    auto u = feed(1.0, words(3));  // 3.0/s -> 1.8, only 10 % below 2.0
    EXPECT_FALSE(u.changed);
    EXPECT_DOUBLE_EQ(timeout.load(), 2.0);
    EXPECT_NEAR(u.new_timeout, 1.8, 1e-9);

    history.clear();
    timeout = 1.6;
    u = feed(1.0, words(3));
    EXPECT_TRUE(u.changed);
    EXPECT_NEAR(timeout.load(), 1.8, 1e-9);
}

TEST_F(PauseHistoryTest, KeepsTheNewestEntriesAndReadsTheBaseEachTime) {
    for (int i = 0; i < 7; ++i) feed(1.0 + i, words(2));
    ASSERT_EQ(history.size(), 5u);
    EXPECT_DOUBLE_EQ(history.front().length_seconds, 3.0);
    settings.base = 1.0;
    settings.min = 0.5;
    const auto u = feed(1.0, words(1));
    EXPECT_NEAR(u.new_timeout, 1.3, 1e-9);  // the new base applies at once
}

TEST_F(PauseHistoryTest, NothingHappensWithoutWordsLengthOrSwitch) {
    EXPECT_FALSE(feed(2.0, "   ").measured);
    EXPECT_FALSE(feed(0.0, words(3)).measured);
    EXPECT_FALSE(feed(-1.0, words(3)).measured);
    settings.enabled = false;
    EXPECT_FALSE(feed(1.0, words(10)).measured);
    EXPECT_TRUE(history.empty());
    EXPECT_DOUBLE_EQ(timeout.load(), 2.0);
}

TEST(AdaptiveBeam, WidthTable) {
    struct Case {
        double average;
        int current, expected;
        double threshold;
    };
    const Case cases[] = {
        {-0.25, 5, 1, -0.5}, {-0.3, 4, 1, -0.5},  {-0.31, 4, 3, -0.5}, {-0.5, 1, 1, -0.5},
        {-0.51, 3, 3, -0.5}, {-0.8, 3, 3, -0.5},  {-0.81, 3, 4, -0.5}, {-0.9, 5, 5, -0.5},
        {-0.25, 3, 1, -0.2}, {-0.35, 3, 3, -0.2},  // threshold above -0.3: only the first row shrinks
        {-0.9, 3, 2, -1.0},                        // threshold below -0.8: shrink before grow
    };
    for (const auto& c : cases) {
        BeamSettings s;
        s.threshold = c.threshold;
        EXPECT_EQ(adapted_beam_size(c.average, c.current, s), c.expected)
            << c.average << " from " << c.current;
    }
    BeamSettings s;
    s.min = 2;
    s.max = 4;
    EXPECT_EQ(adapted_beam_size(-0.9, 5, s), 4);  // an out-of-range width is brought back into range
    EXPECT_EQ(adapted_beam_size(-0.6, 1, s), 2);
}

class BeamHistoryTest : public ::testing::Test {
protected:
    BeamUpdate feed(double confidence, double now) {
        return update_confidence_history(history, last, beam, confidence, now, settings);
    }
    std::deque<double> history;
    std::optional<double> last;
    std::atomic<int> beam{5};
    BeamSettings settings;
};

TEST_F(BeamHistoryTest, ConfidentTextsJumpToTheMinimumAtTheThird) {
    EXPECT_EQ(feed(-0.2, 0.0).kind, BeamUpdate::Kind::too_few);
    EXPECT_EQ(feed(-0.3, 1.0).kind, BeamUpdate::Kind::too_few);
    EXPECT_FALSE(last.has_value());
    const auto u = feed(-0.25, 2.0);
    EXPECT_EQ(u.kind, BeamUpdate::Kind::changed);
    EXPECT_EQ(beam.load(), 1);
    EXPECT_NEAR(u.average, -0.25, 1e-9);
    EXPECT_EQ(last, 2.0);
}

TEST_F(BeamHistoryTest, KeptWidthStillStartsTheInterval) {
    for (double t : {0.0, 1.0, 2.0}) feed(-0.6, t);
    EXPECT_EQ(beam.load(), 5);
    EXPECT_EQ(last, 2.0);
    const auto soon = feed(-0.1, 61.9);
    EXPECT_EQ(soon.kind, BeamUpdate::Kind::too_soon);
    EXPECT_NEAR(soon.elapsed, 59.9, 1e-9);
    EXPECT_EQ(last, 2.0);
    EXPECT_EQ(feed(-0.1, 62.0).kind, BeamUpdate::Kind::changed);  // exactly one interval later
}

TEST_F(BeamHistoryTest, UnsureTextsAtTheMaximumStay) {
    for (double t : {0.0, 1.0}) feed(-0.9, t);
    const auto u = feed(-0.9, 2.0);
    EXPECT_EQ(u.kind, BeamUpdate::Kind::unchanged);
    EXPECT_EQ(beam.load(), 5);
}

TEST_F(BeamHistoryTest, HistoryKeepsTheNewestTenAndSwitchOffRecordsNothing) {
    for (int i = 0; i < 12; ++i) feed(-1.0 - i, 100.0 * i);
    ASSERT_EQ(history.size(), 10u);
    EXPECT_DOUBLE_EQ(history.front(), -3.0);
    settings.enabled = false;
    EXPECT_EQ(feed(-0.1, 5000.0).kind, BeamUpdate::Kind::disabled);
    EXPECT_EQ(history.size(), 10u);
}

}  // namespace
}  // namespace talmirone
