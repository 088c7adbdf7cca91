#include "whisper/encoder.h"

#include <stdexcept>
#include <string>

#include "platform/memory.h"
#include "whisper/kernels/attention.h"
#include "whisper/kernels/linear_int8.h"
#include "whisper/kernels/ops.h"
#include "whisper/thread_budget.h"

namespace talmirone::whisper {

namespace {

void add_inplace(float* x, const float* y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) x[i] += y[i];
}

}  // namespace

EncoderOutput encode(const WhisperModel& model, const float* mel_window, int threads, int input_frames) {
    const ModelDims& d = model.dims();
    const EncoderWeights& w = model.encoder();
    if (!mel_window) throw std::invalid_argument("encode: no features");
    if (input_frames == 0) input_frames = 2 * d.n_audio_ctx;
    if (input_frames < 2 || input_frames % 2 != 0 || input_frames > 2 * d.n_audio_ctx)
        throw std::invalid_argument("encode: " + std::to_string(input_frames) +
                                    " input frames; an even count from 2 to " +
                                    std::to_string(2 * d.n_audio_ctx) + " is needed");
    const int previous = requested_thread_budget();
    set_thread_budget(threads);
    struct Restore {
        int t;
        ~Restore() { set_thread_budget(t); }
    } restore{previous};

    const int D = d.n_audio_state, T_in = input_frames, T = T_in / 2, M = d.n_mels;
    const std::size_t TD = static_cast<std::size_t>(T) * D;
    // Convolutions run time-major: the features [mels, frames] are turned to [frames, mels] first.
    std::vector<float> mel_t(static_cast<std::size_t>(T_in) * M);
    for (int m = 0; m < M; ++m)
        for (int t = 0; t < T_in; ++t)
            mel_t[static_cast<std::size_t>(t) * M + m] = mel_window[static_cast<std::size_t>(m) * T_in + t];
    std::vector<float> c1(static_cast<std::size_t>(T_in) * D);
    conv1d_k3_gelu(mel_t.data(), M, T_in, w.conv1_w.data(), w.conv1_b.data(), D, 1, c1.data());
    std::vector<float>().swap(mel_t);
    EncoderOutput out;
    out.frames = T;
    out.width = D;
    out.data.resize(TD);
    float* x = out.data.data();
    conv1d_k3_gelu(c1.data(), D, T_in, w.conv2_w.data(), w.conv2_b.data(), D, 2, x);
    std::vector<float>().swap(c1);
    add_inplace(x, w.positions.data(), TD);  // the first T rows of the [n_audio_ctx x D] table

    {
        std::vector<float> h(TD), qkv(3 * TD), att(TD), proj(TD), ffn(4 * TD);
        const float* kv_ptr[1];
        const float* v_ptr[1];
        for (const EncoderLayerWeights& l : w.layers) {
            layer_norm(x, T, D, l.self_attn.norm.gamma.data(), l.self_attn.norm.beta.data(), h.data());
            linear_int8(h.data(), T, l.self_attn.in_proj, qkv.data());
            kv_ptr[0] = qkv.data() + D;
            v_ptr[0] = qkv.data() + 2 * D;
            AttentionArgs a;
            a.q = qkv.data();
            a.ldq = 3 * D;
            a.k = kv_ptr;
            a.v = v_ptr;
            a.ldkv = 3 * D;
            a.out = att.data();
            a.ldo = D;
            a.nq = T;
            a.nk = T;
            a.heads = d.n_audio_head;
            a.dh = D / d.n_audio_head;
            multi_head_attention(a);
            linear_int8(att.data(), T, l.self_attn.out, proj.data());
            add_inplace(x, proj.data(), TD);
            layer_norm(x, T, D, l.ffn.norm.gamma.data(), l.ffn.norm.beta.data(), h.data());
            linear_int8(h.data(), T, l.ffn.fc1, ffn.data(), Activation::gelu);
            linear_int8(ffn.data(), T, l.ffn.fc2, proj.data());
            add_inplace(x, proj.data(), TD);
        }
    }
    layer_norm(x, T, D, w.final_norm.gamma.data(), w.final_norm.beta.data(), x);
    // The pass's working memory (about a tenth of the weights) goes back to the system before the
    // decoder allocates the cross-attention keys and values, so the two never add up.
    release_kernel_buffers();
    platform::return_free_memory();
    return out;
}

}  // namespace talmirone::whisper
