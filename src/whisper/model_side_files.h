// The small files beside a model's weights, for both folder forms: the CTranslate2 form's
// config.json and vocabulary.json / vocabulary.txt; the transformers layout's config.json (sizes of
// the network), generation_config.json (suppressed tokens, alignment heads, languages) and
// tokenizer.json (the vocabulary with its added tokens); preprocessor_config.json in both. Every
// fault throws ModelLoadError naming the file. Runs on the loading thread.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "whisper/model.h"

namespace talmirone::whisper {

// The parsed file; a missing file is an error when required, else null.
nlohmann::json read_json(const std::filesystem::path& path, bool required);

// A list of integers under key (empty when absent); the pairs of "alignment_heads".
std::vector<int> read_int_list(const nlohmann::json& j, const char* key, const std::filesystem::path& file);
std::vector<std::pair<int, int>> read_alignment_heads(const nlohmann::json& j,
                                                      const std::filesystem::path& file);

// CTranslate2 form.
ModelConfig read_model_bin_config(const std::filesystem::path& file);
std::vector<std::string> read_model_bin_vocabulary(const std::filesystem::path& folder);

// Both forms; the defaults when the file is absent.
PreprocessorConfig read_preprocessor(const std::filesystem::path& file);

// Transformers layout: what config.json says of the network.
struct CheckpointConfig {
    ModelDims dims;
    bool tied_output = true;  // the output projection is the token embedding
};
CheckpointConfig read_checkpoint_config(const std::filesystem::path& file);
// Token strings by id from tokenizer.json: the model's vocabulary and its added tokens. An export
// that stops after "<|notimestamps|>" gets the timestamp tokens "<|0.00|>" ... up to n_vocab, as
// the runtime's timestamps need them. "<|nocaptions|>" is given the converted models' name
// "<|nospeech|>".
std::vector<std::string> read_tokenizer_vocabulary(const std::filesystem::path& file, int n_vocab);
// generation_config.json, else the suppress lists of config.json; languages from the vocabulary
// when the file does not list them.
ModelConfig read_generation_config(const std::filesystem::path& folder,
                                   const std::vector<std::string>& vocabulary);

}  // namespace talmirone::whisper
