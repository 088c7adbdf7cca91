#include "hub/models/model_sources.h"

#include <algorithm>
#include <system_error>

namespace talmirone::hub {

namespace fs = std::filesystem;

namespace {

// One row per publisher: how its repository for a size is named and what it holds.
struct Publisher {
    const char* prefix;  // the repository id is prefix + size
    ModelLayout layout;
    bool fetched;
};

// In look-up order. The CTranslate2 conversion comes first (it is what the runtime was built on);
// the second account of the same conversions is only taken when a user already has it; the
// original checkpoints are the source every hub serves.
constexpr Publisher kPublishers[] = {
    {"Systran/faster-whisper-", ModelLayout::ctranslate2, true},
    {"guillaumekln/faster-whisper-", ModelLayout::ctranslate2, false},
    {"openai/whisper-", ModelLayout::transformers, true},
};

const std::vector<std::string> kCtranslate2Files{"model.bin",      "config.json",
                                                 "vocabulary.txt", "vocabulary.json",
                                                 "tokenizer.json", "preprocessor_config.json"};
const std::vector<std::string> kTransformersFiles{"model.safetensors", "config.json",
                                                  "generation_config.json", "tokenizer.json",
                                                  "preprocessor_config.json"};
// What tells the layout apart; the loader names any other file it misses.
const std::vector<std::string> kCtranslate2Required{"model.bin"};
const std::vector<std::string> kTransformersRequired{"model.safetensors", "config.json"};

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool valid_part(const std::string& s) {
    if (s.empty() || !alnum(s.front()) || !alnum(s.back())) return false;
    return std::all_of(s.begin(), s.end(), name_char);
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

const char* layout_name(ModelLayout layout) {
    return layout == ModelLayout::ctranslate2 ? "CTranslate2" : "transformers";
}

const std::vector<std::string>& known_whisper_models() {
    static const std::vector<std::string> names{"tiny",     "tiny.en",  "base",     "base.en",
                                                "small",    "small.en", "medium",   "medium.en",
                                                "large-v1", "large-v2", "large-v3", "large"};
    return names;
}

bool is_known_whisper_model(const std::string& name) { return contains(known_whisper_models(), name); }

const std::vector<WhisperModelSize>& offered_whisper_models() {
    static const std::vector<WhisperModelSize> sizes{
        {"tiny", 75}, {"base", 145}, {"small", 484}, {"medium", 1530}, {"large-v2", 3090}};
    return sizes;
}

std::optional<int> whisper_model_megabytes(const std::string& name) {
    if (!is_known_whisper_model(name)) return std::nullopt;
    // An English-only variant has the shapes, and so the size, of its multilingual sibling; every
    // large version has the same shapes.
    std::string family = name.substr(0, name.find('.'));
    if (family.starts_with("large")) family = "large-v2";
    for (const WhisperModelSize& s : offered_whisper_models())
        if (family == s.name) return s.download_megabytes;
    return std::nullopt;
}

std::string approximate_size_text(int megabytes) {
    if (megabytes < 1000) return std::to_string(std::max(megabytes, 0)) + " MB";
    const int tenths = (megabytes + 50) / 100;  // of a gigabyte, rounded
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " GB";
}

std::vector<ModelSource> whisper_model_sources(const std::string& size) {
    std::vector<ModelSource> sources;
    if (!is_known_whisper_model(size)) return sources;
    for (const auto& p : kPublishers) sources.push_back({p.prefix + size, p.layout, p.fetched});
    return sources;
}

std::vector<ModelSource> all_whisper_model_sources() {
    std::vector<ModelSource> all;
    for (const auto& size : known_whisper_models())
        for (auto& s : whisper_model_sources(size)) all.push_back(std::move(s));
    return all;
}

bool is_valid_repo_id(const std::string& repo_id) {
    if (repo_id.size() > 96 || repo_id.find("--") != std::string::npos ||
        repo_id.find("..") != std::string::npos || repo_id.ends_with(".git"))
        return false;
    const auto slash = repo_id.find('/');
    if (slash == std::string::npos) return false;
    return valid_part(repo_id.substr(0, slash)) && valid_part(repo_id.substr(slash + 1));
}

std::string repo_folder_name(const std::string& repo_id) {
    std::string name = "models--";
    for (char c : repo_id) {
        if (c == '/')
            name += "--";
        else
            name += c;
    }
    return name;
}

bool is_model_file(ModelLayout layout, const std::string& path) {
    return contains(layout == ModelLayout::ctranslate2 ? kCtranslate2Files : kTransformersFiles, path);
}

const std::vector<std::string>& required_model_files(ModelLayout layout) {
    return layout == ModelLayout::ctranslate2 ? kCtranslate2Required : kTransformersRequired;
}

std::optional<ModelLayout> folder_layout(const fs::path& dir) {
    for (const ModelLayout layout : {ModelLayout::ctranslate2, ModelLayout::transformers}) {
        const auto& required = required_model_files(layout);
        const bool complete = std::all_of(required.begin(), required.end(), [&](const std::string& f) {
            std::error_code ec;
            return fs::is_regular_file(dir / f, ec);
        });
        if (complete) return layout;
    }
    return std::nullopt;
}

std::optional<ModelLayout> listing_layout(const std::vector<std::string>& paths) {
    for (const ModelLayout layout : {ModelLayout::ctranslate2, ModelLayout::transformers}) {
        const auto& required = required_model_files(layout);
        if (std::all_of(required.begin(), required.end(),
                        [&](const std::string& f) { return contains(paths, f); }))
            return layout;
    }
    return std::nullopt;
}

}  // namespace talmirone::hub
