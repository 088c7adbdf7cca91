// Decoding logic on scripted logits: suppression and timestamp rules, beam search and sampling,
// the window decode with its no-speech probability, language detection, the fallback decisions
// and the cutting of a window into segments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "scripted_source.h"
#include "synthetic_vocabulary.h"
#include "whisper/decoding/fallback.h"
#include "whisper/decoding/generate.h"
#include "whisper/decoding/logit_rules.h"
#include "whisper/decoding/search.h"
#include "whisper/decoding/segments.h"

namespace talmirone::whisper {
namespace {

using namespace fixtures;
constexpr float kInf = std::numeric_limits<float>::infinity();

// A small vocabulary: text 0..4, eot 5, specials 6..8 (8 = notimestamps), timestamps 9..14.
// Only id 1 is on the suppress list, so the specials 6 and 7 stay allowed unless a rule says no.
constexpr int kV = 15, kSmallEot = 5, kSmallNoTs = 8, kTb = 9, kTe = 14;

LogitRulesConfig small_rules(int max_initial = 2) {
    LogitRulesConfig c;
    c.suppress = {1};
    c.suppress_begin = {0, kSmallEot};
    c.eot = kSmallEot;
    c.no_timestamps = kSmallNoTs;
    c.timestamp_begin = kTb;
    c.timestamp_end = kTe;
    c.max_initial_timestamp_index = max_initial;
    return c;
}

// Which ids stay allowed after the rules, as a string of '.' (allowed) and 'x' (suppressed).
std::string allowed_after(const LogitRules& rules, const std::vector<int>& generated,
                          std::vector<float> logits) {
    rules.apply(generated, logits.data(), kV);
    std::string s;
    for (float l : logits) s += l == -kInf ? 'x' : '.';
    return s;
}

TEST(LogitRules, TimestampRulesTable) {
    const LogitRules rules(small_rules());
    // Text ids clearly likelier than timestamps, so the forcing rule stays out of the way.
    const std::vector<float> text_likely{5, 5, 5, 5, 5, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0};
    struct Case {
        std::vector<int> generated;
        const char* allowed;  // ids 0..14
        const char* why;
    };
    const Case cases[] = {
        //                       0123456789ABCDE
        {{}, /*                */ "xxxxxxxxx...xxx", "first: a timestamp no later than the initial limit"},
        {{kTb + 1}, /*         */ ".x......xxxxxxx", "after the opening timestamp: text, no timestamp"},
        {{kTb + 1, 2}, /*      */ ".x......xxx....", "after text: end, text, or a later timestamp"},
        {{kTb + 1, 2, kTb + 3},
         "xxxxx...xxxx...",
         "after a closing timestamp: end or a timestamp not earlier"},
        {{kTb + 1, 2, kTb + 3, kTb + 3}, ".x......xxxxxxx", "after a pair: text or end"},
    };
    for (const auto& c : cases) EXPECT_EQ(allowed_after(rules, c.generated, text_likely), c.allowed) << c.why;
}

TEST(LogitRules, LikelyTimestampsForceATimestamp) {
    const LogitRules rules(small_rules());
    // Each timestamp alone is less likely than text id 2, but together they outweigh it.
    std::vector<float> logits(kV, -10.0f);
    logits[2] = 0.0f;
    for (int t = kTb; t <= kTe; ++t) logits[t] = -0.5f;
    EXPECT_EQ(allowed_after(rules, {kTb, 3}, logits), "xxxxxxxxxx.....");
    logits[2] = 2.0f;  // now text wins
    EXPECT_EQ(allowed_after(rules, {kTb, 3}, logits), ".x......xx.....");
}

TEST(LogitRules, WithoutTimestampsOnlyTheSuppressListsApply) {
    auto c = small_rules();
    c.timestamps = false;
    const LogitRules rules(c);
    const std::vector<float> flat(kV, 0.0f);
    EXPECT_EQ(allowed_after(rules, {}, flat), "xx...x.........");
    EXPECT_EQ(allowed_after(rules, {3}, flat), ".x.............");
}

TEST(LogitRules, SuppressedIdsOutsideTheVocabularyAreAnError) {
    for (int bad : {kV, std::numeric_limits<int>::max(), -1}) {
        for (bool at_begin : {false, true}) {
            auto c = small_rules();
            (at_begin ? c.suppress_begin : c.suppress).push_back(bad);
            std::vector<float> logits(kV, 0.0f);
            EXPECT_THROW(LogitRules(c).apply({}, logits.data(), kV), std::out_of_range) << bad;
        }
    }
}

TEST(LogitRules, LogSoftmaxNormalisesOverAllowedIds) {
    std::vector<float> row{0.0f, -kInf, std::log(3.0f)};
    log_softmax(row.data(), 3);
    EXPECT_NEAR(row[0], std::log(0.25f), 1e-6);
    EXPECT_EQ(row[1], -kInf);
    EXPECT_NEAR(row[2], std::log(0.75f), 1e-6);
}

// A tiny language over ids {a=0, b=1, eot=2}: first a 0.6 / b 0.4; after a everything 1/3; after b
// the end 0.9. Greedy takes a (0.6 * 1/3 = 0.2); beam search finds b + end (0.36).
constexpr int kA = 0, kB = 1, kEnd = 2, kStart = 3;
std::vector<float> toy_row(const std::vector<int>& fed) {
    std::vector<float> p(4, 1e-12f);
    if (fed.size() == 1) {
        p[kA] = 0.6f, p[kB] = 0.4f;
    } else if (fed[1] == kA) {
        p[kA] = p[kB] = p[kEnd] = 1.0f / 3;
    } else {
        p[kEnd] = 0.9f, p[kA] = 0.05f, p[kB] = 0.05f;
    }
    for (auto& x : p) x = std::log(x);
    return p;
}

LogitRules no_rules() {
    LogitRulesConfig c;
    c.timestamps = false;
    return LogitRules(c);
}

TEST(BeamSearch, FindsTheSequenceGreedyMisses) {
    SearchOptions o;
    o.beam_size = 2;
    o.max_steps = 10;
    ScriptedSource beam_source(4, toy_row);
    const auto hyps = beam_search(beam_source, kStart, kEnd, no_rules(), o);
    ASSERT_FALSE(hyps.empty());
    EXPECT_EQ(hyps[0].tokens, std::vector<int>{kB});
    EXPECT_NEAR(hyps[0].cum_logprob, std::log(0.4 * 0.9), 1e-5);
    EXPECT_NEAR(hyps[0].score, std::log(0.4 * 0.9) / 1.0, 1e-5);  // one token without the end
    for (size_t i = 1; i < hyps.size(); ++i) EXPECT_LE(hyps[i].score, hyps[i - 1].score);

    ScriptedSource greedy_source(4, toy_row);
    o.beam_size = 1;
    const auto greedy = sample(greedy_source, kStart, kEnd, no_rules(), o);
    EXPECT_EQ(greedy[0].tokens.front(), kA);
}

TEST(BeamSearch, StopsAtTheStepLimitAndKeepsUnfinishedBeams) {
    // Never ends: the end token is impossible.
    auto endless = [](const std::vector<int>&) { return std::vector<float>{0.0f, -1.0f, -kInf, -kInf}; };
    ScriptedSource source(4, endless);
    SearchOptions o;
    o.beam_size = 3;
    o.max_steps = 4;
    const auto hyps = beam_search(source, kStart, kEnd, no_rules(), o);
    ASSERT_FALSE(hyps.empty());
    EXPECT_EQ(hyps[0].tokens, (std::vector<int>{kA, kA, kA, kA}));
    EXPECT_EQ(source.forwards(), 4);
    // The batch widened from the one prompt row to the beam after the first step.
    EXPECT_EQ(source.sequences().size(), 3u);
}

TEST(BeamSearch, LengthPenaltyRanksByMeanLogProb) {
    // After the start: end now (p 0.5) or a (0.5) and then end surely: a + end scores log 0.5 / 1,
    // the bare end log 0.5 / max(0, 1) - equal sums, and the longer one wins with no penalty off.
    auto script = [](const std::vector<int>& fed) {
        if (fed.size() == 1) return std::vector<float>{std::log(0.5f), -kInf, std::log(0.5f), -kInf};
        return std::vector<float>{std::log(0.2f), -kInf, std::log(0.8f), -kInf};
    };
    SearchOptions o;
    o.beam_size = 2;
    o.max_steps = 5;
    ScriptedSource source(4, script);
    const auto hyps = beam_search(source, kStart, kEnd, no_rules(), o);
    ASSERT_GE(hyps.size(), 2u);
    EXPECT_TRUE(hyps[0].tokens.empty());  // log 0.5 beats log(0.5 * 0.8) / 1
    o.length_penalty = 1.0;
    EXPECT_NEAR(hyps[1].score, std::log(0.4), 1e-5);
}

TEST(Sampling, DrawsOnlyAllowedTokensAndKeepsTheBestOfSeveral) {
    // Ids 0..2 text, 3 end, 4 start; id 1 suppressed. Sampling at a high temperature still never
    // yields id 1, and the best of five samples has the highest untempered score.
    auto script = [](const std::vector<int>& fed) {
        if (fed.size() >= 4) return std::vector<float>{-kInf, -kInf, -kInf, 0.0f, -kInf};
        return std::vector<float>{0.0f, 3.0f, -1.0f, -0.5f, -kInf};
    };
    LogitRulesConfig c;
    c.timestamps = false;
    c.suppress = {1};
    SearchOptions o;
    o.temperature = 1.0f;
    o.num_hypotheses = 5;
    o.max_steps = 10;
    o.seed = 7;
    ScriptedSource source(5, script);
    const auto hyps = sample(source, 4, 3, LogitRules(c), o);
    ASSERT_EQ(hyps.size(), 5u);
    for (const auto& h : hyps) {
        for (int t : h.tokens) EXPECT_NE(t, 1);
        EXPECT_LE(h.score, hyps[0].score);
    }
}

// A full-size vocabulary row with chosen logits; the rest far below.
std::vector<float> row_with(const std::map<int, float>& values) {
    std::vector<float> r(kVocabularySize, -20.0f);
    for (const auto& [id, v] : values) r[static_cast<size_t>(id)] = v;
    return r;
}

TEST(WindowDecode, TimestampedTextWithNoSpeechProbabilityFromTheStartPosition) {
    const Tokenizer tok(synthetic_vocabulary());
    // After SOT: <|nocaptions|> at logit 1 against de at 2. Then: <|0.00|> text 100 101 <|0.40|> end.
    const int ts0 = kTimestampBegin, ts20 = kTimestampBegin + 20;
    auto script = [&](const std::vector<int>& fed) {
        const int last = fed.back();
        if (last == kSot) return row_with({{kNoSpeech, 1.0f}, {kDe, 2.0f}});
        if (last == kTranscribe) return row_with({{ts0, 5.0f}, {220, 9.0f}});  // a blank: suppressed at first
        if (last == ts0) return row_with({{100, 5.0f}});
        if (last == 100) return row_with({{101, 5.0f}});
        if (last == 101) return row_with({{ts20, 5.0f}});
        return row_with({{kEot, 5.0f}});
    };
    ScriptedSource source(kVocabularySize, script);
    WindowDecodeOptions o;
    o.beam_size = 5;
    const SuppressedTokens suppressed{{kTranscribe, kSot}, {220, kEot}};
    const auto r = decode_window(source, tok, suppressed, {kSot, kDe, kTranscribe}, o);
    EXPECT_EQ(r.tokens, (std::vector<int>{ts0, 100, 101, ts20}));
    // Softmax over the full row at the SOT position.
    const double e = std::exp(-22.0);
    const double expected = std::exp(1.0 - 2.0) / (1 + std::exp(-1.0) + (kVocabularySize - 2) * e);
    EXPECT_NEAR(r.no_speech_prob, expected, 1e-6);
    EXPECT_LT(r.cum_logprob, 0.0);
    EXPECT_GT(r.cum_logprob, -0.1);
    // The prompt went in one pass, then one forward per generated token and the end, and one more:
    // the four other beams (25 below) end in the step after the best one has.
    EXPECT_EQ(source.forwards(), 1 + 5 + 1);
}

TEST(WindowDecode, FallsBackToGreedyAndSamplingPaths) {
    const Tokenizer tok(synthetic_vocabulary());
    auto script = [&](const std::vector<int>& fed) {
        if (fed.back() == kNoTimestamps) return row_with({{300, 5.0f}});
        if (fed.back() == 300) return row_with({{kEot, 5.0f}});
        return row_with({});
    };
    for (float t : {0.0f, 0.6f}) {
        for (int beam : {1, 5}) {
            ScriptedSource source(kVocabularySize, script);
            WindowDecodeOptions o;
            o.beam_size = beam;
            o.temperature = t;
            const auto r = decode_window(source, tok, {}, {kSot, kEn, kTranscribe, kNoTimestamps}, o);
            EXPECT_EQ(r.tokens, std::vector<int>{300}) << "t " << t << " beam " << beam;
        }
    }
}

TEST(WindowDecode, PromptWithoutStartOfTranscriptIsRejected) {
    const Tokenizer tok(synthetic_vocabulary());
    ScriptedSource source(kVocabularySize, [](const std::vector<int>&) { return row_with({}); });
    EXPECT_THROW(decode_window(source, tok, {}, {kEn, kTranscribe}, {}), std::invalid_argument);
}

TEST(LanguageDetection, SoftmaxOverLanguageTokensOnly) {
    const Tokenizer tok(synthetic_vocabulary());
    // A non-language token is the likeliest overall; among languages de beats en by e^1.
    ScriptedSource source(kVocabularySize, [](const std::vector<int>&) {
        return row_with({{500, 9.0f}, {kDe, 2.0f}, {kEn, 1.0f}});
    });
    std::vector<int> langs;
    for (int id = kEn; id < kEn + 99; ++id) langs.push_back(id);
    const auto probs = detect_language(source, tok, langs);
    ASSERT_EQ(probs.size(), 99u);
    EXPECT_EQ(probs[0].first, kDe);
    EXPECT_EQ(probs[1].first, kEn);
    const double z = std::exp(2.0) + std::exp(1.0) + 97 * std::exp(-20.0);
    EXPECT_NEAR(probs[0].second, std::exp(2.0) / z, 1e-9);
    double sum = 0;
    for (const auto& p : probs) sum += p.second;
    EXPECT_NEAR(sum, 1.0, 1e-9);
}

TEST(Fallback, DecisionsTable) {
    const FallbackThresholds t;
    struct Case {
        AttemptFigures a;
        bool fallback, silent;
        const char* why;
    };
    const Case cases[] = {
        {{-0.3, 1.5, 0.1}, false, false, "good text"},
        {{-0.3, 2.6, 0.1}, true, false, "repetitive"},
        {{-1.2, 1.5, 0.1}, true, false, "unsure"},
        {{-1.2, 1.5, 0.7}, false, true, "silence: unsure and likely no speech"},
        {{-1.2, 2.6, 0.7}, false, true, "silence wins over repetition"},
        {{-0.5, 1.5, 0.9}, false, false, "likely no speech but confident: kept"},
        {{-1.0, 2.4, 0.6}, false, false, "on every threshold: accepted and kept"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(needs_fallback(c.a, t), c.fallback) << c.why;
        EXPECT_EQ(is_silent_window(c.a, t), c.silent) << c.why;
    }
    // All failed: the most confident among the non-repetitive ones, else among all.
    EXPECT_EQ(best_failed_attempt({{-1.5, 1.2, 0}, {-1.1, 3.0, 0}, {-1.3, 2.0, 0}}, t), 2u);
    EXPECT_EQ(best_failed_attempt({{-1.5, 3.2, 0}, {-1.1, 3.0, 0}}, t), 1u);
    EXPECT_DOUBLE_EQ(average_logprob(-3.0, 5), -0.5);
}

// Scripts for the fallback loop, prompt [SOT, de, transcribe, notimestamps]: "clear" ends after one
// sure token; "looping" repeats one token until the length limit (a text that compresses well);
// "mumbled" ends after a token of low probability, under a likely no-speech token at SOT.
std::vector<float> clear_script(const std::vector<int>& fed) {
    return fed.back() == kNoTimestamps ? row_with({{300, 10.0f}}) : row_with({{kEot, 10.0f}});
}
std::vector<float> looping_script(const std::vector<int>&) { return row_with({{300, 10.0f}}); }
std::vector<float> mumbled_script(const std::vector<int>& fed) {
    if (fed.back() == kSot) return row_with({{kNoSpeech, 10.0f}});
    if (fed.back() == kNoTimestamps) return row_with({});  // every text token equally unlikely
    return row_with({{kEot, 10.0f}});
}

TEST(WindowDecode, TemperatureFallbackLoop) {
    const Tokenizer tok(synthetic_vocabulary());
    const std::vector<float> ladder{0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    struct Case {
        ScriptedSource::Script script;
        int attempts;
        float temperature;
        const char* why;
    };
    const Case cases[] = {
        {clear_script, 1, 0.0f, "accepted at once"},
        {looping_script, 6, 1.0f,
         "repetitive at every temperature: the best failure, with the last temperature"},
        {mumbled_script, 1, 0.0f, "silence is accepted as it is"},
    };
    for (const auto& c : cases) {
        int sources = 0;
        WindowDecodeOptions o;
        o.max_new_tokens = 40;
        const auto r = decode_with_fallback(
            [&] {
                ++sources;
                return std::make_unique<ScriptedSource>(kVocabularySize, c.script);
            },
            tok, {}, {kSot, kDe, kTranscribe, kNoTimestamps}, o, ladder, FallbackThresholds{});
        EXPECT_EQ(r.attempts, c.attempts) << c.why;
        EXPECT_EQ(sources, c.attempts) << c.why;  // a fresh decoder state per attempt
        EXPECT_FLOAT_EQ(r.temperature, c.temperature) << c.why;
    }
}

TEST(WindowSplit, SegmentsAndSeekTable) {
    const int tb = kTimestampBegin;
    struct Case {
        std::vector<int> tokens;
        std::vector<std::pair<double, double>> times;
        int seek_advance;
        const char* why;
    };
    const Case cases[] = {
        {{tb, 10, 11, tb + 50, tb + 50, 12, tb + 90},
         {{2.0, 3.0}, {3.0, 3.8}},
         1000,
         "single timestamp ending"},
        {{tb, 10, tb + 50, tb + 50, 12, tb + 90, tb + 90, 13},
         {{2.0, 3.0}, {3.0, 3.8}},
         180,
         "cut-off text: seek to the last pair"},
        {{tb + 5, 10, 11, tb + 40}, {{2.0, 2.8}}, 1000, "one segment up to its last timestamp"},
        {{tb, 10, 11}, {{2.0, 12.0}}, 1000, "no closing timestamp: the whole window"},
    };
    for (const auto& c : cases) {
        const auto split = split_window(c.tokens, tb, 2.0, 1000);
        ASSERT_EQ(split.segments.size(), c.times.size()) << c.why;
        for (size_t i = 0; i < c.times.size(); ++i) {
            EXPECT_NEAR(split.segments[i].start, c.times[i].first, 1e-9) << c.why;
            EXPECT_NEAR(split.segments[i].end, c.times[i].second, 1e-9) << c.why;
        }
        EXPECT_EQ(split.seek_advance, c.seek_advance) << c.why;
    }
}

}  // namespace
}  // namespace talmirone::whisper
