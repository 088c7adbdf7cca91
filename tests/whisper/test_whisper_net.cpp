// Loader, locator, int8 weights, kernels and features of the speech runtime, on small models and
// signals the tests build themselves.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "model_load_error.h"
#include "whisper/decoder.h"
#include "whisper/encoder.h"
#include "whisper/features.h"
#include "whisper/kernels/attention.h"
#include "whisper/kernels/attention_few_rows.h"
#include "whisper/kernels/conv1d.h"
#include "whisper/kernels/linear_int8.h"
#include "whisper/kernels/int8_rows.h"
#include "whisper/kernels/ops.h"
#include "whisper/kernels/sgemm.h"
#include "whisper/kernels/tile_pool.h"
#include "whisper/model.h"
#include "whisper/model_file.h"
#include "whisper/thread_budget.h"

namespace fs = std::filesystem;
using namespace talmirone::whisper;

namespace {

fs::path scratch(const std::string& name) {
    const char* t = std::getenv("TALMIRONE_TEST_TMP");
    fs::path p = fs::path(t ? t : fs::temp_directory_path().string()) / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

std::vector<float> random_vec(std::size_t n, unsigned seed, float scale = 1.f) {
    std::mt19937 g(seed);
    std::normal_distribution<float> d(0.f, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = d(g);
    return v;
}

// Writes model.bin in the container format, float32 or float16 payloads, version 6 by default.
class ModelBinWriter {
public:
    struct Var {
        std::string name;
        std::vector<std::uint32_t> shape;
        std::uint8_t dtype;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Var> vars;
    std::vector<std::pair<std::string, std::string>> aliases;
    std::uint32_t version = 6;
    std::string spec = "WhisperSpec";

    void f32(const std::string& name, std::vector<std::uint32_t> shape, const std::vector<float>& v) {
        Var x{name, std::move(shape), 0, {}};
        x.bytes.resize(v.size() * 4);
        std::memcpy(x.bytes.data(), v.data(), x.bytes.size());
        vars.push_back(std::move(x));
    }
    void i16(const std::string& name, std::int16_t v) {
        Var x{name, {}, 2, {}};
        x.bytes.resize(2);
        std::memcpy(x.bytes.data(), &v, 2);
        vars.push_back(std::move(x));
    }
    void i8(const std::string& name, std::int8_t v) {
        vars.push_back({name, {}, 1, {static_cast<std::uint8_t>(v)}});
    }
    Var* find(const std::string& name) {
        for (auto& v : vars)
            if (v.name == name) return &v;
        return nullptr;
    }
    void remove(const std::string& name) {
        std::erase_if(vars, [&](const Var& v) { return v.name == name; });
    }

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out;
        auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        auto str = [&](const std::string& s) {
            const auto n = static_cast<std::uint16_t>(s.size() + 1);
            out.push_back(static_cast<std::uint8_t>(n)), out.push_back(static_cast<std::uint8_t>(n >> 8));
            out.insert(out.end(), s.begin(), s.end());
            out.push_back(0);
        };
        u32(version);
        if (version >= 2) str(spec), u32(3);
        u32(static_cast<std::uint32_t>(vars.size()));
        for (const auto& v : vars) {
            str(v.name);
            out.push_back(static_cast<std::uint8_t>(v.shape.size()));
            for (auto d : v.shape) u32(d);
            if (version >= 4) {
                out.push_back(v.dtype);
                u32(static_cast<std::uint32_t>(v.bytes.size()));
            } else {  // item size and element count (float32 = 4, int16 = 2, int8 = 1)
                const std::uint8_t item = v.dtype == 0 ? 4 : v.dtype == 2 ? 2 : 1;
                out.push_back(item);
                u32(static_cast<std::uint32_t>(v.bytes.size() / item));
            }
            out.insert(out.end(), v.bytes.begin(), v.bytes.end());
        }
        if (version >= 3) {
            u32(static_cast<std::uint32_t>(aliases.size()));
            for (const auto& [a, t] : aliases) str(a), str(t);
        }
        return out;
    }
};

// A complete Whisper model of tiny shapes with the real variable names.
struct TinyModel {
    static constexpr int D = 8, H = 2, MELS = 4, CTX = 4, TCTX = 6, V = 12;
    ModelBinWriter bin;
    nlohmann::json config = {{"suppress_ids", {1, 2}},
                             {"suppress_ids_begin", {3, 10}},
                             {"lang_ids", {7, 8}},
                             {"alignment_heads", {{0, 1}}}};
    std::vector<std::string> vocab;

    TinyModel() {
        unsigned seed = 1;
        auto lin = [&](const std::string& p, int out, int in) {
            bin.f32(p + "/weight", {std::uint32_t(out), std::uint32_t(in)},
                    random_vec(std::size_t(out) * in, seed++, 0.3f));
            bin.f32(p + "/bias", {std::uint32_t(out)}, random_vec(out, seed++, 0.1f));
        };
        auto norm = [&](const std::string& p) {
            auto g = random_vec(D, seed++, 0.1f);
            for (auto& x : g) x += 1.f;
            bin.f32(p + "/gamma", {D}, g);
            bin.f32(p + "/beta", {D}, random_vec(D, seed++, 0.1f));
        };
        bin.i16("encoder/num_heads", H);
        bin.i16("decoder/num_heads", H);
        bin.i8("decoder/scale_embeddings", 0);
        bin.i8("decoder/activation", 3);
        bin.f32("encoder/conv1/weight", {D, MELS, 3}, random_vec(D * MELS * 3, seed++, 0.3f));
        bin.f32("encoder/conv1/bias", {D}, random_vec(D, seed++, 0.1f));
        bin.f32("encoder/conv2/weight", {D, D, 3}, random_vec(D * D * 3, seed++, 0.3f));
        bin.f32("encoder/conv2/bias", {D}, random_vec(D, seed++, 0.1f));
        bin.f32("encoder/position_encodings/encodings", {CTX, D}, random_vec(CTX * D, seed++, 0.1f));
        norm("encoder/layer_0/self_attention/layer_norm");
        lin("encoder/layer_0/self_attention/linear_0", 3 * D, D);
        lin("encoder/layer_0/self_attention/linear_1", D, D);
        norm("encoder/layer_0/ffn/layer_norm");
        lin("encoder/layer_0/ffn/linear_0", 4 * D, D);
        lin("encoder/layer_0/ffn/linear_1", D, 4 * D);
        norm("encoder/layer_norm");
        bin.f32("decoder/embeddings/weight", {V, D}, random_vec(V * D, seed++, 0.5f));
        bin.f32("decoder/position_encodings/encodings", {TCTX, D}, random_vec(TCTX * D, seed++, 0.1f));
        for (const char* l : {"decoder/layer_0", "decoder/layer_1"}) {
            const std::string p = l;
            norm(p + "/self_attention/layer_norm");
            lin(p + "/self_attention/linear_0", 3 * D, D);
            lin(p + "/self_attention/linear_1", D, D);
            norm(p + "/attention/layer_norm");
            lin(p + "/attention/linear_0", D, D);
            lin(p + "/attention/linear_1", 2 * D, D);
            lin(p + "/attention/linear_2", D, D);
            norm(p + "/ffn/layer_norm");
            lin(p + "/ffn/linear_0", 4 * D, D);
            lin(p + "/ffn/linear_1", D, 4 * D);
        }
        norm("decoder/layer_norm");
        bin.aliases.emplace_back("decoder/projection/weight", "decoder/embeddings/weight");
        for (int i = 0; i < V; ++i) vocab.push_back("t" + std::to_string(i));
    }

    fs::path write(const fs::path& dir) const {
        fs::create_directories(dir);
        auto b = bin.bytes();
        std::ofstream(dir / "model.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), b.size());
        std::ofstream(dir / "config.json") << config.dump(2);
        std::ofstream(dir / "vocabulary.json") << nlohmann::json(vocab).dump();
        std::ofstream(dir / "preprocessor_config.json") << nlohmann::json{{"feature_size", MELS}}.dump();
        return dir;
    }
};

}  // namespace

TEST(WhisperNetLoader, ReadsTinyModelWithDimsConfigAndTiedProjection) {
    TinyModel tm;
    const auto dir = tm.write(scratch("tiny_ok"));
    auto m = WhisperModel::load(dir);
    const ModelDims& d = m->dims();
    EXPECT_EQ(d.n_mels, TinyModel::MELS);
    EXPECT_EQ(d.n_audio_ctx, TinyModel::CTX);
    EXPECT_EQ(d.n_audio_state, TinyModel::D);
    EXPECT_EQ(d.n_audio_head, TinyModel::H);
    EXPECT_EQ(d.n_audio_layer, 1);
    EXPECT_EQ(d.n_text_layer, 2);
    EXPECT_EQ(d.n_text_ctx, TinyModel::TCTX);
    EXPECT_EQ(d.n_vocab, TinyModel::V);
    EXPECT_EQ(m->config().suppress_ids, (std::vector<int>{1, 2}));
    EXPECT_EQ(m->config().suppress_ids_begin, (std::vector<int>{3, 10}));
    EXPECT_EQ(m->config().lang_ids, (std::vector<int>{7, 8}));
    ASSERT_EQ(m->config().alignment_heads.size(), 1u);
    EXPECT_EQ(m->preprocessor().feature_size, TinyModel::MELS);
    EXPECT_EQ(m->preprocessor().n_fft, 400);
    EXPECT_EQ(m->vocabulary()[5], "t5");
    // Tied output: no separate projection, the int8 embedding serves both.
    EXPECT_EQ(m->decoder().projection.out, 0);
    EXPECT_EQ(m->decoder().embedding.weight.size(), std::size_t(TinyModel::V) * TinyModel::D);
    EXPECT_GT(m->memory_bytes(), std::size_t(TinyModel::V) * TinyModel::D);
}

TEST(WhisperNetLoader, AcceptsFloat16AndVocabularyTextWithCrLf) {
    TinyModel tm;
    // Store the embedding as float16 (as the published files do): 1.0, -0.5, ... exact in half precision.
    auto* e = tm.bin.find("decoder/embeddings/weight");
    const std::size_t n = std::size_t(TinyModel::V) * TinyModel::D;
    std::vector<std::uint8_t> half(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t h = (i % 2) ? 0xb800 /* -0.5 */ : 0x3c00 /* 1.0 */;
        half[2 * i] = h & 0xff, half[2 * i + 1] = h >> 8;
    }
    e->dtype = 4;
    e->bytes = half;
    auto dir = tm.write(scratch("tiny_f16"));
    fs::remove(dir / "vocabulary.json");
    {
        std::ofstream txt(dir / "vocabulary.txt", std::ios::binary);
        for (const auto& t : tm.vocab) txt << t << "\r\n";
    }
    auto m = WhisperModel::load(dir);
    EXPECT_EQ(m->vocabulary().size(), std::size_t(TinyModel::V));
    EXPECT_EQ(m->vocabulary()[11], "t11");  // the \r is gone because every line has one
    const auto& emb = m->decoder().embedding;
    EXPECT_FLOAT_EQ(emb.scale[0], 127.f);
    EXPECT_EQ(emb.weight[0], 127);
    EXPECT_EQ(emb.weight[1], -64);  // -63.5 rounds to the even -64
}

// Older containers: item sizes instead of data types (versions 1-3), no spec name (version 1), no
// aliases (before 3); before version 5 quantisation truncates instead of rounding.
TEST(WhisperNetLoader, ReadsOlderBinaryVersionsWithTheirRoundingRule) {
    for (auto [version, second] :
         std::vector<std::pair<std::uint32_t, int>>{{1, -63}, {3, -63}, {4, -63}, {5, -64}, {6, -64}}) {
        SCOPED_TRACE(version);
        TinyModel tm;
        tm.bin.version = version;
        std::vector<float> emb(std::size_t(TinyModel::V) * TinyModel::D);
        for (std::size_t i = 0; i < emb.size(); ++i) emb[i] = (i % 2) ? -0.5f : 1.f;
        tm.bin.remove("decoder/embeddings/weight");
        tm.bin.f32("decoder/embeddings/weight", {TinyModel::V, TinyModel::D}, emb);
        if (version < 3) tm.bin.aliases.clear();
        auto m = WhisperModel::load(tm.write(scratch("tiny_v" + std::to_string(version))));
        EXPECT_EQ(m->decoder().embedding.weight[0], 127);
        EXPECT_EQ(m->decoder().embedding.weight[1], second);
        EXPECT_EQ(m->dims().n_text_head, TinyModel::H);  // int16 scalar read in every layout
    }
}

TEST(WhisperNetLoader, EveryFaultNamesTheFileAndTheProblem) {
    struct Case {
        const char* name;
        std::function<void(TinyModel&, const fs::path&)> damage;  // after writing
        std::function<void(TinyModel&)> before;                   // before writing
        const char* file;
        const char* fault;
    };
    auto truncate_to = [](const fs::path& f, double fraction) {
        const auto size = fs::file_size(f);
        fs::resize_file(f, static_cast<std::uintmax_t>(size * fraction));
    };
    const std::vector<Case> cases = {
        {"missing_bin", [](TinyModel&, const fs::path& d) { fs::remove(d / "model.bin"); }, nullptr,
         "model.bin", "missing"},
        {"trunc_header", [&](TinyModel&, const fs::path& d) { fs::resize_file(d / "model.bin", 10); },
         nullptr, "model.bin", "truncated"},
        {"trunc_data", [&](TinyModel&, const fs::path& d) { truncate_to(d / "model.bin", 0.6); }, nullptr,
         "model.bin", "truncated"},
        {"trailing",
         [](TinyModel&, const fs::path& d) { std::ofstream(d / "model.bin", std::ios::app) << "xx"; },
         nullptr, "model.bin", "unexpected bytes"},
        {"version", nullptr, [](TinyModel& t) { t.bin.version = 7; }, "model.bin", "binary version 7"},
        {"spec", nullptr, [](TinyModel& t) { t.bin.spec = "TransformerSpec"; }, "model.bin",
         "not a Whisper model"},
        {"dtype", nullptr, [](TinyModel& t) { t.bin.find("encoder/conv1/bias")->dtype = 9; }, "model.bin",
         "unknown data type 9"},
        {"size", nullptr, [](TinyModel& t) { t.bin.find("encoder/conv1/bias")->bytes.resize(4); },
         "model.bin", "do not match its shape"},
        {"shape", nullptr,
         [](TinyModel& t) {
             t.bin.find("decoder/layer_1/ffn/linear_1/weight")->shape = {8, 16};
             t.bin.find("decoder/layer_1/ffn/linear_1/weight")->bytes.resize(8 * 16 * 4);
         },
         "model.bin", "decoder/layer_1/ffn/linear_1/weight has shape [8, 16], expected [8, 32]"},
        {"flat_weight", nullptr,
         [](TinyModel& t) {
             auto* v = t.bin.find("decoder/layer_1/ffn/linear_1/weight");
             v->shape = {1, 140000};
             v->bytes.assign(140000 * 4, 0);
         },
         "model.bin", "decoder/layer_1/ffn/linear_1/weight has shape [1, 140000], too large for int8 rows"},
        {"suppress_id", nullptr,
         [](TinyModel& t) {
             t.config["suppress_ids"] = {1, 2147483647};
         },
         "config.json", "suppressed token id 2147483647 is outside the vocabulary of 12 tokens"},
        {"missing_var", nullptr,
         [](TinyModel& t) { t.bin.remove("decoder/layer_0/attention/linear_2/bias"); }, "model.bin",
         "missing variable decoder/layer_0/attention/linear_2/bias"},
        {"alias", nullptr, [](TinyModel& t) { t.bin.aliases[0].second = "decoder/nothing"; }, "model.bin",
         "names missing variable"},
        {"heads", nullptr, [](TinyModel& t) { t.bin.remove("decoder/num_heads"); }, "model.bin",
         "decoder/num_heads"},
        {"no_config", [](TinyModel&, const fs::path& d) { fs::remove(d / "config.json"); }, nullptr,
         "config.json", "missing"},
        {"bad_config",
         [](TinyModel&, const fs::path& d) { std::ofstream(d / "config.json") << "{\"suppress_ids\": [1,"; },
         nullptr, "config.json", "invalid JSON"},
        {"config_type", nullptr, [](TinyModel& t) { t.config["lang_ids"] = "de"; }, "config.json",
         "\"lang_ids\" is not a list"},
        {"no_vocab", [](TinyModel&, const fs::path& d) { fs::remove(d / "vocabulary.json"); }, nullptr,
         "vocabulary", "missing"},
        {"vocab_size", nullptr, [](TinyModel& t) { t.vocab.pop_back(); }, "vocabulary",
         "holds 11 tokens, the model has 12"},
        {"mels",
         [](TinyModel&, const fs::path& d) {
             std::ofstream(d / "preprocessor_config.json") << "{\"feature_size\": 80}";
         },
         nullptr, "preprocessor_config.json", "feature_size 80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TinyModel tm;
        if (c.before) c.before(tm);
        const auto dir = tm.write(scratch(std::string("bad_") + c.name));
        if (c.damage) c.damage(tm, dir);
        const std::string msg = load_error(dir);
        EXPECT_NE(msg.find(c.file), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.fault), std::string::npos) << msg;
    }
    EXPECT_NE(load_error(scratch("bad_none") / "absent").find("model folder missing"), std::string::npos);
}

TEST(WhisperNetWeights, QuantizeRowsRoundsPerRowAndKeepsCompensation) {
    const std::vector<float> w = {1.f, -0.5f, 0.25f, 0.f, 0.f, 0.f, 2.f, 0.01f, -2.f};
    auto q = quantize_rows(w.data(), 3, 3);
    EXPECT_EQ(q.weight, (std::vector<std::int8_t>{127, -64, 32, 0, 0, 0, 127, 1, -127}));
    EXPECT_EQ(q.scale, (std::vector<float>{127.f, 1.f, 63.5f}));
    EXPECT_EQ(q.compensation, (std::vector<std::int32_t>{-128 * 95, 0, -128 * 1}));
    auto t = quantize_rows(w.data(), 3, 3, /*round_to_nearest=*/false);
    EXPECT_EQ(t.weight[1], -63);
    EXPECT_EQ(t.weight[2], 31);
    struct H {
        std::uint16_t bits;
        float value;
    };
    for (H h : {H{0x3c00, 1.f}, H{0xc000, -2.f}, H{0x7bff, 65504.f}, H{0x0001, 5.9604645e-8f},
                H{0x8000, -0.f}, H{0x3555, 0.33325195f}})
        EXPECT_FLOAT_EQ(half_to_float(h.bits), h.value) << std::hex << h.bits;
    EXPECT_TRUE(std::isinf(half_to_float(0x7c00)));
}

// Few rows (own kernel), some rows (oneDNN split by columns) and many rows (oneDNN threaded): the
// fast int8 product and the plain reference quantise identically, so they agree to float
// rounding (1e-4 relative to the output's scale); both stay within int8 error (3 %) of the float product.
TEST(WhisperNetKernels, Int8LinearFastMatchesReferenceAndFloat) {
    set_thread_budget(4);
    struct Shape {
        int rows, in, out;
        Activation act;
    };
    for (Shape s : {Shape{1, 64, 48, Activation::none}, Shape{5, 512, 1029, Activation::gelu},
                    Shape{5, 512, 17000, Activation::none}, Shape{20, 256, 700, Activation::gelu},
                    Shape{100, 96, 300, Activation::none}, Shape{3, 40, 4000, Activation::none},
                    Shape{300, 96, 600, Activation::gelu}}) {
        SCOPED_TRACE(std::to_string(s.rows) + "x" + std::to_string(s.in) + "x" + std::to_string(s.out));
        auto x = random_vec(std::size_t(s.rows) * s.in, 11);
        auto wf = random_vec(std::size_t(s.out) * s.in, 12, 0.05f);
        auto q = quantize_rows(wf.data(), s.out, s.in);
        q.bias = random_vec(s.out, 13, 0.1f);
        std::vector<float> fast(std::size_t(s.rows) * s.out), ref(fast.size());
        linear_int8(x.data(), s.rows, q, fast.data(), s.act, KernelBackend::fast);
        linear_int8(x.data(), s.rows, q, ref.data(), s.act, KernelBackend::reference);
        double err = 0, err_float = 0, norm = 0;
        for (int r = 0; r < s.rows; ++r)
            for (int j = 0; j < s.out; ++j) {
                double exact = q.bias[j];
                for (int k = 0; k < s.in; ++k)
                    exact += double(x[std::size_t(r) * s.in + k]) * wf[std::size_t(j) * s.in + k];
                if (s.act == Activation::gelu) exact = 0.5 * exact * (1 + std::erf(exact / std::sqrt(2.0)));
                const std::size_t i = std::size_t(r) * s.out + j;
                err = std::max(err, std::fabs(double(fast[i]) - ref[i]));
                err_float += (ref[i] - exact) * (ref[i] - exact);
                norm += exact * exact;
            }
        const double rms = std::sqrt(norm / fast.size());
        EXPECT_LT(err, 1e-4 * rms + 1e-6);
        EXPECT_LT(std::sqrt(err_float / norm), 0.03);
    }
    set_thread_budget(1);
}

// Inputs at the ends of their range (255 and 1 after the shift) against weights of one sign or of
// mixed signs: every pair of u8 x s8 products lies beyond 16 bits, where a pair sum kept in 16 bits
// saturates. Each path (few rows, column blocks, threaded rows) still gives the reference's numbers.
TEST(WhisperNetKernels, Int8LinearIsExactWherePairSumsExceed16Bits) {
    set_thread_budget(4);
    const int in = 256, out = 48;
    std::vector<float> wf(std::size_t(out) * in);
    for (int j = 0; j < out; ++j)
        for (int k = 0; k < in; ++k)
            wf[std::size_t(j) * in + k] = j % 3 == 0 ? 1.f : j % 3 == 1 ? -1.f : (k / 2 % 2 ? 1.f : -1.f);
    const auto q = quantize_rows(wf.data(), out, in);
    for (int rows : {3, 20, 100}) {
        SCOPED_TRACE(rows);
        std::vector<float> x(std::size_t(rows) * in);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = i % 7 == 3 ? -1.f : 1.f;
        std::vector<float> fast(std::size_t(rows) * out), ref(fast.size());
        linear_int8(x.data(), rows, q, fast.data(), Activation::none, KernelBackend::fast);
        linear_int8(x.data(), rows, q, ref.data(), Activation::none, KernelBackend::reference);
        for (std::size_t i = 0; i < fast.size(); ++i) ASSERT_EQ(fast[i], ref[i]) << i;
    }
    set_thread_budget(1);
}

// oneDNN's product counts as exact only where it may use VNNI (ctest also runs this file with
// ONEDNN_MAX_CPU_ISA=AVX2).
TEST(WhisperNetKernels, Int8GemmExactnessFollowsTheInstructionSetCap) {
    const char* cap = std::getenv("ONEDNN_MAX_CPU_ISA");
    const std::string c = cap ? cap : "";
    if (c == "SSE41" || c == "AVX" || c == "AVX2" || c == "AVX512_CORE") {
        EXPECT_FALSE(int8_gemm_exact()) << c;
    } else if (c.empty()) {
#if defined(__x86_64__) && defined(__GNUC__)
        const bool vnni = __builtin_cpu_supports("avx512vnni") || __builtin_cpu_supports("avxvnni");
        EXPECT_EQ(int8_gemm_exact(), vnni);
#endif
    }
}

// The tile pool runs every tile exactly once, whatever the thread count, for callers on several
// threads at once and for tiles that start tiled work of their own; a tile's exception reaches its
// caller, and the pool goes on working.
TEST(WhisperNetKernels, TilesRunOnceEachAndErrorsReachTheCaller) {
    struct Case {
        int tiles, threads;
    };
    for (Case c : {Case{1, 4}, Case{7, 1}, Case{7, 3}, Case{100, 4}, Case{3, 16}}) {
        std::vector<std::atomic<int>> hits(c.tiles);
        run_tiles(c.tiles, c.threads, [&](int t) { hits[t]++; });
        for (int t = 0; t < c.tiles; ++t)
            ASSERT_EQ(hits[t].load(), 1) << c.tiles << "/" << c.threads << " " << t;
    }

    std::vector<std::atomic<int>> inner(3 * 50 * 4);
    std::vector<std::thread> callers;
    for (int k = 0; k < 3; ++k)
        callers.emplace_back([&, k] {
            for (int round = 0; round < 20; ++round)
                run_tiles(50, 3,
                          [&](int t) { run_tiles(4, 4, [&](int u) { inner[(k * 50 + t) * 4 + u]++; }); });
        });
    for (auto& c : callers) c.join();
    for (const auto& n : inner) ASSERT_EQ(n.load(), 20);

    EXPECT_THROW(
        {
            try {
                run_tiles(20, 4, [](int t) {
                    if (t == 7) throw std::runtime_error("tile 7 failed");
                });
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "tile 7 failed");
                throw;
            }
        },
        std::runtime_error);
    std::atomic<int> after{0};
    run_tiles(20, 4, [&](int) { after++; });
    EXPECT_EQ(after.load(), 20);
}

// The few-rows integer kernel is exact: every instruction-set variant this CPU can run gives the
// plain loop's numbers, including a tail that is not a multiple of the vector width.
TEST(WhisperNetKernels, Int8RowVariantsAreExact) {
    struct Case {
        int rows, in;
    };
    for (Case c : {Case{5, 64}, Case{5, 100}, Case{8, 512}, Case{1, 100}, Case{7, 1000}}) {
        const int rows = c.rows, in = c.in, out = 37;
        std::mt19937 g(in);
        std::uniform_int_distribution<int> d(-127, 127);
        std::vector<std::int8_t> x(std::size_t(rows) * in), w(std::size_t(out) * in);
        for (auto& v : x) v = static_cast<std::int8_t>(d(g));
        for (auto& v : w) v = static_cast<std::int8_t>(d(g));
        x[0] = -127, w[0] = -127;
        std::vector<std::uint8_t> xu(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) xu[i] = static_cast<std::uint8_t>(x[i] + 128);
        std::vector<std::int32_t> comp(out);
        for (int j = 0; j < out; ++j) {
            std::int32_t sum = 0;
            for (int k = 0; k < in; ++k) sum += w[std::size_t(j) * in + k];
            comp[j] = -128 * sum;
        }
        std::vector<std::int32_t> plain(std::size_t(rows) * out), fast(plain.size());
        int8_rows_product(x.data(), xu.data(), rows, in, w.data(), comp.data(), 0, out, plain.data(), out,
                          Int8RowsIsa::plain);
        for (auto isa : {Int8RowsIsa::avx2, Int8RowsIsa::avx512_vnni}) {
            std::fill(fast.begin(), fast.end(), 0);
            int8_rows_product(x.data(), xu.data(), rows, in, w.data(), comp.data(), 3, out, fast.data(), out,
                              isa);
            for (int r = 0; r < rows; ++r)
                for (int j = 3; j < out; ++j)
                    ASSERT_EQ(fast[std::size_t(r) * out + j], plain[std::size_t(r) * out + j])
                        << rows << "x" << in << " " << int(isa);
            EXPECT_EQ(fast[0], 0);  // outside [j0, j1) nothing is written
        }
    }
}

TEST(WhisperNetKernels, AttentionFastMatchesReferenceWithAndWithoutCausalMask) {
    set_thread_budget(3);
    struct Shape {
        int batch, nq, nk, heads, dh, causal;
    };
    for (Shape s : {Shape{1, 150, 150, 2, 16, -1}, Shape{3, 1, 9, 4, 8, 8}, Shape{2, 5, 12, 2, 8, 7},
                    Shape{1, 70, 70, 1, 32, 0}}) {
        SCOPED_TRACE(std::to_string(s.nq) + "x" + std::to_string(s.nk));
        const int width = s.heads * s.dh;
        auto q = random_vec(std::size_t(s.batch) * s.nq * width, 21);
        std::vector<std::vector<float>> k, v;
        std::vector<const float*> kp, vp;
        for (int b = 0; b < s.batch; ++b) {
            k.push_back(random_vec(std::size_t(s.nk) * width, 30 + b));
            v.push_back(random_vec(std::size_t(s.nk) * width, 40 + b));
        }
        for (int b = 0; b < s.batch; ++b) kp.push_back(k[b].data()), vp.push_back(v[b].data());
        std::vector<float> fast(q.size()), ref(q.size());
        AttentionArgs a;
        a.q = q.data(), a.ldq = width, a.k = kp.data(), a.v = vp.data(), a.ldkv = width, a.ldo = width;
        a.batch = s.batch, a.nq = s.nq, a.nk = s.nk, a.heads = s.heads, a.dh = s.dh, a.causal_base = s.causal;
        a.out = fast.data();
        multi_head_attention(a);
        a.out = ref.data();
        multi_head_attention_reference(a);
        for (std::size_t i = 0; i < q.size(); ++i) ASSERT_NEAR(fast[i], ref[i], 1e-4) << i;
        // Keys stored in blocks of 16 (nk not a multiple of 16 in most cases) give the same result,
        // on the fast and on the reference path.
        std::vector<std::vector<float>> kb(s.batch, std::vector<float>(key_block_layout_size(s.nk, width)));
        std::vector<const float*> kbp;
        for (int b = 0; b < s.batch; ++b) {
            to_key_blocks(k[b].data(), width, s.nk, width, kb[b].data());
            kbp.push_back(kb[b].data());
        }
        AttentionArgs t = a;
        std::vector<float> blocked(q.size()), blocked_ref(q.size());
        t.k = kbp.data(), t.k_blocked = true, t.out = blocked.data();
        multi_head_attention(t);
        t.out = blocked_ref.data();
        multi_head_attention_reference(t);
        for (std::size_t i = 0; i < q.size(); ++i) {
            ASSERT_NEAR(blocked[i], ref[i], 1e-4) << i;
            ASSERT_NEAR(blocked_ref[i], ref[i], 1e-4) << i;
        }
        if (s.causal == 0) {  // the first query sees only the first key: its output is that key's value
            for (int c = 0; c < s.dh; ++c) EXPECT_NEAR(fast[c], v[0][c], 1e-5);
        }
    }
    set_thread_budget(1);
}

// A decoder step's cross-attention (a few rows, every head over the same keys and values) has the
// bits of oneDNN's two products per head, for key counts on and off its 384-key summing blocks and
// for every row count the one-pass kernel takes (on CPUs where it does not run, the products run),
// with keys and values in rows of all heads and stored head by head.
TEST(WhisperNetKernels, FewRowAttentionHasTheBitsOfTheProductsPerHead) {
    set_thread_budget(3);
    const int heads = 3, dh = 64, width = heads * dh;
    bool one_pass = false;
    for (int nk : {1500, 1151, 769, 768, 385, 100, 17}) {
        const auto k = random_vec(std::size_t(nk) * width, 50 + nk),
                   v = random_vec(std::size_t(nk) * width, 60 + nk);
        std::vector<float> k_heads(k.size()), v_heads(v.size());
        for (int h = 0; h < heads; ++h)
            for (int j = 0; j < nk; ++j)
                for (int c = 0; c < dh; ++c) {
                    k_heads[(std::size_t(h) * nk + j) * dh + c] = k[std::size_t(j) * width + h * dh + c];
                    v_heads[(std::size_t(h) * nk + j) * dh + c] = v[std::size_t(j) * width + h * dh + c];
                }
        const float *kp = k.data(), *vp = v.data(), *kh = k_heads.data(), *vh = v_heads.data();
        for (int nq : {1, 2, 3, 5, 7, 8}) {
            SCOPED_TRACE(std::to_string(nq) + " rows over " + std::to_string(nk) + " keys");
            const auto q = random_vec(std::size_t(nq) * width, 70 + nq);
            AttentionArgs a;
            a.q = q.data(), a.ldq = width, a.k = &kp, a.v = &vp, a.ldkv = width, a.ldo = width;
            a.nq = nq, a.nk = nk, a.heads = heads, a.dh = dh;
            std::vector<float> out(q.size()), products(q.size()), s(std::size_t(nq) * nk);
            a.out = out.data();
            multi_head_attention(a);
            one_pass = one_pass || few_rows_match_onednn(a, nq);
            for (int h = 0; h < heads; ++h) {
                sgemm(true, nq, nk, dh, 0.125f, q.data() + h * dh, width, k.data() + h * dh, width, 0.f,
                      s.data(), nk);
                for (int i = 0; i < nq; ++i) softmax_inplace(s.data() + std::size_t(i) * nk, nk);
                sgemm(false, nq, dh, nk, 1.f, s.data(), nk, v.data() + h * dh, width, 0.f,
                      products.data() + h * dh, width);
            }
            for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], products[i]) << i;
            // The same keys and values stored head by head give the same bits.
            AttentionArgs by_head = a;
            by_head.k = &kh, by_head.v = &vh, by_head.kv_by_head = true, by_head.ldkv = dh;
            by_head.out = out.data();
            multi_head_attention(by_head);
            for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], products[i]) << "by head " << i;
        }
    }
    if (!one_pass)
        std::cout << "the one-pass kernel does not run on this CPU: only the products were compared\n";
    set_thread_budget(1);
}

// The convolution primitive (its own memory formats, padding, stride) against plain sums, for both
// of the encoder's shapes in small and for channel counts that are not a multiple of the vector width.
TEST(WhisperNetKernels, ConvolutionFastMatchesPlainSums) {
    set_thread_budget(3);
    struct Shape {
        int c_in, t_in, c_out, stride;
    };
    for (Shape s : {Shape{80, 60, 64, 1}, Shape{64, 60, 64, 2}, Shape{13, 7, 19, 2}, Shape{5, 1, 3, 1},
                    Shape{80, 150, 64, 1}, Shape{24, 301, 32, 2}}) {
        SCOPED_TRACE(std::to_string(s.c_in) + "x" + std::to_string(s.t_in) + " stride " +
                     std::to_string(s.stride));
        const int t_out = (s.t_in - 1) / s.stride + 1;
        auto x = random_vec(std::size_t(s.t_in) * s.c_in, 51);
        auto w = random_vec(std::size_t(s.c_out) * s.c_in * 3, 52, 0.1f);
        auto b = random_vec(s.c_out, 53);
        std::vector<float> fast(std::size_t(t_out) * s.c_out), ref(fast.size());
        conv1d_k3(x.data(), s.c_in, s.t_in, w.data(), b.data(), s.c_out, s.stride, fast.data(),
                  KernelBackend::fast);
        conv1d_k3(x.data(), s.c_in, s.t_in, w.data(), b.data(), s.c_out, s.stride, ref.data(),
                  KernelBackend::reference);
        for (std::size_t i = 0; i < fast.size(); ++i) ASSERT_NEAR(fast[i], ref[i], 1e-4) << i;
    }
    set_thread_budget(1);
}

// Layer norm and softmax sum in vector lanes with remainders handled apart: every width, with and
// without a remainder of 4 or more past the lanes, against double-precision sums.
TEST(WhisperNetKernels, LayerNormAndSoftmaxOverEveryKindOfWidth) {
    for (int d : {1, 3, 7, 8, 12, 13, 16, 20, 512, 515}) {
        SCOPED_TRACE(d);
        auto x = random_vec(d, 60 + d, 3.f);
        for (float& v : x) v += 0.5f;
        auto g = random_vec(d, 61), be = random_vec(d, 62);
        std::vector<float> y(d);
        layer_norm(x.data(), 1, d, g.data(), be.data(), y.data());
        double mean = 0, var = 0;
        for (float v : x) mean += v;
        mean /= d;
        for (float v : x) var += (v - mean) * (v - mean);
        var /= d;
        for (int i = 0; i < d; ++i)
            ASSERT_NEAR(y[i], (x[i] - mean) / std::sqrt(var + kLayerNormEpsilon) * g[i] + be[i], 2e-4) << i;
        auto p = random_vec(d, 63, 4.f);
        std::vector<double> e(d);
        double sum = 0, mx = *std::max_element(p.begin(), p.end());
        for (int i = 0; i < d; ++i) sum += e[i] = std::exp(p[i] - mx);
        softmax_inplace(p.data(), d);
        for (int i = 0; i < d; ++i) ASSERT_NEAR(p[i], e[i] / sum, 1e-6) << i;
        // Row maxima with the extreme in the last place (past the vector loop for most widths).
        auto r = random_vec(d, 64);
        r[d - 1] = 9.f;
        EXPECT_EQ(row_max(r.data(), d), 9.f);
        r[d - 1] = -9.f;
        EXPECT_EQ(row_abs_max(r.data(), d), 9.f);
        EXPECT_EQ(row_max(r.data(), d), d == 1 ? -9.f : *std::max_element(r.begin(), r.end() - 1));
    }
}

TEST(WhisperNetFeatures, FrameCountsAndReferenceValues) {
    PreprocessorConfig pre;
    for (auto [n, frames] :
         std::vector<std::pair<std::size_t, int>>{{0, 1}, {1, 1}, {159, 1}, {160, 2}, {16000, 101}}) {
        std::vector<float> x(n, 0.f);
        auto f = log_mel_spectrogram(x.data(), n, pre);
        EXPECT_EQ(f.n_frames, frames) << n;
        EXPECT_EQ(f.n_mels, 80);
        for (float v : f.data) ASSERT_TRUE(std::isfinite(v));
    }
    // Reference front end on 0.25 s of a tone plus a chirp: values and mean.
    std::vector<float> sig(4000);
    for (std::size_t i = 0; i < sig.size(); ++i) {
        const double t = double(i) / 16000;
        sig[i] = float(0.5 * std::sin(2 * M_PI * 440 * t) +
                       0.25 * std::sin(2 * M_PI * 3000 * t * (double(i) / 4000)));
    }
    auto f = log_mel_spectrogram(sig.data(), sig.size(), pre);
    ASSERT_EQ(f.n_frames, 26);
    struct P {
        int mel, frame;
        float value;
    };
    for (P p : {P{0, 0, 1.215515f}, P{5, 3, -0.157325f}, P{10, 12, 1.348738f}, P{20, 25, 0.658817f},
                P{40, 7, 1.146725f}, P{79, 20, -0.516707f}, P{60, 25, -0.015198f}, P{30, 13, -0.516707f}})
        EXPECT_NEAR(f.data[std::size_t(p.mel) * f.n_frames + p.frame], p.value, 2e-4)
            << p.mel << "," << p.frame;
    double mean = 0;
    for (float v : f.data) mean += v;
    EXPECT_NEAR(mean / f.data.size(), -0.17353060841560364, 1e-4);
    // The model's window: the frames it asks for, zeros after.
    auto w = feature_window(f, 20, 10, 8);
    EXPECT_EQ(w.size(), 80u * 8);
    EXPECT_FLOAT_EQ(w[0], f.data[20]);
    EXPECT_FLOAT_EQ(w[5], f.data[25]);
    EXPECT_FLOAT_EQ(w[6], 0.f);
}

// Long audio is turned into features one window at a time, with exactly the values of the whole
// computation: the floor follows the loudest frame even when it lies in a later window.
TEST(WhisperNetFeatures, WindowsOfLongAudioEqualTheWholeComputation) {
    PreprocessorConfig pre;
    for (std::size_t n : {std::size_t{16000 * 70 + 77}, std::size_t{16000 * 12}}) {
        std::vector<float> sig(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = double(i) / 16000;
            const double level = t > 65 ? 0.9 : 0.01 + 0.002 * std::fmod(t, 7.0);  // loud only at the end
            sig[i] = float(level * std::sin(2 * M_PI * (300 + 40 * std::fmod(t, 11.0)) * t));
        }
        const Features whole = log_mel_spectrogram(sig.data(), n, pre);
        const FeatureWindows windows(sig.data(), n, pre);
        ASSERT_EQ(windows.n_frames(), whole.n_frames);
        struct Ask {
            int start, count;
        };
        for (Ask a : {Ask{0, 3000}, Ask{1234, 500}, Ask{2999, 3000}, Ask{3000, 3000}, Ask{6000, 3000},
                      Ask{whole.n_frames - 1, 3000}, Ask{whole.n_frames + 10, 3000}, Ask{-5, 20}}) {
            EXPECT_EQ(windows.window(a.start, a.count, 3000), feature_window(whole, a.start, a.count, 3000))
                << n << " from " << a.start;
        }
    }
}

// Forward passes on the tiny model: the fast kernels agree with the reference ones end to end, the
// cache gives the same logits fed token by token as in one pass, and reorder() moves the caches.
TEST(WhisperNetDecoder, CacheReorderAndBackendsAgreeOnTinyModel) {
    TinyModel tm;
    auto m = WhisperModel::load(tm.write(scratch("tiny_dec")));
    auto mel = random_vec(std::size_t(TinyModel::MELS) * 2 * TinyModel::CTX, 5);
    auto enc = encode(*m, mel.data(), 2);
    ASSERT_EQ(enc.frames, TinyModel::CTX);
    set_kernel_backend(KernelBackend::reference);
    auto enc_ref = encode(*m, mel.data(), 1);
    set_kernel_backend(KernelBackend::fast);
    for (std::size_t i = 0; i < enc.data.size(); ++i) ASSERT_NEAR(enc.data[i], enc_ref.data[i], 1e-3);

    const int V = TinyModel::V;
    std::vector<float> all, step, tmp;
    DecoderState one(m, enc, 1, 1);
    one.forward({{1, 4, 6}}, all, /*all_positions=*/true);
    ASSERT_EQ(all.size(), std::size_t(3 * V));
    DecoderState inc(m, enc, 1, 1);
    for (int i = 0; i < 3; ++i) {
        inc.forward({{std::vector<int>{1, 4, 6}[i]}}, step);
        for (int v = 0; v < V; ++v) ASSERT_NEAR(step[v], all[std::size_t(i) * V + v], 1e-4);
    }
    EXPECT_EQ(inc.position(), 3);

    // Two sequences, then reorder to {1, 1, 0}: each new row continues its source sequence.
    DecoderState beams(m, enc, 1, 1);
    beams.forward({{1}}, tmp);
    beams.reorder({0, 0});
    beams.forward({{4}, {9}}, tmp);
    beams.reorder({1, 1, 0});
    EXPECT_EQ(beams.batch(), 3);
    beams.forward({{6}, {2}, {6}}, step);
    DecoderState a(m, enc, 1, 1), b(m, enc, 1, 1);
    std::vector<float> la, lb;
    a.forward({{1, 9, 6}}, la);
    b.forward({{1, 4, 6}}, lb);
    for (int v = 0; v < V; ++v) {
        EXPECT_NEAR(step[v], la[v], 1e-4);
        EXPECT_NEAR(step[2 * V + v], lb[v], 1e-4);
    }
    // Dropping sequences 0 and 1: the copy of sequence 2 reuses a dropped buffer.
    beams.reorder({2, 2});
    beams.forward({{3}, {3}}, step);
    DecoderState c(m, enc, 1, 1);
    std::vector<float> lc;
    c.forward({{1, 4, 6, 3}}, lc);
    for (int v = 0; v < V; ++v) {
        EXPECT_NEAR(step[v], lc[v], 1e-4);
        EXPECT_NEAR(step[V + v], lc[v], 1e-4);
    }
    EXPECT_THROW(beams.reorder({3}), std::out_of_range);
    EXPECT_THROW(beams.forward({{1}, {2}, {3}}, step), std::invalid_argument);         // wrong batch
    EXPECT_THROW(beams.forward({{1}, {V}}, step), std::invalid_argument);              // id out of range
    EXPECT_THROW(beams.forward({{1, 2, 3}, {1, 2, 3}}, step), std::invalid_argument);  // past 6 positions
}
