#include "whisper/decoder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "whisper/kernels/attention.h"
#include "whisper/kernels/linear_int8.h"
#include "whisper/kernels/ops.h"
#include "whisper/thread_budget.h"

namespace talmirone::whisper {

struct DecoderState::Impl {
    std::shared_ptr<const WhisperModel> model;
    int batch = 0;
    int threads = 1;
    int position = 0;
    int enc_frames = 0;
    // Cross-attention per layer: keys and values [enc_frames, D] each, stored head by head
    // ([heads][enc_frames][D / heads]), the order in which every step reads them.
    std::vector<std::vector<float>> cross_k, cross_v;
    // Self-attention cache: [layer][sequence] -> rows of D floats, one per fed position.
    std::vector<std::vector<std::vector<float>>> self_k, self_v;
    // Working buffers, reused across steps.
    std::vector<float> x, h, qkv, q, att, proj, ffn, logits_in;
};

namespace {

struct BudgetScope {
    int previous;
    explicit BudgetScope(int t) : previous(requested_thread_budget()) { set_thread_budget(t); }
    ~BudgetScope() { set_thread_budget(previous); }
};

void add_inplace(float* x, const float* y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) x[i] += y[i];
}

}  // namespace

DecoderState::DecoderState(std::shared_ptr<const WhisperModel> model, const EncoderOutput& enc, int batch,
                           int threads)
    : impl_(std::make_unique<Impl>()) {
    if (!model) throw std::invalid_argument("DecoderState: no model");
    const ModelDims& d = model->dims();
    if (batch < 1) throw std::invalid_argument("DecoderState: batch must be at least 1");
    if (enc.width != d.n_text_state || enc.frames <= 0 ||
        enc.data.size() != static_cast<std::size_t>(enc.frames) * enc.width)
        throw std::invalid_argument("DecoderState: encoder output does not fit the model");
    Impl& s = *impl_;
    s.model = std::move(model);
    s.batch = batch;
    s.threads = std::max(1, threads);
    s.enc_frames = enc.frames;
    BudgetScope scope(s.threads);
    const auto& layers = s.model->decoder().layers;
    const int D = d.n_text_state, T = enc.frames;
    s.cross_k.resize(layers.size());
    s.cross_v.resize(layers.size());
    const int H = d.n_text_head, dh = D / H;
    std::vector<float> kv(static_cast<std::size_t>(T) * 2 * D);
    for (std::size_t l = 0; l < layers.size(); ++l) {
        linear_int8(enc.data.data(), T, layers[l].cross_attn.kv, kv.data());
        auto& k = s.cross_k[l];
        auto& v = s.cross_v[l];
        k.resize(static_cast<std::size_t>(T) * D);
        v.resize(static_cast<std::size_t>(T) * D);
        for (int h = 0; h < H; ++h)
            for (int t = 0; t < T; ++t) {
                const float* row =
                    kv.data() + static_cast<std::size_t>(t) * 2 * D + static_cast<std::size_t>(h) * dh;
                const std::size_t at = (static_cast<std::size_t>(h) * T + t) * dh;
                std::copy_n(row, dh, k.data() + at);
                std::copy_n(row + D, dh, v.data() + at);
            }
    }
    s.self_k.assign(layers.size(), std::vector<std::vector<float>>(batch));
    s.self_v.assign(layers.size(), std::vector<std::vector<float>>(batch));
}

DecoderState::~DecoderState() = default;
DecoderState::DecoderState(DecoderState&&) noexcept = default;
DecoderState& DecoderState::operator=(DecoderState&&) noexcept = default;

int DecoderState::batch() const { return impl_->batch; }
int DecoderState::position() const { return impl_->position; }
const WhisperModel& DecoderState::model() const { return *impl_->model; }

void DecoderState::forward(const std::vector<std::vector<int>>& new_tokens, std::vector<float>& logits_out,
                           bool all_positions) {
    Impl& s = *impl_;
    const WhisperModel& m = *s.model;
    const ModelDims& d = m.dims();
    const DecoderWeights& w = m.decoder();
    if (static_cast<int>(new_tokens.size()) != s.batch)
        throw std::invalid_argument("DecoderState::forward: " + std::to_string(new_tokens.size()) +
                                    " sequences given, batch is " + std::to_string(s.batch));
    const int n = static_cast<int>(new_tokens[0].size());
    if (n < 1) throw std::invalid_argument("DecoderState::forward: no tokens");
    for (const auto& seq : new_tokens) {
        if (static_cast<int>(seq.size()) != n)
            throw std::invalid_argument("DecoderState::forward: token counts differ");
        for (int t : seq)
            if (t < 0 || t >= d.n_vocab)
                throw std::invalid_argument("DecoderState::forward: token id " + std::to_string(t) +
                                            " out of range");
    }
    if (s.position + n > d.n_text_ctx)
        throw std::invalid_argument("DecoderState::forward: more than " + std::to_string(d.n_text_ctx) +
                                    " positions");
    BudgetScope scope(s.threads);

    const int D = d.n_text_state, B = s.batch, rows = B * n, H = d.n_text_head, dh = D / H;
    const std::size_t RD = static_cast<std::size_t>(rows) * D;
    s.x.resize(RD);
    s.h.resize(RD);
    s.qkv.resize(3 * RD);
    s.q.resize(RD);
    s.att.resize(RD);
    s.proj.resize(RD);
    s.ffn.resize(4 * RD);
    // Token embedding (int8 row / its scale) plus the learned position.
    for (int b = 0; b < B; ++b)
        for (int i = 0; i < n; ++i) {
            const int tok = new_tokens[b][i];
            const float inv = 1.f / w.embedding.scale[tok];
            const std::int8_t* e = w.embedding.weight.data() + static_cast<std::size_t>(tok) * D;
            const float* p = w.positions.data() + static_cast<std::size_t>(s.position + i) * D;
            float* xr = s.x.data() + (static_cast<std::size_t>(b) * n + i) * D;
            for (int k = 0; k < D; ++k) xr[k] = static_cast<float>(e[k]) * inv + p[k];
        }

    const int total = s.position + n;
    std::vector<const float*> kp(B), vp(B);
    for (std::size_t l = 0; l < w.layers.size(); ++l) {
        const DecoderLayerWeights& lw = w.layers[l];
        // Self-attention: new keys/values go into each sequence's cache, queries see the causal past.
        layer_norm(s.x.data(), rows, D, lw.self_attn.norm.gamma.data(), lw.self_attn.norm.beta.data(),
                   s.h.data());
        linear_int8(s.h.data(), rows, lw.self_attn.in_proj, s.qkv.data());
        for (int b = 0; b < B; ++b) {
            auto& ck = s.self_k[l][b];
            auto& cv = s.self_v[l][b];
            ck.resize(static_cast<std::size_t>(total) * D);
            cv.resize(static_cast<std::size_t>(total) * D);
            for (int i = 0; i < n; ++i) {
                const float* src = s.qkv.data() + (static_cast<std::size_t>(b) * n + i) * 3 * D;
                std::copy_n(src + D, D, ck.data() + static_cast<std::size_t>(s.position + i) * D);
                std::copy_n(src + 2 * D, D, cv.data() + static_cast<std::size_t>(s.position + i) * D);
            }
            kp[b] = ck.data();
            vp[b] = cv.data();
        }
        AttentionArgs a;
        a.q = s.qkv.data();
        a.ldq = 3 * D;
        a.k = kp.data();
        a.v = vp.data();
        a.ldkv = D;
        a.out = s.att.data();
        a.ldo = D;
        a.batch = B;
        a.nq = n;
        a.nk = total;
        a.heads = H;
        a.dh = dh;
        a.causal_base = s.position;
        multi_head_attention(a);
        linear_int8(s.att.data(), rows, lw.self_attn.out, s.proj.data());
        add_inplace(s.x.data(), s.proj.data(), RD);

        // Cross-attention over the window: all sequences share its keys and values.
        layer_norm(s.x.data(), rows, D, lw.cross_attn.norm.gamma.data(), lw.cross_attn.norm.beta.data(),
                   s.h.data());
        linear_int8(s.h.data(), rows, lw.cross_attn.in_proj, s.q.data());
        // All rows attend to the same keys and values: one product per head over every row at once,
        // the shape the reference runtime uses (its sums depend on it).
        const float* ck = s.cross_k[l].data();
        const float* cv = s.cross_v[l].data();
        AttentionArgs c;
        c.q = s.q.data();
        c.ldq = D;
        c.k = &ck;
        c.v = &cv;
        c.kv_by_head = true;
        c.ldkv = dh;
        c.out = s.att.data();
        c.ldo = D;
        c.batch = 1;
        c.nq = rows;
        c.nk = s.enc_frames;
        c.heads = H;
        c.dh = dh;
        multi_head_attention(c);
        linear_int8(s.att.data(), rows, lw.cross_attn.out, s.proj.data());
        add_inplace(s.x.data(), s.proj.data(), RD);

        layer_norm(s.x.data(), rows, D, lw.ffn.norm.gamma.data(), lw.ffn.norm.beta.data(), s.h.data());
        linear_int8(s.h.data(), rows, lw.ffn.fc1, s.ffn.data(), Activation::gelu);
        linear_int8(s.ffn.data(), rows, lw.ffn.fc2, s.proj.data());
        add_inplace(s.x.data(), s.proj.data(), RD);
    }
    s.position = total;

    // Output: final norm and the (tied) projection, for the last position or all of them.
    const int out_rows = all_positions ? rows : B;
    s.logits_in.resize(static_cast<std::size_t>(out_rows) * D);
    for (int r = 0; r < out_rows; ++r) {
        const int src = all_positions ? r : r * n + (n - 1);
        std::copy_n(s.x.data() + static_cast<std::size_t>(src) * D, D,
                    s.logits_in.data() + static_cast<std::size_t>(r) * D);
    }
    layer_norm(s.logits_in.data(), out_rows, D, w.final_norm.gamma.data(), w.final_norm.beta.data(),
               s.logits_in.data());
    const QuantizedLinear& out = w.projection.out > 0 ? w.projection : w.embedding;
    logits_out.resize(static_cast<std::size_t>(out_rows) * d.n_vocab);
    linear_int8(s.logits_in.data(), out_rows, out, logits_out.data());
}

void DecoderState::reorder(const std::vector<int>& src) {
    Impl& s = *impl_;
    if (src.empty()) throw std::out_of_range("DecoderState::reorder: empty batch");
    for (int i : src)
        if (i < 0 || i >= s.batch)
            throw std::out_of_range("DecoderState::reorder: index " + std::to_string(i) + " out of range");
    // The last user of an old sequence takes its cache by move; earlier users copy it, into the
    // buffers of sequences that were dropped where there are any (no new allocation, no page faults).
    std::vector<int> last(s.batch, -1);
    for (std::size_t i = 0; i < src.size(); ++i) last[src[i]] = static_cast<int>(i);
    auto remap = [&](std::vector<std::vector<float>>& caches) {
        std::vector<std::vector<float>> next(src.size());
        std::vector<std::vector<float>*> spare;
        for (int b = 0; b < s.batch; ++b)
            if (last[b] < 0) spare.push_back(&caches[b]);
        for (std::size_t i = 0; i < src.size(); ++i) {
            if (last[src[i]] == static_cast<int>(i)) continue;
            const auto& from = caches[src[i]];
            if (!spare.empty()) {
                next[i] = std::move(*spare.back());
                spare.pop_back();
            } else {
                next[i].reserve(from.capacity());
            }
            next[i].assign(from.begin(), from.end());
        }
        for (std::size_t i = 0; i < src.size(); ++i)
            if (last[src[i]] == static_cast<int>(i)) next[i] = std::move(caches[src[i]]);
        caches = std::move(next);
    };
    for (auto& layer : s.self_k) remap(layer);
    for (auto& layer : s.self_v) remap(layer);
    s.batch = static_cast<int>(src.size());
}

}  // namespace talmirone::whisper
