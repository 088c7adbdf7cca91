#include "vad/silero_network.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace talmirone::vad {
namespace {

// AVX-512 and AVX2 versions of the dot product beside the baseline, chosen at load time by the CPU
// (ifunc, so ELF targets only, and not under ThreadSanitizer, which cannot run ifunc resolvers); the
// program itself is built for the baseline x86-64.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) && \
    !defined(__SANITIZE_THREAD__)
#define TALMIRONE_VAD_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define TALMIRONE_VAD_CLONES
#endif

// Sixteen partial sums, which the compiler keeps in vector registers.
TALMIRONE_VAD_CLONES float dot(const float* a, const float* b, int n) {
    float acc[16] = {};
    int i = 0;
    for (; i + 16 <= n; i += 16)
        for (int j = 0; j < 16; ++j) acc[j] += a[i + j] * b[i + j];
    float sum = 0.0f;
    for (float v : acc) sum += v;
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// The padded signal's frames against the Fourier basis: magnitude [bins][frames].
void magnitudes(const SileroBranch& b, const float* signal, int frames, float* out) {
    const int bins = b.filter / 2 + 1;
    for (int k = 0; k < bins; ++k) {
        const float* re_row = b.basis.data() + static_cast<std::size_t>(k) * b.filter;
        const float* im_row = b.basis.data() + static_cast<std::size_t>(k + bins) * b.filter;
        for (int t = 0; t < frames; ++t) {
            const float* frame = signal + t * b.hop;
            const float re = dot(re_row, frame, b.filter), im = dot(im_row, frame, b.filter);
            out[k * frames + t] = std::sqrt(re * re + im * im);
        }
    }
}

// Convolution with kernel 3 and padding 1, then ReLU: in [in][t_in] -> out [out][t_out]. The
// input is first laid out per output step (`columns`: [t_out][in * 3], zeros outside the signal),
// so that each output is one dot product with a weight row.
int conv_relu(const ConvLayer& c, const float* in, int t_in, std::vector<float>& columns, float* out) {
    const int t_out = (t_in + 2 - 3) / c.stride + 1;
    const int k = c.in_channels * 3;
    columns.assign(static_cast<std::size_t>(t_out) * k, 0.0f);
    for (int t = 0; t < t_out; ++t)
        for (int ch = 0; ch < c.in_channels; ++ch)
            for (int j = 0; j < 3; ++j) {
                const int at = t * c.stride + j - 1;
                if (at >= 0 && at < t_in)
                    columns[static_cast<std::size_t>(t) * k + ch * 3 + j] = in[ch * t_in + at];
            }
    for (int o = 0; o < c.out_channels; ++o)
        for (int t = 0; t < t_out; ++t) {
            const float v = c.bias[o] + dot(c.weight.data() + static_cast<std::size_t>(o) * k,
                                            columns.data() + static_cast<std::size_t>(t) * k, k);
            out[o * t_out + t] = std::max(v, 0.0f);
        }
    return t_out;
}

}  // namespace

SileroNetwork::SileroNetwork(std::shared_ptr<const SileroWeights> weights) : weights_(std::move(weights)) {
    reset();
}

void SileroNetwork::reset() {
    last_rate_ = 0;
    context_.clear();
    h_.assign(kLstmUnits, 0.0f);
    c_.assign(kLstmUnits, 0.0f);
}

float SileroNetwork::run(std::span<const float> window, int sample_rate) {
    if (sample_rate != 16000 && sample_rate != 8000)
        throw std::invalid_argument("Silero VAD: Abtastrate " + std::to_string(sample_rate) +
                                    " wird nicht unterstützt (8000 oder 16000)");
    const SileroBranch& b = sample_rate == 16000 ? weights_->wide : weights_->narrow;
    if (window.size() != static_cast<std::size_t>(b.window))
        throw std::invalid_argument("Silero VAD: " + std::to_string(window.size()) + " Werte statt " +
                                    std::to_string(b.window) + " bei " + std::to_string(sample_rate) + " Hz");
    if (last_rate_ != 0 && last_rate_ != sample_rate) reset();
    last_rate_ = sample_rate;

    // The kept samples (zeros at first), the window, then a reflection of the end of the two.
    const int n = b.context + b.window;
    const int pad = b.context;
    signal_.assign(static_cast<std::size_t>(n + pad), 0.0f);
    if (!context_.empty()) std::copy(context_.begin(), context_.end(), signal_.begin());
    std::copy(window.begin(), window.end(), signal_.begin() + b.context);
    for (int j = 0; j < pad; ++j) signal_[n + j] = signal_[n - 2 - j];
    context_.assign(signal_.begin() + (n - b.context), signal_.begin() + n);

    const int frames = (n + pad - b.filter) / b.hop + 1;
    const int bins = b.filter / 2 + 1;
    spectrum_.resize(static_cast<std::size_t>(bins) * frames);
    magnitudes(b, signal_.data(), frames, spectrum_.data());

    // Encoder: four convolutions; the strides leave one step.
    const float* in = spectrum_.data();
    int steps = frames;
    std::vector<float>* out = &layer_a_;
    for (const ConvLayer& c : b.conv) {
        out->resize(static_cast<std::size_t>(c.out_channels) * steps);
        steps = conv_relu(c, in, steps, columns_, out->data());
        in = out->data();
        out = out == &layer_a_ ? &layer_b_ : &layer_a_;
    }
    const float* x = in;  // [128], one step

    // LSTM cell, gates in the order input, forget, cell, output.
    gates_.resize(4 * kLstmUnits);
    for (int g = 0; g < 4 * kLstmUnits; ++g) {
        const std::size_t row = static_cast<std::size_t>(g) * kLstmUnits;
        gates_[g] = dot(b.weight_ih.data() + row, x, kLstmUnits) + b.bias_ih[g] +
                    dot(b.weight_hh.data() + row, h_.data(), kLstmUnits) + b.bias_hh[g];
    }
    float head = b.head_bias;
    for (int u = 0; u < kLstmUnits; ++u) {
        const float i = sigmoid(gates_[u]), f = sigmoid(gates_[kLstmUnits + u]);
        const float cell = std::tanh(gates_[2 * kLstmUnits + u]), o = sigmoid(gates_[3 * kLstmUnits + u]);
        c_[u] = f * c_[u] + i * cell;
        h_[u] = o * std::tanh(c_[u]);
        head += b.head_weight[u] * std::max(h_[u], 0.0f);  // ReLU, then the one-unit head
    }
    return sigmoid(head);
}

}  // namespace talmirone::vad
