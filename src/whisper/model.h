// A Whisper model loaded for CPU inference with 8-bit weights, from a folder in either of two forms:
// the CTranslate2 form (model.bin, config.json, vocabulary.json or vocabulary.txt) or the original
// checkpoint in the transformers layout (model.safetensors in float32, float16 or bfloat16,
// config.json, generation_config.json, tokenizer.json); preprocessor_config.json is optional in
// both. Every linear weight and the token embedding become int8 with one symmetric scale per output
// row; convolutions, layer norms, biases and position tables are float32. No float copy of a
// quantized weight is kept, and a checkpoint is read in blocks, never held whole.
//
// Thread safety: a loaded WhisperModel is immutable. Share it as std::shared_ptr<const WhisperModel>
// among any number of threads; every encode()/DecoderState owns its own working memory and holds the
// shared_ptr, so the weights stay alive until the last user ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "whisper/weights/quantize.h"

namespace talmirone::whisper {

// Sizes of the network: from the tensor shapes and num_heads scalars (model.bin) or config.json.
struct ModelDims {
    int n_mels = 0;         // mel bins of the input (80; 128 for large-v3)
    int n_audio_ctx = 0;    // encoder positions (1500)
    int n_audio_state = 0;  // encoder width d
    int n_audio_head = 0;
    int n_audio_layer = 0;
    int n_text_ctx = 0;  // decoder positions (448)
    int n_text_state = 0;
    int n_text_head = 0;
    int n_text_layer = 0;
    int n_vocab = 0;
};

// Decoding settings: config.json of the CTranslate2 form, generation_config.json of a checkpoint.
struct ModelConfig {
    std::vector<int> suppress_ids;                     // suppressed at every step (the "-1" set)
    std::vector<int> suppress_ids_begin;               // suppressed at the first sampled step (blank, EOT)
    std::vector<int> lang_ids;                         // language token ids, sorted
    std::vector<std::pair<int, int>> alignment_heads;  // [decoder layer, head]; empty when absent
};

// preprocessor_config.json; the defaults apply when the file is absent.
struct PreprocessorConfig {
    int feature_size = 80;
    int n_fft = 400;
    int hop_length = 160;
    int chunk_length = 30;
    int n_samples = 480000;
    int nb_max_frames = 3000;
    int sampling_rate = 16000;
};

struct LoadOptions {
    // Only "int8" is implemented (the program's one compute type); anything else is rejected.
    std::string compute_type = "int8";
};

// The form of a model folder, told by its weights file: model.bin, else model.safetensors or the
// index of its shards (model.safetensors.index.json).
enum class ModelLayout { none, ctranslate2, transformers };
ModelLayout model_folder_layout(const std::filesystem::path& folder);

// Error of a model load: the message names the file and what is wrong with it.
class ModelLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Weights of one pre-norm transformer layer. Fused projections keep the CTranslate2 layout:
// self_qkv rows are Q;K;V, cross_kv rows are K;V.
struct LayerNormWeights {
    std::vector<float> gamma, beta;
};
struct AttentionWeights {
    LayerNormWeights norm;
    QuantizedLinear in_proj;  // self-attention: fused Q;K;V [3d, d]; cross-attention: Q [d, d]
    QuantizedLinear kv;       // cross-attention only: fused K;V [2d, d] applied to the encoder output
    QuantizedLinear out;      // [d, d]
};
struct FfnWeights {
    LayerNormWeights norm;
    QuantizedLinear fc1;  // [4d, d], GELU after
    QuantizedLinear fc2;  // [d, 4d]
};
struct EncoderLayerWeights {
    AttentionWeights self_attn;
    FfnWeights ffn;
};
struct DecoderLayerWeights {
    AttentionWeights self_attn;
    AttentionWeights cross_attn;
    FfnWeights ffn;
};
struct EncoderWeights {
    std::vector<float> conv1_w, conv1_b;  // [d, n_mels, 3], [d]
    std::vector<float> conv2_w, conv2_b;  // [d, d, 3], [d]
    std::vector<float> positions;         // [n_audio_ctx, d]
    std::vector<EncoderLayerWeights> layers;
    LayerNormWeights final_norm;
};
struct DecoderWeights {
    QuantizedLinear embedding;     // [n_vocab, d]; also the output projection when it is tied (no bias)
    QuantizedLinear projection;    // untied output projection [n_vocab, d]; empty (out == 0) when tied
    std::vector<float> positions;  // [n_text_ctx, d]
    std::vector<DecoderLayerWeights> layers;
    LayerNormWeights final_norm;
};

class WhisperModel {
public:
    // Loads the model folder, reading the form model_folder_layout names. Throws ModelLoadError
    // naming the file (model.bin, model.safetensors, config.json, ...) and the fault (missing,
    // truncated, unknown version or data type, a header that lies about shapes or offsets, missing
    // variable, wrong shape, bad JSON). Takes a second or two for the larger sizes.
    static std::shared_ptr<const WhisperModel> load(const std::filesystem::path& folder,
                                                    LoadOptions opts = {});

    const ModelDims& dims() const { return dims_; }
    const ModelConfig& config() const { return config_; }
    const PreprocessorConfig& preprocessor() const { return preprocessor_; }
    // Token text by id exactly as in the vocabulary file (byte-level BPE strings, specials literally).
    const std::vector<std::string>& vocabulary() const { return vocabulary_; }
    const std::filesystem::path& folder() const { return folder_; }
    // Bytes held by weights and tables (int8 weights, scales, float tensors, vocabulary).
    std::size_t memory_bytes() const;

    const EncoderWeights& encoder() const { return encoder_; }
    const DecoderWeights& decoder() const { return decoder_; }

private:
    WhisperModel() = default;
    std::filesystem::path folder_;
    ModelDims dims_;
    ModelConfig config_;
    PreprocessorConfig preprocessor_;
    std::vector<std::string> vocabulary_;
    EncoderWeights encoder_;
    DecoderWeights decoder_;
};

}  // namespace talmirone::whisper
