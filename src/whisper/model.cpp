#include "whisper/model.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/paths.h"
#include "whisper/model_file.h"

namespace talmirone::whisper {

namespace fs = std::filesystem;

std::size_t WhisperModel::memory_bytes() const {
    std::size_t n = 0;
    auto vec = [&](const std::vector<float>& v) { n += v.size() * sizeof(float); };
    auto norm = [&](const LayerNormWeights& w) { vec(w.gamma), vec(w.beta); };
    auto attn = [&](const AttentionWeights& a) {
        norm(a.norm);
        n += a.qkv_or_q.memory_bytes() + a.kv.memory_bytes() + a.out.memory_bytes();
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

namespace {

// A linear layer's rows must fit the int8 product; its row count an int.
void check_int8_shape(const std::string& name, std::uint64_t out, std::uint64_t in) {
    if (out > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
        in > static_cast<std::uint64_t>(kMaxInt8RowLength))
        throw ModelLoadError("variable " + name + " has shape [" + std::to_string(out) + ", " +
                             std::to_string(in) + "], too large for int8 rows (at most " +
                             std::to_string(kMaxInt8RowLength) + " values per row)");
}

// Float tensors converted while model.bin is read: linear weights (rank 2, "<prefix>/weight") to
// int8 rows, the rest to float32. Integer tensors and scalars stay in the ModelFile.
struct Converted {
    std::map<std::string, QuantizedLinear> linears;
    std::map<std::string, std::vector<float>> floats;

    bool consume(const std::string& name, RawTensor& t, std::uint32_t binary_version) {
        const bool is_float =
            t.dtype == DType::float16 || t.dtype == DType::float32 || t.dtype == DType::bfloat16;
        if (!is_float || t.shape.empty()) return false;
        const bool round = binary_version >= 5;  // older files truncated toward zero
        if (t.shape.size() == 2 && name.size() > 7 && name.compare(name.size() - 7, 7, "/weight") == 0) {
            check_int8_shape(name, t.shape[0], t.shape[1]);
            const int out = static_cast<int>(t.shape[0]), in = static_cast<int>(t.shape[1]);
            if (t.dtype == DType::float16) {
                linears[name] =
                    quantize_rows_f16(reinterpret_cast<const std::uint16_t*>(t.bytes.data()), out, in, round);
            } else {
                const auto v = t.to_float();
                linears[name] = quantize_rows(v.data(), out, in, round);
            }
            return true;
        }
        floats[name] = t.to_float();
        return true;
    }
};

// Assembles the model's weights from the converted tensors, checking names and shapes.
class WeightReader {
public:
    WeightReader(ModelFile& file, Converted& conv, std::string file_name)
        : f_(file), c_(conv), name_(std::move(file_name)) {}

    [[noreturn]] void fail(const std::string& what) const { throw ModelLoadError(name_ + ": " + what); }

    const RawTensor& tensor(const std::string& name, const std::vector<std::uint32_t>& shape) const {
        const RawTensor* t = f_.find(name);
        if (!t) fail("missing variable " + name);
        if (t->shape != shape)
            fail("variable " + name + " has shape " + shape_text(t->shape) + ", expected " +
                 shape_text(shape));
        return *t;
    }

    const RawTensor* optional(const std::string& name) const { return f_.find(name); }

    std::vector<float> floats(const std::string& name, const std::vector<std::uint32_t>& shape) {
        const RawTensor& t = tensor(name, shape);
        const std::string key = target(name);
        if (auto it = c_.floats.find(key); it != c_.floats.end()) {
            std::vector<float> v = std::move(it->second);
            c_.floats.erase(it);
            return v;
        }
        if (t.consumed) fail("variable " + name + " is used twice");
        if (t.dtype == DType::int8 && f_.find(name + "_scale"))
            fail("variable " + name + " is quantized; expected a float type");
        return t.to_float();
    }

    LayerNormWeights norm(const std::string& prefix, int d) {
        LayerNormWeights w;
        w.gamma = floats(prefix + "/gamma", {u(d)});
        w.beta = floats(prefix + "/beta", {u(d)});
        return w;
    }

    QuantizedLinear linear(const std::string& prefix, int out, int in, bool with_bias = true) {
        const std::string wname = prefix + "/weight";
        const RawTensor& t = tensor(wname, {u(out), u(in)});
        check_int8_shape(wname, t.shape[0], t.shape[1]);
        QuantizedLinear q;
        if (auto it = c_.linears.find(target(wname)); it != c_.linears.end()) {
            q = std::move(it->second);
            c_.linears.erase(it);
        } else if (t.dtype == DType::int8 &&
                   !t.consumed) {  // already quantized by the converter: weight + per-row scale
            const RawTensor* s = f_.find(wname + "_scale");
            if (!s) fail("int8 variable " + wname + " has no " + wname + "_scale");
            if (s->elements() != static_cast<std::size_t>(out))
                fail("variable " + wname + "_scale has " + std::to_string(s->elements()) +
                     " values, expected " + std::to_string(out));
            q.out = out, q.in = in;
            q.weight.assign(reinterpret_cast<const std::int8_t*>(t.bytes.data()),
                            reinterpret_cast<const std::int8_t*>(t.bytes.data()) + t.bytes.size());
            q.scale = c_.floats.count(target(wname + "_scale")) ? c_.floats[target(wname + "_scale")]
                                                                : s->to_float();
            q.compensation.resize(out);
            for (int r = 0; r < out; ++r) {
                std::int32_t sum = 0;
                for (int k = 0; k < in; ++k) sum += q.weight[static_cast<std::size_t>(r) * in + k];
                q.compensation[r] = -128 * sum;
            }
        } else if (t.consumed) {
            fail("variable " + wname + " is used twice");
        } else {
            fail("variable " + wname + " has unsupported data type " + dtype_name(t.dtype));
        }
        if (with_bias) q.bias = floats(prefix + "/bias", {u(out)});
        return q;
    }

    int scalar_int(const std::string& name, int fallback) const {
        const RawTensor* t = f_.find(name);
        return t && !t->consumed ? static_cast<int>(t->scalar()) : fallback;
    }

    bool has(const std::string& name) const { return f_.find(name) != nullptr; }

    static std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }

private:
    std::string target(const std::string& name) const {
        auto a = f_.aliases.find(name);
        return a == f_.aliases.end() ? name : a->second;
    }
    static std::string shape_text(const std::vector<std::uint32_t>& s) {
        std::string out = "[";
        for (std::size_t i = 0; i < s.size(); ++i) out += (i ? ", " : "") + std::to_string(s[i]);
        return out + "]";
    }

    ModelFile& f_;
    Converted& c_;
    std::string name_;
};

nlohmann::json read_json(const fs::path& path, bool required) {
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

std::vector<int> int_list(const nlohmann::json& j, const char* key, const fs::path& file) {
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

ModelConfig read_config(const fs::path& file) {
    const nlohmann::json j = read_json(file, true);
    if (!j.is_object()) throw ModelLoadError(platform::path_to_utf8(file) + ": not a JSON object");
    ModelConfig c;
    c.suppress_ids = int_list(j, "suppress_ids", file);
    c.suppress_ids_begin = int_list(j, "suppress_ids_begin", file);
    c.lang_ids = int_list(j, "lang_ids", file);
    if (j.contains("alignment_heads") && !j["alignment_heads"].is_null()) {
        const auto& a = j["alignment_heads"];
        if (!a.is_array())
            throw ModelLoadError(platform::path_to_utf8(file) + ": \"alignment_heads\" is not a list");
        for (const auto& p : a) {
            if (!p.is_array() || p.size() != 2 || !p[0].is_number_integer() || !p[1].is_number_integer())
                throw ModelLoadError(platform::path_to_utf8(file) +
                                     ": \"alignment_heads\" entries must be [layer, head] pairs");
            c.alignment_heads.emplace_back(p[0].get<int>(), p[1].get<int>());
        }
    }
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

std::vector<std::string> read_vocabulary(const fs::path& folder) {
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

}  // namespace

std::shared_ptr<const WhisperModel> WhisperModel::load(const fs::path& folder, LoadOptions opts) {
    if (opts.compute_type != "int8")
        throw ModelLoadError("compute type \"" + opts.compute_type + "\" is not supported (only \"int8\")");
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw ModelLoadError(platform::path_to_utf8(folder) + ": model folder missing");
    const fs::path bin = folder / "model.bin";
    Converted converted;
    ModelFile file = ModelFile::read(bin, [&](const std::string& name, RawTensor& t, std::uint32_t version) {
        try {
            return converted.consume(name, t, version);
        } catch (const ModelLoadError& e) {
            throw ModelLoadError(platform::path_to_utf8(bin) + ": " + e.what());
        }
    });
    if (file.binary_version >= 2 && file.spec_name != "WhisperSpec")
        throw ModelLoadError(platform::path_to_utf8(bin) + ": holds a " + file.spec_name +
                             " model, not a Whisper model");
    if (file.spec_revision > 3)
        throw ModelLoadError(platform::path_to_utf8(bin) + ": unsupported Whisper spec revision " +
                             std::to_string(file.spec_revision));

    std::shared_ptr<WhisperModel> m(new WhisperModel());
    m->folder_ = folder;
    m->config_ = read_config(folder / "config.json");
    m->preprocessor_ = read_preprocessor(folder / "preprocessor_config.json");
    m->vocabulary_ = read_vocabulary(folder);

    WeightReader w(file, converted, platform::path_to_utf8(bin));
    using U = std::vector<std::uint32_t>;
    ModelDims& d = m->dims_;
    const RawTensor* conv1 = w.optional("encoder/conv1/weight");
    if (!conv1) w.fail("missing variable encoder/conv1/weight");
    if (conv1->shape.size() != 3 || conv1->shape[2] != 3)
        w.fail("variable encoder/conv1/weight must have shape [d, mels, 3]");
    d.n_audio_state = static_cast<int>(conv1->shape[0]);
    d.n_mels = static_cast<int>(conv1->shape[1]);
    const RawTensor* enc_pos = w.optional("encoder/position_encodings/encodings");
    if (!enc_pos || enc_pos->shape.size() != 2)
        w.fail("missing or malformed variable encoder/position_encodings/encodings");
    d.n_audio_ctx = static_cast<int>(enc_pos->shape[0]);
    const RawTensor* emb = w.optional("decoder/embeddings/weight");
    if (!emb || emb->shape.size() != 2) w.fail("missing or malformed variable decoder/embeddings/weight");
    d.n_vocab = static_cast<int>(emb->shape[0]);
    d.n_text_state = static_cast<int>(emb->shape[1]);
    const RawTensor* dec_pos = w.optional("decoder/position_encodings/encodings");
    if (!dec_pos || dec_pos->shape.size() != 2)
        w.fail("missing or malformed variable decoder/position_encodings/encodings");
    d.n_text_ctx = static_cast<int>(dec_pos->shape[0]);
    auto count_layers = [&](const std::string& side) {
        int n = 0;
        while (w.has(side + "/layer_" + std::to_string(n) + "/self_attention/linear_0/weight")) ++n;
        return n;
    };
    d.n_audio_layer = count_layers("encoder");
    d.n_text_layer = count_layers("decoder");
    if (d.n_audio_layer == 0 || d.n_text_layer == 0) w.fail("no encoder or decoder layers found");
    d.n_audio_head = w.scalar_int("encoder/num_heads", 0);
    d.n_text_head = w.scalar_int("decoder/num_heads", 0);
    if (d.n_audio_state <= 0 || d.n_text_state <= 0 || d.n_audio_ctx <= 0 || d.n_text_ctx <= 0 ||
        d.n_vocab <= 0 || d.n_mels <= 0)
        w.fail("empty dimension in the model");
    if (d.n_audio_head <= 0 || d.n_audio_state % d.n_audio_head != 0)
        w.fail("encoder/num_heads missing or not a divisor of the encoder width");
    if (d.n_text_head <= 0 || d.n_text_state % d.n_text_head != 0)
        w.fail("decoder/num_heads missing or not a divisor of the decoder width");
    if (d.n_text_state != d.n_audio_state) w.fail("encoder and decoder widths differ");
    if (w.scalar_int("decoder/scale_embeddings", 0) != 0) w.fail("scaled embeddings are not supported");
    if (const RawTensor* act = w.optional("decoder/activation"); act && static_cast<int>(act->scalar()) != 3)
        w.fail("decoder activation " + std::to_string(static_cast<int>(act->scalar())) +
               " is not supported (only GELU)");
    if (static_cast<int>(m->vocabulary_.size()) != d.n_vocab)
        throw ModelLoadError(platform::path_to_utf8(folder / "vocabulary") + ": holds " +
                             std::to_string(m->vocabulary_.size()) + " tokens, the model has " +
                             std::to_string(d.n_vocab));
    for (const auto* ids : {&m->config_.suppress_ids, &m->config_.suppress_ids_begin})
        for (int id : *ids)
            if (id < 0 || id >= d.n_vocab)
                throw ModelLoadError(platform::path_to_utf8(folder / "config.json") +
                                     ": suppressed token id " + std::to_string(id) +
                                     " is outside the vocabulary of " + std::to_string(d.n_vocab) +
                                     " tokens");
    if (m->preprocessor_.feature_size != d.n_mels)
        throw ModelLoadError(platform::path_to_utf8(folder / "preprocessor_config.json") + ": feature_size " +
                             std::to_string(m->preprocessor_.feature_size) + " differs from the model's " +
                             std::to_string(d.n_mels) + " mel bins");
    const int D = d.n_audio_state;
    const auto uD = static_cast<std::uint32_t>(D);

    // The pre-norm blocks that encoder and decoder layers share.
    auto self_attention = [&](const std::string& p) {
        AttentionWeights a;
        a.norm = w.norm(p + "/self_attention/layer_norm", D);
        a.qkv_or_q = w.linear(p + "/self_attention/linear_0", 3 * D, D);
        a.out = w.linear(p + "/self_attention/linear_1", D, D);
        return a;
    };
    auto ffn = [&](const std::string& p) {
        FfnWeights f;
        f.norm = w.norm(p + "/ffn/layer_norm", D);
        f.fc1 = w.linear(p + "/ffn/linear_0", 4 * D, D);
        f.fc2 = w.linear(p + "/ffn/linear_1", D, 4 * D);
        return f;
    };

    EncoderWeights& e = m->encoder_;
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
    e.final_norm = w.norm("encoder/layer_norm", D);

    DecoderWeights& dw = m->decoder_;
    const bool tied = file.aliases.count("decoder/projection/weight") &&
                      file.aliases.at("decoder/projection/weight") == "decoder/embeddings/weight";
    dw.positions =
        w.floats("decoder/position_encodings/encodings", U{static_cast<std::uint32_t>(d.n_text_ctx), uD});
    for (int i = 0; i < d.n_text_layer; ++i) {
        const std::string p = "decoder/layer_" + std::to_string(i);
        DecoderLayerWeights l;
        l.self_attn = self_attention(p);
        l.cross_attn.norm = w.norm(p + "/attention/layer_norm", D);
        l.cross_attn.qkv_or_q = w.linear(p + "/attention/linear_0", D, D);
        l.cross_attn.kv = w.linear(p + "/attention/linear_1", 2 * D, D);
        l.cross_attn.out = w.linear(p + "/attention/linear_2", D, D);
        l.ffn = ffn(p);
        dw.layers.push_back(std::move(l));
    }
    dw.final_norm = w.norm("decoder/layer_norm", D);
    if (!tied && w.has("decoder/projection/weight")) {
        dw.projection = w.linear("decoder/projection", d.n_vocab, D, w.has("decoder/projection/bias"));
    }
    dw.embedding = w.linear("decoder/embeddings", d.n_vocab, D, false);
    return m;
}

}  // namespace talmirone::whisper
