#include "whisper/machine_speed.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "whisper/kernels/linear_int8.h"
#include "whisper/thread_budget.h"
#include "whisper/weights/quantize.h"

namespace talmirone::whisper {

namespace {

constexpr int kFrames = 1500;  // encoder positions of a 30-s window
constexpr int kBeam = 5;       // rows of a decoder step
constexpr int kVocabulary = 51865;
// The share of an encoder pass that is not int8 products (attention in float, norms, activations),
// from the runtime's own encoder times against the products' multiply-adds.
constexpr double kEncoderOverhead = 1.35;

struct Shape {
    const char* family;
    int layers;  // of the encoder, and as many in the decoder
    int width;
};
// The published model shapes.
constexpr Shape kShapes[] = {
    {"tiny", 4, 384}, {"base", 6, 512}, {"small", 12, 768}, {"medium", 24, 1024}, {"large", 32, 1280},
};

const Shape* shape_of(const std::string& size) {
    const std::string family = size.substr(0, std::min(size.find('.'), size.find('-')));
    for (const Shape& s : kShapes)
        if (family == s.family) return &s;
    return nullptr;
}

struct BudgetScope {
    int previous;
    explicit BudgetScope(int threads) : previous(requested_thread_budget()) { set_thread_budget(threads); }
    ~BudgetScope() { set_thread_budget(previous); }
};

// Runs `work` once to warm up, then until `at_least` seconds have passed; seconds per run.
template <typename Work>
double seconds_per_run(Work&& work, double at_least) {
    work();
    int runs = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0.0;
    do {
        work();
        ++runs;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < at_least);
    return elapsed / runs;
}

QuantizedLinear layer(int out, int in) {
    QuantizedLinear w = empty_linear(out, in);
    for (std::size_t i = 0; i < w.weight.size(); ++i)
        w.weight[i] = static_cast<std::int8_t>(i * 31 % 255 - 127);
    std::fill(w.scale.begin(), w.scale.end(), 1.0f / 127.0f);
    return w;
}

}  // namespace

KernelRates measure_kernel_rates(int threads) {
    const BudgetScope budget(std::max(1, threads));
    KernelRates rates;
    rates.threads = thread_budget();
    {
        // Medium's feed-forward product over a whole window.
        const int in = 1024, out = 4096;
        const QuantizedLinear w = layer(out, in);
        std::vector<float> x(static_cast<std::size_t>(kFrames) * in, 0.25f),
            y(static_cast<std::size_t>(kFrames) * out);
        const double s = seconds_per_run([&] { linear_int8(x.data(), kFrames, w, y.data()); }, 0.2);
        rates.encoder_macs_per_second = double(kFrames) * in * out / s;
        release_kernel_buffers();
    }
    {
        // A step over 64 MB of weights: more than any cache holds, as a larger model's are.
        const int in = 4096, out = 16384;
        const QuantizedLinear w = layer(out, in);
        std::vector<float> x(static_cast<std::size_t>(kBeam) * in, 0.25f),
            y(static_cast<std::size_t>(kBeam) * out);
        const double s = seconds_per_run([&] { linear_int8(x.data(), kBeam, w, y.data()); }, 0.15);
        rates.step_bytes_per_second = double(in) * out / s;
    }
    return rates;
}

std::optional<double> predicted_seconds(const std::string& size, const KernelRates& rates, int tokens) {
    const Shape* shape = shape_of(size);
    if (!shape || rates.encoder_macs_per_second <= 0.0 || rates.step_bytes_per_second <= 0.0)
        return std::nullopt;
    const double d = shape->width;
    const double layers = shape->layers;
    // Encoder: per layer the four attention projections and the feed-forward (12 d^2 per frame) and
    // the attention itself (2 frames^2 d).
    const double encoder_macs = layers * (12.0 * d * d * kFrames + 2.0 * double(kFrames) * kFrames * d);
    const double encoder = kEncoderOverhead * encoder_macs / rates.encoder_macs_per_second;
    // Decoder step: int8 weights of self-attention, cross-attention's query and output and the
    // feed-forward (14 d^2 per layer) and the output projection, plus the window's float keys and
    // values of every layer.
    const double step_bytes = layers * 14.0 * d * d + d * kVocabulary + layers * 2.0 * kFrames * d * 4.0;
    const double per_token = step_bytes / rates.step_bytes_per_second;
    return encoder + tokens * per_token;
}

}  // namespace talmirone::whisper
