// The network on the real base model against values the reference runtime (int8) gave for the same
// German utterance: encoder output, greedy tokens, no-speech and language probabilities; and four
// concurrent passes on one model giving the sequential result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "whisper/decoder.h"
#include "whisper/encoder.h"
#include "whisper/features.h"
#include "whisper/model.h"
#include "hub/models/model_cache.h"

namespace fs = std::filesystem;
using namespace talmirone::whisper;

namespace {

constexpr int kSot = 50258, kDe = 50261, kEn = 50259, kTranscribe = 50359, kNoTimestamps = 50363,
              kEot = 50257, kNoSpeech = 50362;

fs::path test_hub() {
    if (const char* h = std::getenv("TALMIRONE_TEST_HUB"); h && *h) return h;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "") / ".cache" / "talmirone-test-assets" / "hub";
}

std::shared_ptr<const WhisperModel> base_model() {
    static std::shared_ptr<const WhisperModel> m = [] {
        auto dir = talmirone::hub::locate_whisper_model("base", test_hub());
        if (!dir) return std::shared_ptr<const WhisperModel>();
        return WhisperModel::load(*dir);
    }();
    return m;
}

std::vector<float> fixture_audio() {
    const char* dir = std::getenv("TALMIRONE_NET_FIXTURES");
    std::ifstream in(fs::path(dir ? dir : "tests/whisper/fixtures") / "net_de_termin.s16", std::ios::binary);
    std::vector<float> out;
    std::int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), 2)) out.push_back(s / 32768.f);
    return out;
}

std::vector<float> window_of(const WhisperModel& m, const std::vector<float>& audio) {
    auto f = log_mel_spectrogram(audio.data(), audio.size(), m.preprocessor());
    return feature_window(f, 0, f.n_frames - 1, 2 * m.dims().n_audio_ctx);
}

std::vector<int> greedy(const std::shared_ptr<const WhisperModel>& m, const EncoderOutput& enc, int threads) {
    DecoderState st(m, enc, 1, threads);
    std::vector<float> logits;
    st.forward({{kSot, kDe, kTranscribe, kNoTimestamps}}, logits);
    std::vector<int> out;
    for (int i = 0; i < 60; ++i) {
        const int best = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        if (best == kEot) break;
        out.push_back(best);
        st.forward({{best}}, logits);
    }
    return out;
}

double softmax_at(const float* logits, int n, int id) {
    const float mx = *std::max_element(logits, logits + n);
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += std::exp(double(logits[i]) - mx);
    return std::exp(double(logits[id]) - mx) / sum;
}

class WhisperNetBase : public ::testing::Test {
protected:
    void SetUp() override {
        model = base_model();
        ASSERT_TRUE(model) << "the base model is missing from " << test_hub()
                           << "; run scripts/bootstrap (scripts/assets/whisper_models.sh) to install it";
        audio = fixture_audio();
        ASSERT_GT(audio.size(), 16000u) << "fixture net_de_termin.s16 missing";
    }
    std::shared_ptr<const WhisperModel> model;
    std::vector<float> audio;
};

}  // namespace

TEST_F(WhisperNetBase, LoadsBaseDimensionsWithInt8Weights) {
    const ModelDims& d = model->dims();
    EXPECT_EQ(d.n_audio_state, 512);
    EXPECT_EQ(d.n_audio_layer, 6);
    EXPECT_EQ(d.n_text_layer, 6);
    EXPECT_EQ(d.n_audio_head, 8);
    EXPECT_EQ(d.n_audio_ctx, 1500);
    EXPECT_EQ(d.n_text_ctx, 448);
    EXPECT_EQ(d.n_vocab, 51865);
    EXPECT_EQ(model->config().lang_ids.size(), 99u);
    EXPECT_EQ(model->vocabulary()[kSot], "<|startoftranscript|>");
    // int8 weights: well under the 145 MB float16 file.
    EXPECT_LT(model->memory_bytes(), 100u << 20);
}

TEST_F(WhisperNetBase, EncoderAndDecoderMatchTheReferenceRuntime) {
    const auto win = window_of(*model, audio);
    const auto enc = encode(*model, win.data(), 4);
    ASSERT_EQ(enc.frames, 1500);
    ASSERT_EQ(enc.width, 512);
    // Reference int8 encoder output: sampled values and the mean magnitude. Both runtimes round
    // activations to int8 independently, so single values differ by a few hundredths.
    struct P {
        int t, c;
        float v;
    };
    for (P p : {P{0, 0, -0.3776f}, P{10, 100, -1.2167f}, P{100, 200, -1.6723f}, P{200, 300, -1.6116f},
                P{400, 511, -0.1394f}, P{1499, 5, -0.6627f}})
        EXPECT_NEAR(enc.data[std::size_t(p.t) * 512 + p.c], p.v, 0.15) << p.t << "," << p.c;
    double mean_abs = 0;
    for (float v : enc.data) mean_abs += std::fabs(v);
    EXPECT_NEAR(mean_abs / enc.data.size(), 0.69249, 0.01);

    // Greedy tokens of the reference for the prompt [SOT, de, transcribe, notimestamps].
    const std::vector<int> expected{42833, 11204, 11,   1893, 14570, 38531, 4891,  19835,
                                    259,   1343,  1587, 2682, 2959,  1343,  43981, 13};
    EXPECT_EQ(greedy(model, enc, 2), expected);

    // No-speech probability at the SOT position (reference 0.1369) and language probabilities
    // from [SOT] alone (reference de 0.7715, en 0.1500).
    DecoderState st(model, enc, 1, 2);
    std::vector<float> logits;
    st.forward({{kSot, kDe, kTranscribe, kNoTimestamps}}, logits, /*all_positions=*/true);
    const int V = model->dims().n_vocab;
    ASSERT_EQ(logits.size(), std::size_t(4) * V);
    EXPECT_NEAR(softmax_at(logits.data(), V, kNoSpeech), 0.1369, 0.03);
    const auto& langs = model->config().lang_ids;
    std::vector<float> lang_logits;
    for (int id : langs) lang_logits.push_back(logits[id]);
    const auto pos = [&](int id) { return int(std::find(langs.begin(), langs.end(), id) - langs.begin()); };
    EXPECT_NEAR(softmax_at(lang_logits.data(), int(langs.size()), pos(kDe)), 0.7715, 0.05);
    EXPECT_NEAR(softmax_at(lang_logits.data(), int(langs.size()), pos(kEn)), 0.1500, 0.05);
}

TEST_F(WhisperNetBase, FourConcurrentPassesOnOneModelGiveTheSequentialResult) {
    const auto win = window_of(*model, audio);
    const auto expected = greedy(model, encode(*model, win.data(), 1), 1);
    std::vector<std::vector<int>> got(4);
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back(
            [&, i] { got[i] = greedy(model, encode(*model, win.data(), 1 + i % 2), 1 + i % 2); });
    for (auto& w : workers) w.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], expected) << "worker " << i;
}

TEST_F(WhisperNetBase, ShortWindowEncodesItsOwnFramesOnly) {
    const auto full = window_of(*model, audio);
    // The full frame count given explicitly is the default window, bit for bit.
    EXPECT_EQ(encode(*model, full.data(), 2, 3000).data, encode(*model, full.data(), 2).data);

    // A 10-s window over the same audio: 500 positions, decodable (the words are checked on whole
    // transcriptions, where the window's minimum length matters).
    auto f = log_mel_spectrogram(audio.data(), audio.size(), model->preprocessor());
    ASSERT_LT(f.n_frames, 1000) << "the fixture is meant to be shorter than 10 s";
    const auto short_win = feature_window(f, 0, f.n_frames - 1, 1000);
    const auto enc = encode(*model, short_win.data(), 2, 1000);
    EXPECT_EQ(enc.frames, 500);
    EXPECT_EQ(enc.data.size(), std::size_t(500) * 512);
    const auto tokens = greedy(model, enc, 2);
    ASSERT_GE(tokens.size(), 3u);
    EXPECT_EQ(std::vector<int>(tokens.begin(), tokens.begin() + 3),
              (std::vector<int>{42833, 11204, 11}));  // "Guten Tag,"

    for (int bad : {-2, 1, 999, 3002})
        EXPECT_THROW(encode(*model, full.data(), 1, bad), std::invalid_argument) << bad;
}
