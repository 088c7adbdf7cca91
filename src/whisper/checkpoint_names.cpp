#include "whisper/checkpoint_names.h"

#include <cctype>
#include <stdexcept>
#include <utility>

namespace talmirone::whisper {

namespace {

struct NameMap {
    const char* runtime;
    std::vector<const char*> checkpoint;
};

// Parts of an encoder or decoder layer, after "<side>/layer_<n>/".
const std::vector<NameMap>& layer_parts() {
    static const std::vector<NameMap> parts = {
        {"self_attention/layer_norm", {"self_attn_layer_norm"}},
        {"self_attention/linear_0", {"self_attn.q_proj", "self_attn.k_proj", "self_attn.v_proj"}},
        {"self_attention/linear_1", {"self_attn.out_proj"}},
        {"attention/layer_norm", {"encoder_attn_layer_norm"}},
        {"attention/linear_0", {"encoder_attn.q_proj"}},
        {"attention/linear_1", {"encoder_attn.k_proj", "encoder_attn.v_proj"}},
        {"attention/linear_2", {"encoder_attn.out_proj"}},
        {"ffn/layer_norm", {"final_layer_norm"}},
        {"ffn/linear_0", {"fc1"}},
        {"ffn/linear_1", {"fc2"}},
    };
    return parts;
}

// Tensors outside the layers, below the model prefix.
const std::vector<std::pair<const char*, const char*>>& top_level() {
    static const std::vector<std::pair<const char*, const char*>> names = {
        {"encoder/conv1", "encoder.conv1"},
        {"encoder/conv2", "encoder.conv2"},
        {"encoder/position_encodings", "encoder.embed_positions"},
        {"encoder/layer_norm", "encoder.layer_norm"},
        {"decoder/embeddings", "decoder.embed_tokens"},
        {"decoder/position_encodings", "decoder.embed_positions"},
        {"decoder/layer_norm", "decoder.layer_norm"},
    };
    return names;
}

[[noreturn]] void unknown(const std::string& name) {
    throw std::invalid_argument("no checkpoint name for the runtime name " + name);
}

}  // namespace

std::vector<std::string> checkpoint_names(const std::string& runtime_prefix,
                                          const std::string& model_prefix) {
    // The output head sits beside the model, not inside it.
    if (runtime_prefix == "decoder/projection") return {"proj_out"};
    for (const auto& [runtime, checkpoint] : top_level())
        if (runtime_prefix == runtime) return {model_prefix + checkpoint};
    const std::size_t slash = runtime_prefix.find('/');
    const std::string side = runtime_prefix.substr(0, slash);
    if (slash == std::string::npos || (side != "encoder" && side != "decoder")) unknown(runtime_prefix);
    const std::string layer_tag = "layer_";
    if (runtime_prefix.compare(slash + 1, layer_tag.size(), layer_tag) != 0) unknown(runtime_prefix);
    const std::size_t digits = slash + 1 + layer_tag.size();
    std::size_t end = digits;
    while (end < runtime_prefix.size() && std::isdigit(static_cast<unsigned char>(runtime_prefix[end])))
        ++end;
    if (end == digits || end >= runtime_prefix.size() || runtime_prefix[end] != '/') unknown(runtime_prefix);
    const std::string part = runtime_prefix.substr(end + 1);
    const std::string layer =
        model_prefix + side + ".layers." + runtime_prefix.substr(digits, end - digits) + ".";
    for (const auto& p : layer_parts()) {
        if (part != p.runtime) continue;
        if (side == "encoder" && part.rfind("attention/", 0) == 0) break;  // no cross-attention there
        std::vector<std::string> out;
        for (const char* c : p.checkpoint) out.push_back(layer + c);
        return out;
    }
    unknown(runtime_prefix);
}

std::string checkpoint_leaf(const std::string& runtime_leaf) {
    if (runtime_leaf == "gamma" || runtime_leaf == "encodings" || runtime_leaf == "weight") return "weight";
    if (runtime_leaf == "beta" || runtime_leaf == "bias") return "bias";
    unknown(runtime_leaf);
}

}  // namespace talmirone::whisper
