// The CTranslate2 form's weights (declared in model_parts.h): model.bin read variable by variable,
// float tensors converted as they arrive, the network's sizes taken from the tensor shapes and the
// num_heads scalars.
#include <limits>

#include "platform/paths.h"
#include "whisper/model_file.h"
#include "whisper/model_parts.h"
#include "whisper/model_side_files.h"

namespace talmirone::whisper {

namespace fs = std::filesystem;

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
class WeightReader : public WeightSource {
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

    std::vector<float> floats(const std::string& name, const std::vector<std::uint32_t>& shape) override {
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

    QuantizedLinear linear(const std::string& prefix, int out, int in, bool with_bias) override {
        const std::string wname = prefix + "/weight";
        const RawTensor& t = tensor(wname, {as_dimension(out), as_dimension(in)});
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
            const auto* w8 = reinterpret_cast<const std::int8_t*>(t.bytes.data());
            q = from_int8(w8,
                          c_.floats.count(target(wname + "_scale")) ? c_.floats[target(wname + "_scale")]
                                                                    : s->to_float(),
                          out, in);
        } else if (t.consumed) {
            fail("variable " + wname + " is used twice");
        } else {
            fail("variable " + wname + " has unsupported data type " + dtype_name(t.dtype));
        }
        if (with_bias) q.bias = floats(prefix + "/bias", {as_dimension(out)});
        return q;
    }

    int scalar_int(const std::string& name, int fallback) const {
        const RawTensor* t = f_.find(name);
        return t && !t->consumed ? static_cast<int>(t->scalar()) : fallback;
    }

    bool has(const std::string& name) const { return f_.find(name) != nullptr; }

    // Tied when the converter wrote the projection as an alias of the token embedding.
    Projection projection() const override {
        const auto a = f_.aliases.find("decoder/projection/weight");
        const bool tied = a != f_.aliases.end() && a->second == "decoder/embeddings/weight";
        return {!tied && has("decoder/projection/weight"), has("decoder/projection/bias")};
    }

    static std::uint32_t as_dimension(int v) { return static_cast<std::uint32_t>(v); }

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

}  // namespace

ModelParts read_model_bin_folder(const fs::path& folder) {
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

    ModelParts parts;
    parts.config = read_model_bin_config(folder / "config.json");
    parts.config_file = platform::path_to_utf8(folder / "config.json");
    parts.preprocessor = read_preprocessor(folder / "preprocessor_config.json");
    parts.vocabulary = read_model_bin_vocabulary(folder);
    parts.vocabulary_file = platform::path_to_utf8(folder / "vocabulary");

    WeightReader w(file, converted, platform::path_to_utf8(bin));
    ModelDims& d = parts.dims;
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
    assemble_weights(w, d, parts.encoder, parts.decoder);
    return parts;
}

}  // namespace talmirone::whisper
