// The original base checkpoint (transformers layout, float32) loaded directly against the published
// float16 conversion of the same model: every int8 value, scale, compensation and float equal, the
// same sizes, decoding settings and vocabulary, and so the same transcript.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "speech_fixtures.h"
#include "support/scratch_dir.h"
#include "whisper/model.h"
#include "whisper/transcribe.h"

namespace talmirone::whisper {
namespace {

using namespace fixtures;

void expect_same(const std::vector<float>& a, const std::vector<float>& b, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    // Bit for bit: a float16 value widened to float32 is exact, so nothing may differ at all.
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << what;
}

void expect_same(const QuantizedLinear& a, const QuantizedLinear& b, const std::string& what) {
    ASSERT_EQ(a.out, b.out) << what;
    ASSERT_EQ(a.in, b.in) << what;
    EXPECT_EQ(a.weight, b.weight) << what;
    expect_same(a.scale, b.scale, what + " scale");
    EXPECT_EQ(a.compensation, b.compensation) << what;
    expect_same(a.bias, b.bias, what + " bias");
}

void expect_same(const AttentionWeights& a, const AttentionWeights& b, const std::string& what) {
    expect_same(a.norm.gamma, b.norm.gamma, what + " norm");
    expect_same(a.norm.beta, b.norm.beta, what + " norm");
    expect_same(a.in_proj, b.in_proj, what + " in_proj");
    expect_same(a.kv, b.kv, what + " kv");
    expect_same(a.out, b.out, what + " out");
}

void expect_same(const FfnWeights& a, const FfnWeights& b, const std::string& what) {
    expect_same(a.norm.gamma, b.norm.gamma, what + " norm");
    expect_same(a.norm.beta, b.norm.beta, what + " norm");
    expect_same(a.fc1, b.fc1, what + " fc1");
    expect_same(a.fc2, b.fc2, what + " fc2");
}

TEST(CheckpointModel, BaseCheckpointLoadsExactlyAsItsPublishedConversion) {
    const auto converted_folder = test_model_folder("base"),
               checkpoint_folder = test_checkpoint_folder("base");
    ASSERT_FALSE(converted_folder.empty())
        << "base (CTranslate2 form) missing under " << test_hub_root() << "; run scripts/bootstrap";
    ASSERT_FALSE(checkpoint_folder.empty())
        << "openai/whisper-base missing under " << test_hub_root() << "; run scripts/bootstrap";
    const auto converted = WhisperModel::load(converted_folder);
    const auto checkpoint = WhisperModel::load(checkpoint_folder);
    ASSERT_EQ(model_folder_layout(checkpoint_folder), ModelLayout::transformers);

    const ModelDims &a = checkpoint->dims(), &b = converted->dims();
    EXPECT_EQ(std::make_tuple(a.n_mels, a.n_audio_ctx, a.n_audio_state, a.n_audio_head, a.n_audio_layer),
              std::make_tuple(b.n_mels, b.n_audio_ctx, b.n_audio_state, b.n_audio_head, b.n_audio_layer));
    EXPECT_EQ(std::make_tuple(a.n_text_ctx, a.n_text_state, a.n_text_head, a.n_text_layer, a.n_vocab),
              std::make_tuple(b.n_text_ctx, b.n_text_state, b.n_text_head, b.n_text_layer, b.n_vocab));
    EXPECT_EQ(checkpoint->config().suppress_ids, converted->config().suppress_ids);
    EXPECT_EQ(checkpoint->config().suppress_ids_begin, converted->config().suppress_ids_begin);
    EXPECT_EQ(checkpoint->config().lang_ids, converted->config().lang_ids);
    EXPECT_EQ(checkpoint->config().alignment_heads, converted->config().alignment_heads);
    EXPECT_EQ(checkpoint->preprocessor().feature_size, converted->preprocessor().feature_size);
    EXPECT_EQ(checkpoint->vocabulary(), converted->vocabulary());

    const EncoderWeights &ce = checkpoint->encoder(), &re = converted->encoder();
    expect_same(ce.conv1_w, re.conv1_w, "conv1");
    expect_same(ce.conv1_b, re.conv1_b, "conv1 bias");
    expect_same(ce.conv2_w, re.conv2_w, "conv2");
    expect_same(ce.conv2_b, re.conv2_b, "conv2 bias");
    expect_same(ce.positions, re.positions, "encoder positions");
    ASSERT_EQ(ce.layers.size(), re.layers.size());
    for (std::size_t i = 0; i < ce.layers.size(); ++i) {
        const std::string l = "encoder layer " + std::to_string(i);
        expect_same(ce.layers[i].self_attn, re.layers[i].self_attn, l + " self-attention");
        expect_same(ce.layers[i].ffn, re.layers[i].ffn, l + " ffn");
    }
    expect_same(ce.final_norm.gamma, re.final_norm.gamma, "encoder final norm");
    expect_same(ce.final_norm.beta, re.final_norm.beta, "encoder final norm");
    const DecoderWeights &cd = checkpoint->decoder(), &rd = converted->decoder();
    expect_same(cd.embedding, rd.embedding, "token embedding");
    EXPECT_EQ(cd.projection.out, 0);  // tied in both
    EXPECT_EQ(rd.projection.out, 0);
    expect_same(cd.positions, rd.positions, "decoder positions");
    ASSERT_EQ(cd.layers.size(), rd.layers.size());
    for (std::size_t i = 0; i < cd.layers.size(); ++i) {
        const std::string l = "decoder layer " + std::to_string(i);
        expect_same(cd.layers[i].self_attn, rd.layers[i].self_attn, l + " self-attention");
        expect_same(cd.layers[i].cross_attn, rd.layers[i].cross_attn, l + " cross-attention");
        expect_same(cd.layers[i].ffn, rd.layers[i].ffn, l + " ffn");
    }
    expect_same(cd.final_norm.gamma, rd.final_norm.gamma, "decoder final norm");
    expect_same(cd.final_norm.beta, rd.final_norm.beta, "decoder final norm");
    EXPECT_EQ(checkpoint->memory_bytes(), converted->memory_bytes());

    test::ScratchDir dir("checkpoint_speech");
    const auto wav = dir.path() / "termin.wav";
    make_speech("de", "Können wir den Termin am Donnerstag um zehn Uhr verschieben?", wav);
    TranscribeOptions opts;
    opts.threads = 2;
    const auto from_checkpoint = transcribe_file(checkpoint, wav, opts);
    const auto from_converted = transcribe_file(converted, wav, opts);
    ASSERT_FALSE(from_converted.segments.empty());
    ASSERT_EQ(from_checkpoint.segments.size(), from_converted.segments.size());
    for (std::size_t i = 0; i < from_converted.segments.size(); ++i) {
        EXPECT_EQ(from_checkpoint.segments[i].text, from_converted.segments[i].text);
        EXPECT_EQ(from_checkpoint.segments[i].tokens, from_converted.segments[i].tokens);
    }
    EXPECT_EQ(from_checkpoint.language, from_converted.language);
}

}  // namespace
}  // namespace talmirone::whisper
