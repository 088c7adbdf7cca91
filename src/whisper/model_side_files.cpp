#include "whisper/model_side_files.h"

#include "platform/files.h"
#include "platform/paths.h"

namespace talmirone::whisper {

namespace fs = std::filesystem;

nlohmann::json read_json(const fs::path& path, bool required) {
    // The largest side file of a real model is tokenizer.json at a few megabytes; a file far beyond
    // that is not one of ours and is not read into memory.
    constexpr std::uintmax_t kMaxSideFileBytes = std::uintmax_t{64} << 20;
    std::error_code ec;
    if (const auto size = fs::file_size(path, ec); !ec && size > kMaxSideFileBytes)
        throw ModelLoadError(platform::path_to_utf8(path) + ": " + std::to_string(size) +
                             " bytes, too large for this file (at most " + std::to_string(kMaxSideFileBytes) +
                             ")");
    const auto text = platform::read_file(path);
    if (!text) {
        if (!required) return nlohmann::json();
        throw ModelLoadError(platform::path_to_utf8(path) + ": file missing or unreadable");
    }
    try {
        return nlohmann::json::parse(*text);
    } catch (const std::exception& e) {
        throw ModelLoadError(platform::path_to_utf8(path) + ": invalid JSON: " + e.what());
    }
}

std::vector<int> read_int_list(const nlohmann::json& j, const char* key, const fs::path& file) {
    std::vector<int> out;
    if (!j.contains(key)) return out;
    const auto& v = j.at(key);
    if (!v.is_array()) throw ModelLoadError(platform::path_to_utf8(file) + ": \"" + key + "\" is not a list");
    for (const auto& x : v) {
        if (!x.is_number_integer())
            throw ModelLoadError(platform::path_to_utf8(file) + ": \"" + key +
                                 "\" holds a non-integer value");
        out.push_back(x.get<int>());
    }
    return out;
}

std::vector<std::pair<int, int>> read_alignment_heads(const nlohmann::json& j, const fs::path& file) {
    std::vector<std::pair<int, int>> heads;
    if (!j.contains("alignment_heads") || j["alignment_heads"].is_null()) return heads;
    const auto& a = j["alignment_heads"];
    if (!a.is_array())
        throw ModelLoadError(platform::path_to_utf8(file) + ": \"alignment_heads\" is not a list");
    for (const auto& p : a) {
        if (!p.is_array() || p.size() != 2 || !p[0].is_number_integer() || !p[1].is_number_integer())
            throw ModelLoadError(platform::path_to_utf8(file) +
                                 ": \"alignment_heads\" entries must be [layer, head] pairs");
        heads.emplace_back(p[0].get<int>(), p[1].get<int>());
    }
    return heads;
}

ModelConfig read_model_bin_config(const fs::path& file) {
    const nlohmann::json j = read_json(file, true);
    if (!j.is_object()) throw ModelLoadError(platform::path_to_utf8(file) + ": not a JSON object");
    ModelConfig c;
    c.suppress_ids = read_int_list(j, "suppress_ids", file);
    c.suppress_ids_begin = read_int_list(j, "suppress_ids_begin", file);
    c.lang_ids = read_int_list(j, "lang_ids", file);
    c.alignment_heads = read_alignment_heads(j, file);
    return c;
}

PreprocessorConfig read_preprocessor(const fs::path& file) {
    PreprocessorConfig p;
    const nlohmann::json j = read_json(file, false);
    if (j.is_null()) return p;
    if (!j.is_object()) throw ModelLoadError(platform::path_to_utf8(file) + ": not a JSON object");
    auto get = [&](const char* key, int& dst) {
        if (!j.contains(key)) return;
        if (!j[key].is_number_integer() || j[key].get<long long>() <= 0)
            throw ModelLoadError(platform::path_to_utf8(file) + ": \"" + key +
                                 "\" must be a positive integer");
        dst = j[key].get<int>();
    };
    get("feature_size", p.feature_size);
    get("n_fft", p.n_fft);
    get("hop_length", p.hop_length);
    get("chunk_length", p.chunk_length);
    get("n_samples", p.n_samples);
    get("nb_max_frames", p.nb_max_frames);
    get("sampling_rate", p.sampling_rate);
    return p;
}

std::vector<std::string> read_model_bin_vocabulary(const fs::path& folder) {
    const fs::path json_file = folder / "vocabulary.json";
    const fs::path txt_file = folder / "vocabulary.txt";
    std::error_code ec;
    if (fs::exists(json_file, ec)) {
        const nlohmann::json j = read_json(json_file, true);
        if (!j.is_array())
            throw ModelLoadError(platform::path_to_utf8(json_file) + ": not a JSON list of tokens");
        std::vector<std::string> v;
        v.reserve(j.size());
        for (const auto& t : j) {
            if (!t.is_string())
                throw ModelLoadError(platform::path_to_utf8(json_file) + ": token " +
                                     std::to_string(v.size()) + " is not a string");
            v.push_back(t.get<std::string>());
        }
        return v;
    }
    const auto text = platform::read_file(txt_file);
    if (!text)
        throw ModelLoadError(platform::path_to_utf8(folder / "vocabulary.json") +
                             " (or vocabulary.txt): file missing or unreadable");
    const std::string& all = *text;
    std::vector<std::string> v;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t nl = all.find('\n', start);
        if (nl == std::string::npos) nl = all.size();
        v.push_back(all.substr(start, nl - start));
        start = nl + 1;
    }
    bool all_cr = !v.empty();
    for (const auto& t : v) all_cr = all_cr && !t.empty() && t.back() == '\r';
    if (all_cr)
        for (auto& t : v) t.pop_back();
    return v;
}

}  // namespace talmirone::whisper
