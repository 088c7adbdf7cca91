// The original checkpoints (transformers layout) on a tiny model the test writes itself: the name map
// with its fused rows, the key projections without bias and the tied output; the three float types;
// the side files; and a table of damaged and lying files, each refused with the file and the fault.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include <nlohmann/json.hpp>

#include "model_load_error.h"
#include "support/scratch_dir.h"
#include "whisper/checkpoint_names.h"
#include "whisper/model.h"
#include "whisper/weights/quantize.h"

namespace fs = std::filesystem;
using namespace talmirone::whisper;
using nlohmann::json;

namespace {

// Values that bfloat16 and float16 both hold exactly (8 significant bits, moderate exponents), so one
// model written in each of the three types must load to the same weights.
std::vector<float> exact_values(std::size_t n, unsigned seed, float scale) {
    std::mt19937 g(seed);
    std::normal_distribution<float> d(0.f, scale);
    std::vector<float> v(n);
    for (auto& x : v) {
        float f = std::clamp(d(g), -8.f, 8.f);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        bits &= 0xffff0000u;
        std::memcpy(&f, &bits, 4);
        x = std::fabs(f) < 1e-3f ? 0.f : f;
    }
    return v;
}

std::uint16_t to_half(float f) {  // exact for the values above
    if (f == 0.f) return std::signbit(f) ? 0x8000 : 0;
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    const std::uint32_t sign = (b >> 16) & 0x8000u;
    const int exp = static_cast<int>((b >> 23) & 0xff) - 127 + 15;
    return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(exp) << 10 | (b >> 13 & 0x3ff));
}

// A safetensors file: tensors in insertion order, the header as JSON that a case may alter.
struct SafetensorsWriter {
    struct Tensor {
        std::string name;
        std::vector<std::uint64_t> shape;
        std::vector<float> values;
    };
    std::vector<Tensor> tensors;
    std::string dtype = "F32";
    std::function<void(json&)> edit_header;

    void add(const std::string& name, std::vector<std::uint64_t> shape, std::vector<float> v) {
        tensors.push_back({name, std::move(shape), std::move(v)});
    }
    void remove(const std::string& name) {
        std::erase_if(tensors, [&](const Tensor& t) { return t.name == name; });
    }

    std::string bytes() const {
        std::string data;
        json header = {{"__metadata__", {{"format", "pt"}}}};
        for (const auto& t : tensors) {
            const std::size_t begin = data.size();
            for (float f : t.values) {
                if (dtype == "F32") {
                    data.append(reinterpret_cast<const char*>(&f), 4);
                } else {
                    std::uint32_t b;
                    std::memcpy(&b, &f, 4);
                    const std::uint16_t h = dtype == "F16" ? to_half(f) : static_cast<std::uint16_t>(b >> 16);
                    data.append(reinterpret_cast<const char*>(&h), 2);
                }
            }
            header[t.name] = {{"dtype", dtype}, {"shape", t.shape}, {"data_offsets", {begin, data.size()}}};
        }
        if (edit_header) edit_header(header);
        const std::string text = header.dump();
        std::string out(8, '\0');
        for (int i = 0; i < 8; ++i)
            out[i] = static_cast<char>(static_cast<std::uint64_t>(text.size()) >> (8 * i));
        return out + text + data;
    }
};

// A Whisper checkpoint of tiny shapes with the real tensor names: 1 encoder and 2 decoder layers.
struct TinyCheckpoint {
    static constexpr int D = 8, H = 2, MELS = 4, CTX = 4, TCTX = 6, V = 14;
    SafetensorsWriter st;
    json config = {{"model_type", "whisper"},       {"d_model", D},
                   {"encoder_attention_heads", H},  {"decoder_attention_heads", H},
                   {"encoder_layers", 1},           {"decoder_layers", 2},
                   {"num_mel_bins", MELS},          {"max_source_positions", CTX},
                   {"max_target_positions", TCTX},  {"vocab_size", V},
                   {"encoder_ffn_dim", 4 * D},      {"decoder_ffn_dim", 4 * D},
                   {"activation_function", "gelu"}, {"scale_embedding", false},
                   {"suppress_tokens", {1}},        {"begin_suppress_tokens", {2}}};
    json generation = {{"suppress_tokens", {1, 2}},
                       {"begin_suppress_tokens", {3, 10}},
                       {"alignment_heads", {{1, 0}}},
                       {"lang_to_id", {{"<|en|>", 8}, {"<|de|>", 9}}}};
    // Ids 0-5 ordinary tokens, 6 end of text, 7 start, 8-9 languages, 10 translate, 11 no timestamps, 12-13
    // timestamps.
    json tokenizer;

    TinyCheckpoint() {
        unsigned seed = 1;
        auto lin = [&](const std::string& p, int out, int in, bool bias = true) {
            st.add(p + ".weight", {std::uint64_t(out), std::uint64_t(in)},
                   exact_values(std::size_t(out) * in, seed++, 0.5f));
            if (bias) st.add(p + ".bias", {std::uint64_t(out)}, exact_values(out, seed++, 0.2f));
        };
        auto norm = [&](const std::string& p) {
            st.add(p + ".weight", {D}, exact_values(D, seed++, 1.f));
            st.add(p + ".bias", {D}, exact_values(D, seed++, 0.2f));
        };
        auto attention = [&](const std::string& p) {
            lin(p + ".q_proj", D, D);
            lin(p + ".k_proj", D, D, false);
            lin(p + ".v_proj", D, D);
            lin(p + ".out_proj", D, D);
        };
        st.add("model.encoder.conv1.weight", {D, MELS, 3}, exact_values(D * MELS * 3, seed++, 0.5f));
        st.add("model.encoder.conv1.bias", {D}, exact_values(D, seed++, 0.2f));
        st.add("model.encoder.conv2.weight", {D, D, 3}, exact_values(D * D * 3, seed++, 0.5f));
        st.add("model.encoder.conv2.bias", {D}, exact_values(D, seed++, 0.2f));
        st.add("model.encoder.embed_positions.weight", {CTX, D}, exact_values(CTX * D, seed++, 0.5f));
        auto layer = [&](const std::string& p, bool cross_attention) {
            norm(p + "self_attn_layer_norm");
            attention(p + "self_attn");
            if (cross_attention) norm(p + "encoder_attn_layer_norm"), attention(p + "encoder_attn");
            norm(p + "final_layer_norm");
            lin(p + "fc1", 4 * D, D);
            lin(p + "fc2", D, 4 * D);
        };
        layer("model.encoder.layers.0.", false);
        norm("model.encoder.layer_norm");
        st.add("model.decoder.embed_tokens.weight", {V, D}, exact_values(V * D, seed++, 0.5f));
        st.add("model.decoder.embed_positions.weight", {TCTX, D}, exact_values(TCTX * D, seed++, 0.5f));
        for (const char* l : {"model.decoder.layers.0.", "model.decoder.layers.1."}) layer(l, true);
        norm("model.decoder.layer_norm");
        json vocab = json::object();
        for (int i = 0; i < 6; ++i) vocab["t" + std::to_string(i)] = i;
        vocab["<|endoftext|>"] = 6;  // in both tables, as in the real files
        json added = json::array();
        const char* specials[] = {"<|endoftext|>", "<|startoftranscript|>", "<|en|>",   "<|de|>",
                                  "<|translate|>", "<|notimestamps|>",      "<|0.00|>", "<|0.02|>"};
        for (int i = 0; i < 8; ++i)
            added.push_back({{"id", 6 + i}, {"content", specials[i]}, {"special", true}});
        tokenizer = {{"added_tokens", added},
                     {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", json::array()}}}};
    }

    const std::vector<float>& values(const std::string& name) const {
        for (const auto& t : st.tensors)
            if (t.name == name) return t.values;
        throw std::logic_error("no tensor " + name);
    }

    // Sharded: the tensors split into two files with the index that names them, as larger
    // checkpoints are saved.
    bool sharded = false;

    fs::path write(const fs::path& dir) const {
        fs::create_directories(dir);
        if (sharded) {
            SafetensorsWriter halves[2] = {st, st};
            const std::size_t half = st.tensors.size() / 2;
            halves[0].tensors.resize(half);
            halves[1].tensors.erase(halves[1].tensors.begin(), halves[1].tensors.begin() + half);
            json map = json::object();
            for (int i = 0; i < 2; ++i) {
                const std::string file = "model-0000" + std::to_string(i + 1) + "-of-00002.safetensors";
                std::ofstream(dir / file, std::ios::binary) << halves[i].bytes();
                for (const auto& t : halves[i].tensors) map[t.name] = file;
            }
            std::ofstream(dir / "model.safetensors.index.json")
                << json{{"metadata", json::object()}, {"weight_map", map}};
        } else {
            std::ofstream(dir / "model.safetensors", std::ios::binary) << st.bytes();
        }
        std::ofstream(dir / "config.json") << config.dump(2);
        if (!generation.is_null()) std::ofstream(dir / "generation_config.json") << generation.dump(2);
        std::ofstream(dir / "tokenizer.json") << tokenizer.dump();
        std::ofstream(dir / "preprocessor_config.json")
            << json{{"feature_size", MELS}, {"n_fft", 400}}.dump();
        return dir;
    }
};

void expect_rows(const QuantizedLinear& q, int first, const QuantizedLinear& part) {
    for (int r = 0; r < part.out; ++r) {
        EXPECT_EQ(q.scale[first + r], part.scale[r]) << "row " << first + r;
        EXPECT_EQ(q.compensation[first + r], part.compensation[r]);
        for (int k = 0; k < part.in; ++k)
            ASSERT_EQ(q.weight[std::size_t(first + r) * q.in + k], part.weight[std::size_t(r) * part.in + k]);
    }
}

}  // namespace

TEST(CheckpointNames, RuntimeLayersMapOntoTheCheckpointsTensors) {
    struct Case {
        const char* runtime;
        std::vector<std::string> checkpoint;
    };
    const std::vector<Case> cases = {
        {"encoder/conv2", {"model.encoder.conv2"}},
        {"encoder/position_encodings", {"model.encoder.embed_positions"}},
        {"encoder/layer_11/self_attention/linear_0",
         {"model.encoder.layers.11.self_attn.q_proj", "model.encoder.layers.11.self_attn.k_proj",
          "model.encoder.layers.11.self_attn.v_proj"}},
        {"decoder/layer_3/attention/linear_0", {"model.decoder.layers.3.encoder_attn.q_proj"}},
        {"decoder/layer_3/attention/linear_1",
         {"model.decoder.layers.3.encoder_attn.k_proj", "model.decoder.layers.3.encoder_attn.v_proj"}},
        {"decoder/layer_0/attention/layer_norm", {"model.decoder.layers.0.encoder_attn_layer_norm"}},
        {"decoder/layer_0/ffn/layer_norm", {"model.decoder.layers.0.final_layer_norm"}},
        {"decoder/layer_0/ffn/linear_1", {"model.decoder.layers.0.fc2"}},
        {"decoder/embeddings", {"model.decoder.embed_tokens"}},
        {"decoder/projection", {"proj_out"}},
    };
    for (const auto& c : cases) EXPECT_EQ(checkpoint_names(c.runtime), c.checkpoint) << c.runtime;
    EXPECT_EQ(checkpoint_names("encoder/conv1", ""), std::vector<std::string>{"encoder.conv1"});
    EXPECT_EQ(checkpoint_leaf("gamma"), "weight");
    EXPECT_EQ(checkpoint_leaf("beta"), "bias");
    for (const char* bad : {"encoder/layer_0/attention/linear_0", "decoder/layer_x/ffn/linear_0",
                            "decoder/layer_1", "joiner/conv1"})
        EXPECT_THROW(checkpoint_names(bad), std::invalid_argument) << bad;
}

// The same model in float32, float16 and bfloat16, and split into shards, loads to the same int8 rows: Q;K;V
// and K;V fused in that order, the key rows with zero bias, the output tied to the token embedding.
TEST(CheckpointLoader, FusesProjectionsAndReadsEveryFloatType) {
    talmirone::test::ScratchDir dir("checkpoint_types");
    TinyCheckpoint tc;
    const std::string self = "model.decoder.layers.1.self_attn.",
                      cross = "model.decoder.layers.1.encoder_attn.";
    auto part = [&](const std::string& p, int rows = TinyCheckpoint::D) {
        return quantize_rows(tc.values(p + ".weight").data(), rows, TinyCheckpoint::D);
    };
    for (const char* type : {"F32", "F16", "BF16", "F32 sharded"}) {
        SCOPED_TRACE(type);
        tc.sharded = std::string(type) == "F32 sharded";
        tc.st.dtype = tc.sharded ? "F32" : type;
        const auto m = WhisperModel::load(tc.write(dir.path() / (tc.sharded ? "sharded" : type)));
        ASSERT_EQ(model_folder_layout(m->folder()), ModelLayout::transformers);
        const ModelDims& d = m->dims();
        EXPECT_EQ(d.n_audio_layer, 1);
        EXPECT_EQ(d.n_text_layer, 2);
        EXPECT_EQ(d.n_text_head, TinyCheckpoint::H);
        EXPECT_EQ(d.n_vocab, TinyCheckpoint::V);
        const auto& l = m->decoder().layers[1];
        expect_rows(l.self_attn.in_proj, 0, part(self + "q_proj"));
        expect_rows(l.self_attn.in_proj, TinyCheckpoint::D, part(self + "k_proj"));
        expect_rows(l.self_attn.in_proj, 2 * TinyCheckpoint::D, part(self + "v_proj"));
        expect_rows(l.cross_attn.in_proj, 0, part(cross + "q_proj"));
        expect_rows(l.cross_attn.kv, 0, part(cross + "k_proj"));
        expect_rows(l.cross_attn.kv, TinyCheckpoint::D, part(cross + "v_proj"));
        std::vector<float> qkv_bias = tc.values(self + "q_proj.bias");
        qkv_bias.resize(2 * TinyCheckpoint::D, 0.f);
        const auto& v_bias = tc.values(self + "v_proj.bias");
        qkv_bias.insert(qkv_bias.end(), v_bias.begin(), v_bias.end());
        EXPECT_EQ(l.self_attn.in_proj.bias, qkv_bias);
        EXPECT_EQ(l.ffn.norm.gamma, tc.values("model.decoder.layers.1.final_layer_norm.weight"));
        EXPECT_EQ(m->encoder().conv1_w, tc.values("model.encoder.conv1.weight"));
        EXPECT_EQ(m->encoder().positions, tc.values("model.encoder.embed_positions.weight"));
        EXPECT_EQ(m->decoder().projection.out, 0);  // tied
        expect_rows(m->decoder().embedding, 0, part("model.decoder.embed_tokens", TinyCheckpoint::V));
        EXPECT_TRUE(m->decoder().embedding.bias.empty());
    }
}

TEST(CheckpointLoader, SideFilesGiveConfigAndVocabularyWithTheirFallbacks) {
    talmirone::test::ScratchDir dir("checkpoint_side");
    TinyCheckpoint tc;
    auto m = WhisperModel::load(tc.write(dir.path() / "full"));
    EXPECT_EQ(m->config().suppress_ids, (std::vector<int>{1, 2}));
    EXPECT_EQ(m->config().suppress_ids_begin, (std::vector<int>{3, 10}));
    EXPECT_EQ(m->config().lang_ids, (std::vector<int>{8, 9}));
    EXPECT_EQ(m->config().alignment_heads, (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_EQ(m->vocabulary()[6], "<|endoftext|>");
    EXPECT_EQ(m->vocabulary()[12], "<|0.00|>");
    EXPECT_EQ(m->preprocessor().feature_size, TinyCheckpoint::MELS);

    // An older export: no generation_config.json (the lists of config.json, the languages from the
    // vocabulary) and added tokens ending at "<|notimestamps|>" (the timestamps filled in).
    tc.generation = nullptr;
    auto& added = tc.tokenizer["added_tokens"];
    added.erase(added.begin() + 6, added.end());
    tc.config["tie_word_embeddings"] = false;
    tc.st.add("proj_out.weight", {TinyCheckpoint::V, TinyCheckpoint::D},
              exact_values(TinyCheckpoint::V * TinyCheckpoint::D, 99, 0.5f));
    m = WhisperModel::load(tc.write(dir.path() / "older"));
    EXPECT_EQ(m->config().suppress_ids, (std::vector<int>{1}));
    EXPECT_EQ(m->config().suppress_ids_begin, (std::vector<int>{2}));
    EXPECT_EQ(m->config().lang_ids, (std::vector<int>{8, 9}));
    EXPECT_TRUE(m->config().alignment_heads.empty());
    EXPECT_EQ(m->vocabulary()[12], "<|0.00|>");
    EXPECT_EQ(m->vocabulary()[13], "<|0.02|>");
    EXPECT_EQ(m->decoder().projection.out, TinyCheckpoint::V);  // untied: its own output layer
}

TEST(CheckpointLoader, DamagedOrLyingFilesAreRefusedWithFileAndFault) {
    using Header = std::function<void(json&)>;
    struct Case {
        const char* name;
        std::function<void(TinyCheckpoint&)> before;  // before writing
        std::function<void(const fs::path&)> damage;  // after writing
        const char* file;
        const char* fault;
    };
    auto header = [](Header h) { return [h](TinyCheckpoint& t) { t.st.edit_header = h; }; };
    auto st_file = [](const fs::path& d) { return d / "model.safetensors"; };
    auto overwrite_start = [&](std::string bytes) {
        return [=](const fs::path& d) {
            std::fstream f(st_file(d), std::ios::in | std::ios::out | std::ios::binary);
            f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        };
    };
    auto edit_index = [](const fs::path& d, const std::function<void(json&)>& edit) {
        json index = json::parse(std::ifstream(d / "model.safetensors.index.json"));
        edit(index);
        std::ofstream(d / "model.safetensors.index.json") << index.dump();
    };
    auto raw_file = [&](std::string bytes) {
        return [=](const fs::path& d) { std::ofstream(st_file(d), std::ios::binary) << bytes; };
    };
    auto length = [](std::uint64_t n) {
        std::string b(8, '\0');
        for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(n >> (8 * i));
        return b;
    };
    const std::string fc1 = "model.decoder.layers.1.fc1.weight";
    const std::vector<Case> cases = {
        {"empty", nullptr, [&](const fs::path& d) { fs::resize_file(st_file(d), 0); }, "model.safetensors",
         "no header"},
        {"trunc_header", nullptr, [&](const fs::path& d) { fs::resize_file(st_file(d), 100); },
         "model.safetensors", "ends past the end of the file"},
        {"trunc_data", nullptr,
         [&](const fs::path& d) { fs::resize_file(st_file(d), fs::file_size(st_file(d)) - 10); },
         "model.safetensors", "lying header"},
        {"trailing", nullptr, [&](const fs::path& d) { std::ofstream(st_file(d), std::ios::app) << "xx"; },
         "model.safetensors", "unexpected bytes after the last tensor"},
        {"huge_header", nullptr, overwrite_start(length(std::uint64_t{1} << 62)), "model.safetensors",
         "beyond the format's limit"},
        {"header_json", nullptr, overwrite_start(length(20) + "{\"a\": [1, 2"), "model.safetensors",
         "invalid header"},
        {"header_list", header([](json& h) {
             h = json::array({1, 2});
         }),
         nullptr, "model.safetensors", "not a JSON object"},
        {"deep_nesting", nullptr,
         raw_file(length(400000) + std::string(200000, '[') + std::string(200000, ']')), "model.safetensors",
         "not a JSON object"},
        {"unknown_dtype", header([&](json& h) { h[fc1]["dtype"] = "Q4"; }), nullptr, "model.safetensors",
         "unknown data type \"Q4\""},
        {"integer_dtype", header([&](json& h) { h[fc1]["dtype"] = "I32"; }), nullptr, "model.safetensors",
         "has data type I32; only F32, F16 and BF16"},
        {"shape_lies", header([&](json& h) {
             h[fc1]["shape"] = {64, 9};
         }),
         nullptr, "model.safetensors", "do not match its shape [64, 9] of type F32"},
        {"shape_overflow", header([&](json& h) {
             h[fc1]["shape"] = {std::uint64_t{1} << 32, std::uint64_t{1} << 32, 16};
         }),
         nullptr, "model.safetensors", "do not match its shape"},
        {"negative_dim", header([&](json& h) {
             h[fc1]["shape"] = {-1, 8};
         }),
         nullptr, "model.safetensors", "not a count"},
        {"offset_past_end", header([&](json& h) { h[fc1]["data_offsets"][1] = std::uint64_t{1} << 40; }),
         nullptr, "model.safetensors", "occupies bytes"},
        {"offsets_reversed", header([&](json& h) {
             h[fc1]["data_offsets"] = {h[fc1]["data_offsets"][1], h[fc1]["data_offsets"][0]};
         }),
         nullptr, "model.safetensors", "occupies bytes"},
        {"overlap", header([&](json& h) {
             h["model.encoder.conv1.bias"]["data_offsets"] = h["model.encoder.conv2.bias"]["data_offsets"];
         }),
         nullptr, "model.safetensors", "overlap or leave a gap"},
        {"no_offsets", header([&](json& h) { h[fc1].erase("data_offsets"); }), nullptr, "model.safetensors",
         "lacks dtype, shape or data_offsets"},
        {"missing_tensor",
         [](TinyCheckpoint& t) { t.st.remove("model.decoder.layers.1.encoder_attn.v_proj.bias"); }, nullptr,
         "model.safetensors", "missing tensor model.decoder.layers.1.encoder_attn.v_proj.bias"},
        {"wrong_shape",
         [&](TinyCheckpoint& t) {
             for (auto& x : t.st.tensors)
                 if (x.name == fc1) x.shape = {16, 16};
         },
         nullptr, "model.safetensors", "fc1.weight has shape [16, 16], expected [32, 8]"},
        {"no_weights", nullptr, [&](const fs::path& d) { fs::remove(st_file(d)); },
         "model.bin (or model.safetensors)", "missing"},
        {"pickle_only", nullptr, [&](const fs::path& d) { fs::rename(st_file(d), d / "pytorch_model.bin"); },
         "pytorch_model.bin", "PyTorch pickle files are not read"},
        {"shard_outside", [](TinyCheckpoint& t) { t.sharded = true; },
         [&](const fs::path& d) {
             edit_index(d, [](json& i) {
                 i["weight_map"]["model.encoder.conv1.bias"] = "../model-00001-of-00002.safetensors";
             });
         },
         "model.safetensors.index.json", "tensor model.encoder.conv1.bias names no file of the model folder"},
        {"shard_lacks_tensor", [](TinyCheckpoint& t) { t.sharded = true; },
         [&](const fs::path& d) {
             edit_index(d, [](json& i) {
                 i["weight_map"]["model.decoder.layer_norm.bias"] = "model-00001-of-00002.safetensors";
             });
         },
         "model-00001-of-00002.safetensors", "lacks tensor model.decoder.layer_norm.bias"},
        {"shard_missing", [](TinyCheckpoint& t) { t.sharded = true; },
         [](const fs::path& d) { fs::remove(d / "model-00002-of-00002.safetensors"); },
         "model-00002-of-00002.safetensors", "missing"},
        {"shard_truncated", [](TinyCheckpoint& t) { t.sharded = true; },
         [](const fs::path& d) { fs::resize_file(d / "model-00002-of-00002.safetensors", 500); },
         "model-00002-of-00002.safetensors", "truncated"},
        {"index_dropped_tensor", [](TinyCheckpoint& t) { t.sharded = true; },
         [&](const fs::path& d) {
             edit_index(d, [](json& i) { i["weight_map"].erase("model.decoder.layers.1.fc2.bias"); });
         },
         "model.safetensors.index.json", "missing tensor model.decoder.layers.1.fc2.bias"},
        {"config_missing", nullptr, [](const fs::path& d) { fs::remove(d / "config.json"); }, "config.json",
         "missing"},
        {"config_type", [](TinyCheckpoint& t) { t.config["model_type"] = "bart"; }, nullptr, "config.json",
         "\"bart\" is not a Whisper model"},
        {"config_count", [](TinyCheckpoint& t) { t.config["decoder_layers"] = -2; }, nullptr, "config.json",
         "\"decoder_layers\" missing or not a count"},
        {"config_heads", [](TinyCheckpoint& t) { t.config["encoder_attention_heads"] = 3; }, nullptr,
         "config.json", "heads do not divide"},
        {"config_ffn", [](TinyCheckpoint& t) { t.config["encoder_ffn_dim"] = 20; }, nullptr, "config.json",
         "\"encoder_ffn_dim\" 20 is not supported"},
        {"config_huge", [](TinyCheckpoint& t) { t.config["d_model"] = 1 << 19; }, nullptr, "config.json",
         "too wide for int8 rows"},
        {"more_layers", [](TinyCheckpoint& t) { t.config["decoder_layers"] = 3; }, nullptr,
         "model.safetensors", "missing tensor model.decoder.layers.2."},
        {"tokenizer_missing", nullptr, [](const fs::path& d) { fs::remove(d / "tokenizer.json"); },
         "tokenizer.json", "missing"},
        {"tokenizer_gap", [](TinyCheckpoint& t) { t.tokenizer["model"]["vocab"].erase("t3"); }, nullptr,
         "tokenizer.json", "no token for id 3"},
        {"tokenizer_short",
         [](TinyCheckpoint& t) {
             auto& added = t.tokenizer["added_tokens"];
             added.erase(added.begin() + 3, added.end());
         },
         nullptr, "tokenizer.json", "no token for id 9"},
        {"tokenizer_id", [](TinyCheckpoint& t) { t.tokenizer["model"]["vocab"]["t2"] = "two"; }, nullptr,
         "tokenizer.json", "\"t2\" has no valid id"},
        {"generation_json", nullptr,
         [](const fs::path& d) { std::ofstream(d / "generation_config.json") << "{\"suppress_tokens\": [1"; },
         "generation_config.json", "invalid JSON"},
        {"suppressed_id",
         [](TinyCheckpoint& t) {
             t.generation["suppress_tokens"] = {1, 14};
         },
         nullptr, "generation_config.json", "suppressed token id 14 is outside the vocabulary of 14"},
        {"language_id", [](TinyCheckpoint& t) { t.generation["lang_to_id"]["<|fr|>"] = 99; }, nullptr,
         "generation_config.json", "language <|fr|> has no token id"},
        {"mels", nullptr,
         [](const fs::path& d) { std::ofstream(d / "preprocessor_config.json") << "{\"feature_size\": 80}"; },
         "preprocessor_config.json", "feature_size 80"},
        {"huge_side_file", nullptr,
         [](const fs::path& d) { fs::resize_file(d / "tokenizer.json", std::uintmax_t{65} << 20); },
         "tokenizer.json", "too large for this file"},
    };
    talmirone::test::ScratchDir dir("checkpoint_faults");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TinyCheckpoint tc;
        if (c.before) c.before(tc);
        const auto folder = tc.write(dir.path() / c.name);
        if (c.damage) c.damage(folder);
        const std::string msg = load_error(folder);
        EXPECT_NE(msg.find(c.file), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.fault), std::string::npos) << msg;
    }
}
