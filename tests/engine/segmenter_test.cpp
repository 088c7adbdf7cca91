// The segmenter on scripted verdicts and audio times: pre-roll, the pause that ends an utterance,
// pieces of long speech, the early silence for speculative work, and the hand-over at a stop.
#include "engine/segmenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talmirone {
namespace {

constexpr int kRate = 16000;
constexpr int kBlock = 480;
constexpr double kBlockSeconds = double(kBlock) / kRate;  // 0.03 s

std::vector<float> block_of(float level) { return std::vector<float>(kBlock, level); }

// Feeds a script of verdicts ('s' speech, '.' silence), one block each from audio time `t`, and
// collects every event; each block's level is its index in the script, so blocks can be traced.
struct Feeder {
    Segmenter segmenter;
    double t = 0.0;
    int index = 0;
    double pause = 2.0;
    std::vector<SegmentEvent> events;

    explicit Feeder(SegmenterSettings s) : segmenter(s) {}
    void run(const std::string& script) {
        for (char c : script) {
            for (auto& e : segmenter.feed(block_of(float(index)), c == 's', t, pause))
                events.push_back(std::move(e));
            t += kBlockSeconds;
            ++index;
        }
    }
    std::vector<const SegmentedUtterance*> utterances() const {
        std::vector<const SegmentedUtterance*> out;
        for (const auto& e : events)
            if (e.kind == SegmentEvent::Kind::utterance) out.push_back(&*e.utterance);
        return out;
    }
    int count(SegmentEvent::Kind kind) const {
        int n = 0;
        for (const auto& e : events) n += e.kind == kind;
        return n;
    }
};

SegmenterSettings settings(std::size_t pre_roll_blocks = 2) {
    SegmenterSettings s;
    s.sample_rate = kRate;
    s.pre_roll_blocks = pre_roll_blocks;
    return s;
}

// Each block in an utterance is the block with that index in the script.
std::vector<int> indices(const SegmentedUtterance& u) {
    std::vector<int> out;
    for (const auto& b : u.blocks) out.push_back(int(b[0]));
    return out;
}

TEST(Segmenter, AnUtteranceIsThePreRollTheSpeechAndTheSilenceBeforeThePause) {
    Feeder f(settings(2));
    f.pause = 0.1;  // a silence of 0.1 s (4 blocks at 0.03 s: reached at the 4th silent block)
    f.run("....ss.s....s");
    const auto us = f.utterances();
    ASSERT_EQ(us.size(), 1u);
    // Pre-roll 2 and 3, speech 4 5, gap 6, speech 7, silence 8 9 10; block 11 reached the pause.
    EXPECT_EQ(indices(*us[0]), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_NEAR(us[0]->voiced_seconds, 3 * kBlockSeconds, 1e-12);
    EXPECT_NEAR(us[0]->started_at, 4 * kBlockSeconds, 1e-12);
    EXPECT_NEAR(us[0]->speech_ended_at, 7 * kBlockSeconds, 1e-12);
    EXPECT_NEAR(us[0]->ended_at, 11 * kBlockSeconds, 1e-12);
    EXPECT_NEAR(us[0]->silence_seconds, 4 * kBlockSeconds, 1e-12);
    EXPECT_EQ(us[0]->end, UtteranceEnd::pause);
    // Block 11 begins the next pre-roll; speech at 12 opens the second utterance.
    EXPECT_TRUE(f.segmenter.recording());
    EXPECT_EQ(f.count(SegmentEvent::Kind::started), 2);
    EXPECT_EQ(f.events.back().kind, SegmentEvent::Kind::started);
    EXPECT_NE(f.events.back().id, us[0]->id);
    const auto open = f.segmenter.snapshot();
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->blocks.size(), 2u);  // pre-roll 11 and speech 12
    EXPECT_NEAR(open->voiced_seconds, kBlockSeconds, 1e-12);

    // A stop hands the open utterance over, once.
    const auto stopped = f.segmenter.flush(f.t);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(indices(*stopped), (std::vector<int>{11, 12}));
    EXPECT_EQ(stopped->end, UtteranceEnd::stop);
    EXPECT_FALSE(f.segmenter.flush(f.t).has_value());
    EXPECT_FALSE(f.segmenter.snapshot().has_value());
}

TEST(Segmenter, SilenceAloneNeverOpensAnUtteranceAndThePreRollCanBeForgotten) {
    Feeder f(settings(3));
    f.run("..........");
    EXPECT_TRUE(f.events.empty());
    EXPECT_EQ(f.segmenter.pre_roll_blocks(), 3u);
    EXPECT_FALSE(f.segmenter.flush(f.t).has_value());
    f.segmenter.clear_pre_roll();
    f.run("s");
    ASSERT_TRUE(f.segmenter.snapshot().has_value());
    EXPECT_EQ(f.segmenter.snapshot()->blocks.size(), 1u);  // no block of before the clear
}

// Long speech goes in pieces that end at the quietest block of the last seconds; the blocks after
// the cut continue under a new id; together the pieces hold every block once, in order.
TEST(Segmenter, LongSpeechIsHandedOverInPiecesThatLoseAndDoubleNothing) {
    SegmenterSettings s = settings(0);
    s.piece_seconds = 0.3;        // 10 blocks
    s.cut_search_seconds = 0.09;  // the last 3 blocks
    Segmenter seg(s);
    std::vector<SegmentEvent> events;
    const float levels[] = {5, 5, 5, 5, 5, 5, 5, 1, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    double t = 0.0;
    int i = 0;
    for (float level : levels) {
        std::vector<float> b(kBlock, level);
        b[1] = float(i++);  // the block's index, for tracing
        for (auto& e : seg.feed(std::move(b), true, t, 2.0)) events.push_back(std::move(e));
        t += kBlockSeconds;
    }
    std::vector<int> all;
    std::vector<std::size_t> sizes;
    std::vector<std::uint64_t> ids;
    for (const auto& e : events) {
        if (e.kind != SegmentEvent::Kind::utterance) continue;
        EXPECT_EQ(e.utterance->end, UtteranceEnd::piece);
        sizes.push_back(e.utterance->blocks.size());
        ids.push_back(e.id);
        for (const auto& b : e.utterance->blocks) all.push_back(int(b[1]));
    }
    // The first piece ends at the quiet block 7 (of the last three, 7 to 9); the next one, blocks 8
    // to 17, at 15 (15 to 17 are equal: the earliest); blocks 16 to 24 stay open.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 8}));
    const auto rest = seg.flush(t);
    ASSERT_TRUE(rest.has_value());
    for (const auto& b : rest->blocks) all.push_back(int(b[1]));
    std::vector<int> expected(25);
    for (int k = 0; k < 25; ++k) expected[k] = k;
    EXPECT_EQ(all, expected);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], rest->id);
    // The continuation begins at its first block's time.
    EXPECT_NEAR(rest->started_at, 16 * kBlockSeconds, 1e-12);
    int continued = 0;
    for (const auto& e : events) continued += e.kind == SegmentEvent::Kind::started && e.continues;
    EXPECT_EQ(continued, 2);
}

// Work started at the early silence is for the same utterance; speech that comes back says so
// (resumed) and the utterance is still handed over once, at the pause.
TEST(Segmenter, EarlySilenceIsReportedOnceAndSpeechThatResumesSaysSo) {
    SegmenterSettings s = settings(0);
    s.early_silence_seconds = 0.06;  // 2 blocks
    Feeder f(s);
    f.pause = 0.15;  // 5 blocks
    f.run("ss...ss......");
    using K = SegmentEvent::Kind;
    std::vector<K> kinds;
    for (const auto& e : f.events) kinds.push_back(e.kind);
    EXPECT_EQ(kinds,
              (std::vector<K>{K::started, K::early_silence, K::resumed, K::early_silence, K::utterance}));
    for (const auto& e : f.events) EXPECT_EQ(e.id, f.events.front().id);
    ASSERT_EQ(f.utterances().size(), 1u);
    EXPECT_EQ(f.utterances()[0]->blocks.size(), 11u);  // 0 to 10; block 11 reached the pause
}

}  // namespace
}  // namespace talmirone
