// The transformers layout's side files (declared in model_side_files.h).
#include <algorithm>
#include <cstdio>

#include "platform/paths.h"
#include "whisper/model_side_files.h"
#include "whisper/weights/quantize.h"

namespace talmirone::whisper {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& file, const std::string& what) {
    throw ModelLoadError(platform::path_to_utf8(file) + ": " + what);
}

nlohmann::json read_object(const fs::path& file, bool required) {
    nlohmann::json j = read_json(file, required);
    if (!j.is_null() && !j.is_object()) fail(file, "not a JSON object");
    return j;
}

}  // namespace

CheckpointConfig read_checkpoint_config(const fs::path& file) {
    const nlohmann::json j = read_object(file, true);
    const std::string type =
        j.contains("model_type") && j["model_type"].is_string() ? j["model_type"].get<std::string>() : "";
    if (type != "whisper") fail(file, "model_type \"" + type + "\" is not a Whisper model");
    // Every size bounded so that the shapes computed from it stay far inside int.
    constexpr std::uint64_t kMaxCount = 1 << 20;
    auto count = [&](const char* key) {
        if (!j.contains(key) || !j[key].is_number_unsigned() || j[key].get<std::uint64_t>() == 0 ||
            j[key].get<std::uint64_t>() > kMaxCount)
            fail(file, std::string("\"") + key + "\" missing or not a count from 1 to " +
                           std::to_string(kMaxCount));
        return static_cast<int>(j[key].get<std::uint64_t>());
    };
    CheckpointConfig c;
    ModelDims& d = c.dims;
    d.n_audio_state = d.n_text_state = count("d_model");
    d.n_audio_head = count("encoder_attention_heads");
    d.n_text_head = count("decoder_attention_heads");
    d.n_audio_layer = count("encoder_layers");
    d.n_text_layer = count("decoder_layers");
    d.n_mels = count("num_mel_bins");
    d.n_audio_ctx = count("max_source_positions");
    d.n_text_ctx = count("max_target_positions");
    d.n_vocab = count("vocab_size");
    if (4 * d.n_audio_state > kMaxInt8RowLength)
        fail(file, "d_model " + std::to_string(d.n_audio_state) + " is too wide for int8 rows");
    if (d.n_audio_state % d.n_audio_head || d.n_text_state % d.n_text_head)
        fail(file, "the attention heads do not divide d_model " + std::to_string(d.n_audio_state));
    // The runtime's layers are those of the published models: GELU feed-forward blocks four times
    // as wide as the model, unscaled embeddings.
    for (const char* key : {"encoder_ffn_dim", "decoder_ffn_dim"})
        if (j.contains(key) && count(key) != 4 * d.n_audio_state)
            fail(file, std::string("\"") + key + "\" " + std::to_string(count(key)) +
                           " is not supported (only 4 x d_model)");
    if (j.contains("activation_function") && j["activation_function"] != "gelu")
        fail(file,
             "activation_function " + j["activation_function"].dump() + " is not supported (only \"gelu\")");
    if (j.contains("scale_embedding") && j["scale_embedding"] != false)
        fail(file, "scaled embeddings are not supported");
    if (j.contains("tie_word_embeddings")) {
        if (!j["tie_word_embeddings"].is_boolean())
            fail(file, "\"tie_word_embeddings\" is not true or false");
        c.tied_output = j["tie_word_embeddings"].get<bool>();
    }
    return c;
}

std::vector<std::string> read_tokenizer_vocabulary(const fs::path& file, int n_vocab) {
    const nlohmann::json j = read_object(file, true);
    if (!j.contains("model") || !j["model"].is_object() || !j["model"].contains("vocab") ||
        !j["model"]["vocab"].is_object())
        fail(file, "no \"model\".\"vocab\" table");
    if (j["model"].contains("type") && j["model"]["type"] != "BPE")
        fail(file, "tokenizer model " + j["model"]["type"].dump() + " is not byte-level BPE");
    std::vector<std::string> v(static_cast<std::size_t>(n_vocab));
    std::vector<bool> present(v.size());
    // Ids past the model's vocabulary can never be produced, so they are not kept.
    auto put = [&](const nlohmann::json& id, const std::string& token) {
        if (!id.is_number_unsigned()) fail(file, "token \"" + token + "\" has no valid id");
        const auto i = id.get<std::uint64_t>();
        if (i < v.size()) v[i] = token, present[i] = true;
    };
    for (const auto& [token, id] : j["model"]["vocab"].items()) put(id, token);
    if (j.contains("added_tokens")) {  // added tokens take the place of a vocabulary entry of the same id
        if (!j["added_tokens"].is_array()) fail(file, "\"added_tokens\" is not a list");
        for (const auto& t : j["added_tokens"]) {
            if (!t.is_object() || !t.contains("content") || !t["content"].is_string() || !t.contains("id"))
                fail(file, "an added token lacks its id or content");
            put(t["id"], t["content"].get<std::string>());
        }
    }
    // The checkpoints name the no-speech token "<|nocaptions|>"; the converted models, and so the
    // rest of the runtime, call it "<|nospeech|>".
    std::replace(v.begin(), v.end(), std::string("<|nocaptions|>"), std::string("<|nospeech|>"));
    const auto first_gap =
        static_cast<std::size_t>(std::find(present.begin(), present.end(), false) - present.begin());
    if (first_gap == v.size()) return v;
    const bool tail_missing = std::find(present.begin() + first_gap, present.end(), true) == present.end();
    if (!tail_missing || first_gap == 0 || v[first_gap - 1] != "<|notimestamps|>")
        fail(file, "holds no token for id " + std::to_string(first_gap) + " (the model has " +
                       std::to_string(n_vocab) + " tokens)");
    // Older exports end their added tokens at "<|notimestamps|>"; the model's remaining ids are the
    // timestamps in steps of 20 ms.
    for (std::size_t i = first_gap; i < v.size(); ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "<|%.2f|>", static_cast<double>(i - first_gap) * 0.02);
        v[i] = text;
    }
    return v;
}

ModelConfig read_generation_config(const fs::path& folder, const std::vector<std::string>& vocabulary) {
    const fs::path gen_file = folder / "generation_config.json", model_file = folder / "config.json";
    const nlohmann::json gen = read_object(gen_file, false), model = read_object(model_file, false);
    // A list from generation_config.json, else from config.json (which older exports use).
    auto list = [&](const char* key) {
        if (gen.is_object() && gen.contains(key)) return read_int_list(gen, key, gen_file);
        if (model.is_object() && model.contains(key)) return read_int_list(model, key, model_file);
        return std::vector<int>();
    };
    ModelConfig c;
    c.suppress_ids = list("suppress_tokens");
    c.suppress_ids_begin = list("begin_suppress_tokens");
    if (gen.is_object()) c.alignment_heads = read_alignment_heads(gen, gen_file);
    if (gen.is_object() && gen.contains("lang_to_id")) {
        if (!gen["lang_to_id"].is_object()) fail(gen_file, "\"lang_to_id\" is not a table");
        for (const auto& [lang, id] : gen["lang_to_id"].items()) {
            if (!id.is_number_unsigned() || id.get<std::uint64_t>() >= vocabulary.size())
                fail(gen_file, "language " + lang + " has no token id of the vocabulary");
            c.lang_ids.push_back(static_cast<int>(id.get<std::uint64_t>()));
        }
        std::sort(c.lang_ids.begin(), c.lang_ids.end());
    } else if (!(gen.is_object() && gen.contains("is_multilingual") && gen["is_multilingual"] == false)) {
        // The language tokens follow "<|startoftranscript|>": "<|en|>", "<|zh|>", ... "<|haw|>".
        auto sot = std::find(vocabulary.begin(), vocabulary.end(), "<|startoftranscript|>");
        for (auto it = sot == vocabulary.end() ? sot : sot + 1; it != vocabulary.end(); ++it) {
            const std::string& t = *it;
            const bool lang =
                t.size() >= 6 && t.size() <= 7 && t.rfind("<|", 0) == 0 &&
                t.compare(t.size() - 2, 2, "|>") == 0 &&
                std::all_of(t.begin() + 2, t.end() - 2, [](char ch) { return ch >= 'a' && ch <= 'z'; });
            if (!lang) break;
            c.lang_ids.push_back(static_cast<int>(it - vocabulary.begin()));
        }
    }
    return c;
}

}  // namespace talmirone::whisper
