// Inside the model loader: what each folder reader hands to WhisperModel::load, and the one
// assembly of the runtime's layers that both readers share. A reader answers for tensors by the
// runtime's names ("encoder/layer_0/self_attention/linear_0", the names of the CTranslate2 form);
// the transformers reader maps them onto its own. Loading runs on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "whisper/model.h"

namespace talmirone::whisper {

// A loaded folder before WhisperModel::load checks the parts against each other.
struct ModelParts {
    ModelDims dims;
    ModelConfig config;
    PreprocessorConfig preprocessor;
    std::vector<std::string> vocabulary;
    EncoderWeights encoder;
    DecoderWeights decoder;
    // The files the vocabulary and the suppressed ids came from, for the messages of those checks.
    std::string vocabulary_file, config_file;
};

// The tensors of one model file by the runtime's names.
class WeightSource {
public:
    virtual ~WeightSource() = default;
    // A float tensor as float32; throws ModelLoadError when it is missing or has another shape.
    virtual std::vector<float> floats(const std::string& name, const std::vector<std::uint32_t>& shape) = 0;
    // A linear layer: "<prefix>/weight" [out, in] as int8 rows, "<prefix>/bias" [out] when with_bias.
    virtual QuantizedLinear linear(const std::string& prefix, int out, int in, bool with_bias) = 0;
    // The output projection: none (the token embedding serves, tied) or its own, with or without bias.
    struct Projection {
        bool own = false;
        bool bias = false;
    };
    virtual Projection projection() const = 0;
};

// Every layer of the network, of the shapes that dims gives, from the source.
void assemble_weights(WeightSource& source, const ModelDims& dims, EncoderWeights& encoder,
                      DecoderWeights& decoder);

// The two folder forms.
ModelParts read_model_bin_folder(const std::filesystem::path& folder);   // model.bin, config.json, vocabulary
ModelParts read_checkpoint_folder(const std::filesystem::path& folder);  // model.safetensors, *.json

}  // namespace talmirone::whisper
