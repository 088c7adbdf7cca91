// The runtime's layers from a WeightSource (declared in model_parts.h): the same pre-norm blocks for
// the encoder's and the decoder's layers, whichever file form the tensors come from.
#include "whisper/model_parts.h"

namespace talmirone::whisper {

void assemble_weights(WeightSource& w, const ModelDims& d, EncoderWeights& e, DecoderWeights& dw) {
    using U = std::vector<std::uint32_t>;
    const int D = d.n_audio_state;
    const auto uD = static_cast<std::uint32_t>(D);
    auto norm = [&](const std::string& p) {
        LayerNormWeights n;
        n.gamma = w.floats(p + "/gamma", U{uD});
        n.beta = w.floats(p + "/beta", U{uD});
        return n;
    };
    auto self_attention = [&](const std::string& p) {
        AttentionWeights a;
        a.norm = norm(p + "/self_attention/layer_norm");
        a.in_proj = w.linear(p + "/self_attention/linear_0", 3 * D, D, true);
        a.out = w.linear(p + "/self_attention/linear_1", D, D, true);
        return a;
    };
    auto ffn = [&](const std::string& p) {
        FfnWeights f;
        f.norm = norm(p + "/ffn/layer_norm");
        f.fc1 = w.linear(p + "/ffn/linear_0", 4 * D, D, true);
        f.fc2 = w.linear(p + "/ffn/linear_1", D, 4 * D, true);
        return f;
    };

    e.conv1_w = w.floats("encoder/conv1/weight", U{uD, static_cast<std::uint32_t>(d.n_mels), 3});
    e.conv1_b = w.floats("encoder/conv1/bias", U{uD});
    e.conv2_w = w.floats("encoder/conv2/weight", U{uD, uD, 3});
    e.conv2_b = w.floats("encoder/conv2/bias", U{uD});
    e.positions =
        w.floats("encoder/position_encodings/encodings", U{static_cast<std::uint32_t>(d.n_audio_ctx), uD});
    for (int i = 0; i < d.n_audio_layer; ++i) {
        const std::string p = "encoder/layer_" + std::to_string(i);
        EncoderLayerWeights l;
        l.self_attn = self_attention(p);
        l.ffn = ffn(p);
        e.layers.push_back(std::move(l));
    }
    e.final_norm = norm("encoder/layer_norm");

    dw.positions =
        w.floats("decoder/position_encodings/encodings", U{static_cast<std::uint32_t>(d.n_text_ctx), uD});
    for (int i = 0; i < d.n_text_layer; ++i) {
        const std::string p = "decoder/layer_" + std::to_string(i);
        DecoderLayerWeights l;
        l.self_attn = self_attention(p);
        l.cross_attn.norm = norm(p + "/attention/layer_norm");
        l.cross_attn.in_proj = w.linear(p + "/attention/linear_0", D, D, true);
        l.cross_attn.kv = w.linear(p + "/attention/linear_1", 2 * D, D, true);
        l.cross_attn.out = w.linear(p + "/attention/linear_2", D, D, true);
        l.ffn = ffn(p);
        dw.layers.push_back(std::move(l));
    }
    dw.final_norm = norm("decoder/layer_norm");
    if (const auto proj = w.projection(); proj.own)
        dw.projection = w.linear("decoder/projection", d.n_vocab, D, proj.bias);
    dw.embedding = w.linear("decoder/embeddings", d.n_vocab, D, false);
}

}  // namespace talmirone::whisper
