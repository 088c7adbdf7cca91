#include "whisper/model.h"

#include "platform/paths.h"
#include "whisper/model_parts.h"

namespace talmirone::whisper {

namespace fs = std::filesystem;

std::size_t WhisperModel::memory_bytes() const {
    std::size_t n = 0;
    auto vec = [&](const std::vector<float>& v) { n += v.size() * sizeof(float); };
    auto norm = [&](const LayerNormWeights& w) { vec(w.gamma), vec(w.beta); };
    auto attn = [&](const AttentionWeights& a) {
        norm(a.norm);
        n += a.in_proj.memory_bytes() + a.kv.memory_bytes() + a.out.memory_bytes();
    };
    auto ffn = [&](const FfnWeights& f) { norm(f.norm), n += f.fc1.memory_bytes() + f.fc2.memory_bytes(); };
    vec(encoder_.conv1_w), vec(encoder_.conv1_b), vec(encoder_.conv2_w), vec(encoder_.conv2_b),
        vec(encoder_.positions);
    for (const auto& l : encoder_.layers) attn(l.self_attn), ffn(l.ffn);
    norm(encoder_.final_norm);
    n += decoder_.embedding.memory_bytes() + decoder_.projection.memory_bytes();
    vec(decoder_.positions);
    for (const auto& l : decoder_.layers) attn(l.self_attn), attn(l.cross_attn), ffn(l.ffn);
    norm(decoder_.final_norm);
    for (const auto& t : vocabulary_) n += t.size() + sizeof(std::string);
    return n;
}

ModelLayout model_folder_layout(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_regular_file(folder / "model.bin", ec)) return ModelLayout::ctranslate2;
    if (fs::is_regular_file(folder / "model.safetensors", ec) ||
        fs::is_regular_file(folder / "model.safetensors.index.json", ec))
        return ModelLayout::transformers;
    return ModelLayout::none;
}

namespace {

// What the two readers leave to be checked between their files: the vocabulary against the
// embedding, the suppressed ids against the vocabulary, the feature size against the first
// convolution.
void check_parts(const ModelParts& p, const fs::path& folder) {
    const ModelDims& d = p.dims;
    if (static_cast<int>(p.vocabulary.size()) != d.n_vocab)
        throw ModelLoadError(p.vocabulary_file + ": holds " + std::to_string(p.vocabulary.size()) +
                             " tokens, the model has " + std::to_string(d.n_vocab));
    for (const auto* ids : {&p.config.suppress_ids, &p.config.suppress_ids_begin})
        for (int id : *ids)
            if (id < 0 || id >= d.n_vocab)
                throw ModelLoadError(p.config_file + ": suppressed token id " + std::to_string(id) +
                                     " is outside the vocabulary of " + std::to_string(d.n_vocab) +
                                     " tokens");
    if (p.preprocessor.feature_size != d.n_mels)
        throw ModelLoadError(platform::path_to_utf8(folder / "preprocessor_config.json") + ": feature_size " +
                             std::to_string(p.preprocessor.feature_size) + " differs from the model's " +
                             std::to_string(d.n_mels) + " mel bins");
}

}  // namespace

std::shared_ptr<const WhisperModel> WhisperModel::load(const fs::path& folder, LoadOptions opts) {
    if (opts.compute_type != "int8")
        throw ModelLoadError("compute type \"" + opts.compute_type + "\" is not supported (only \"int8\")");
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw ModelLoadError(platform::path_to_utf8(folder) + ": model folder missing");
    ModelParts parts;
    switch (model_folder_layout(folder)) {
        case ModelLayout::ctranslate2:
            parts = read_model_bin_folder(folder);
            break;
        case ModelLayout::transformers:
            parts = read_checkpoint_folder(folder);
            break;
        case ModelLayout::none:
            // Checkpoints saved before safetensors hold a PyTorch pickle, which is code, not data.
            if (fs::is_regular_file(folder / "pytorch_model.bin", ec))
                throw ModelLoadError(
                    platform::path_to_utf8(folder / "pytorch_model.bin") +
                    ": PyTorch pickle files are not read; the model's model.safetensors is needed");
            throw ModelLoadError(platform::path_to_utf8(folder / "model.bin") +
                                 " (or model.safetensors): file missing");
    }
    check_parts(parts, folder);
    std::shared_ptr<WhisperModel> m(new WhisperModel());
    m->folder_ = folder;
    m->dims_ = parts.dims;
    m->config_ = std::move(parts.config);
    m->preprocessor_ = parts.preprocessor;
    m->vocabulary_ = std::move(parts.vocabulary);
    m->encoder_ = std::move(parts.encoder);
    m->decoder_ = std::move(parts.decoder);
    return m;
}

}  // namespace talmirone::whisper
