#include "whisper/features.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <utility>

#if defined(TALMIRONE_HAVE_LIBMVEC)
#include <immintrin.h>
#endif

namespace talmirone::whisper {

namespace {

using cd = std::complex<double>;

// Mixed-radix FFT (any length, factors tried 4, 2, 3, 5, then odd numbers); enough for n_fft 400.
class Fft {
public:
    explicit Fft(int n) : n_(n), tw_(n) {
        for (int k = 0; k < n; ++k) tw_[k] = std::polar(1.0, -2.0 * std::numbers::pi * k / n);
        int m = n;
        for (int p : {4, 2, 3, 5}) {
            while (m % p == 0) factors_.push_back(p), m /= p;
        }
        for (int p = 7; m > 1; p += 2)
            while (m % p == 0) factors_.push_back(p), m /= p;
        scratch_.resize(n);
    }
    void run(const cd* in, cd* out) { step(in, out, 1, 0, n_); }

private:
    // Decimation in time: out[0..len) = DFT of in[0], in[stride], ...
    void step(const cd* in, cd* out, int stride, int fi, int len) {
        if (len == 1) {
            out[0] = in[0];
            return;
        }
        const int p = factors_[fi];
        const int m = len / p;
        for (int q = 0; q < p; ++q) step(in + q * stride, out + q * m, stride * p, fi + 1, m);
        // Combine p sub-transforms of length m.
        cd tmp[16];
        std::vector<cd> big;
        cd* t = tmp;
        if (p > 16) big.resize(p), t = big.data();
        const int tw_step = n_ / len;
        for (int k = 0; k < m; ++k) {
            for (int q = 0; q < p; ++q) t[q] = out[q * m + k] * tw_[(q * k * tw_step) % n_];
            for (int r = 0; r < p; ++r) {
                cd acc = 0.0;
                for (int q = 0; q < p; ++q)
                    acc += t[q] * tw_[(static_cast<long long>(q) * r * m * tw_step) % n_];
                scratch_[r * m + k] = acc;
            }
        }
        std::copy(scratch_.begin(), scratch_.begin() + len, out);
    }
    int n_;
    std::vector<cd> tw_;
    std::vector<int> factors_;
    std::vector<cd> scratch_;
};

// numpy "reflect" padding index (mirror without repeating the edge) for a signal of length len.
long long reflect(long long i, long long len) {
    if (len == 1) return 0;
    const long long period = 2 * (len - 1);
    i %= period;
    if (i < 0) i += period;
    return i < len ? i : period - i;
}

// |z| of a float32 complex value the way the reference's array library computes it: the larger
// part times sqrt(1 + (smaller / larger)^2), the inner sum as one fused multiply-add.
float magnitude(float re, float im) {
    const float a = std::fabs(re), b = std::fabs(im);
    const float big = std::max(a, b), small = std::min(a, b);
    if (big == 0.f) return 0.f;
    if (std::isinf(big)) return big;
    const float r = small / big;
    return big * std::sqrt(std::fma(r, r, 1.f));
}

#if defined(TALMIRONE_HAVE_LIBMVEC)
// The C library's 16-lane AVX-512 log10: on CPUs with AVX-512 the reference front end takes its
// float32 log10 from the same algorithm, whose results are not always the correctly rounded ones.
extern "C" __attribute__((target("avx512f"))) __m512 _ZGVeN16v_log10f(__m512);

__attribute__((target("avx512f"))) void log10_avx512(float* x, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(x + i, _ZGVeN16v_log10f(_mm512_loadu_ps(x + i)));
    if (i < n) {
        alignas(64) float tail[16];
        std::fill(std::begin(tail), std::end(tail), 1.f);
        std::copy(x + i, x + n, tail);
        _mm512_store_ps(tail, _ZGVeN16v_log10f(_mm512_load_ps(tail)));
        std::copy(tail, tail + (n - i), x + i);
    }
}

bool use_vector_log10() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl");
    }();
    return yes;
}
#endif

// In place, float32 throughout: the vector log10 where the CPU and C library have it (what the
// reference front end runs there), the scalar float log10 of the C library otherwise.
void log10_inplace(float* x, std::size_t n) {
#if defined(TALMIRONE_HAVE_LIBMVEC)
    if (use_vector_log10()) return log10_avx512(x, n);
#endif
    for (std::size_t i = 0; i < n; ++i) x[i] = std::log10(x[i]);
}

}  // namespace

// The filters are computed in double and stored as float32, with the reference's formulas and
// order of operations (the mel points spaced linearly with the last one set to the top exactly,
// triangles from the differences of the points), so that the stored values agree bit for bit.
std::vector<float> mel_filters(int n_mels, int n_fft, int sampling_rate) {
    const int bins = n_fft / 2 + 1;
    const int points = n_mels + 2;
    const double max_mel = 45.245640471924965;  // the mel value of 8 kHz on the Slaney scale
    const double f_sp = 200.0 / 3, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    std::vector<double> freqs(points);
    const double step = max_mel / (points - 1);
    for (int i = 0; i < points; ++i) {
        const double mel = i == points - 1 ? max_mel : i * step;
        freqs[i] = mel >= min_log_mel ? min_log_hz * std::exp(logstep * (mel - min_log_mel)) : f_sp * mel;
    }
    const double bin_hz = 1.0 / (n_fft * (1.0 / sampling_rate));
    std::vector<float> f(static_cast<std::size_t>(n_mels) * bins);
    for (int i = 0; i < n_mels; ++i) {
        const double enorm = 2.0 / (freqs[i + 2] - freqs[i]);
        const double fdiff_lo = freqs[i + 1] - freqs[i], fdiff_hi = freqs[i + 2] - freqs[i + 1];
        for (int k = 0; k < bins; ++k) {
            const double fk = k * bin_hz;
            const double lower = -(freqs[i] - fk) / fdiff_lo;
            const double upper = (freqs[i + 2] - fk) / fdiff_hi;
            f[static_cast<std::size_t>(i) * bins + k] =
                static_cast<float>(std::max(0.0, std::min(lower, upper)) * enorm);
        }
    }
    return f;
}

namespace {

// float32 along the whole path as the reference computes it: samples times the float32 window,
// the FFT (computed in double; its float32 rounding is what the reference keeps), magnitudes
// squared, the mel product as two interleaved fused multiply-add chains (even and odd bins) added
// at the end, log10, floor and scaling. Any run of frames can be computed on its own: each frame
// depends on its samples only, and the floor on the maximum over all frames (found first).
class LogMelFrames {
public:
    LogMelFrames(const float* samples, std::size_t n, const PreprocessorConfig& pre)
        : samples_(samples), n_(n), n_fft_(pre.n_fft), hop_(pre.hop_length), n_mels_(pre.feature_size) {
        if (n_fft_ <= 0 || hop_ <= 0 || n_mels_ <= 0)
            throw std::invalid_argument("log_mel_spectrogram: bad preprocessor settings");
        bins_ = n_fft_ / 2 + 1;
        // One hop of zeros is appended before the centred STFT, whose last frame is dropped.
        len_ = static_cast<long long>(n) + hop_;
        frames_ = static_cast<int>(len_ / hop_);  // = n / hop + 1
        window_.resize(n_fft_);
        for (int i = 0; i < n_fft_; ++i) {
            // Periodic Hann: the symmetric window of n_fft + 1 points without its last one.
            const double k = 1 - (n_fft_ + 1) + 2.0 * i;
            window_[i] = static_cast<float>(0.5 + 0.5 * std::cos(std::numbers::pi * k / n_fft_));
        }
        filters_ = mel_filters(n_mels_, n_fft_, pre.sampling_rate);
        // Each triangle covers a few bins only: keep the non-zero range per filter. Its start is kept
        // even so that the bins stay in the same one of the two chains.
        span_.assign(n_mels_, {0, 0});
        for (int m = 0; m < n_mels_; ++m) {
            const float* fr = filters_.data() + static_cast<std::size_t>(m) * bins_;
            int lo = 0, hi = bins_;
            while (lo < bins_ && fr[lo] == 0.f) ++lo;
            while (hi > lo && fr[hi - 1] == 0.f) --hi;
            span_[m] = {lo & ~1, hi};
        }
    }

    int frames() const { return frames_; }
    int n_mels() const { return n_mels_; }

    // log10 of the mel energies of frames [t0, t0 + count), row-major [n_mels x count].
    std::vector<float> log_mel(int t0, int count) {
        const long long pad = n_fft_ / 2;
        auto sample = [&](long long i) -> float {
            const long long j = reflect(i - pad, len_);
            return j < static_cast<long long>(n_) ? samples_[j] : 0.f;
        };
        std::vector<float> mel(static_cast<std::size_t>(n_mels_) * count);
        for (int c = 0; c < count; ++c) {
            const long long start = static_cast<long long>(t0 + c) * hop_;
            for (int i = 0; i < n_fft_; ++i) in_[i] = static_cast<double>(sample(start + i) * window_[i]);
            fft_.run(in_.data(), spec_.data());
            for (int k = 0; k < bins_; ++k) {
                const float p =
                    magnitude(static_cast<float>(spec_[k].real()), static_cast<float>(spec_[k].imag()));
                power_[k] = p * p;
            }
            for (int m = 0; m < n_mels_; ++m) {
                const float* fr = filters_.data() + static_cast<std::size_t>(m) * bins_;
                float even = 0.f, odd = 0.f;
                int k = span_[m].first;
                for (; k + 1 < span_[m].second; k += 2) {
                    even = std::fma(fr[k], power_[k], even);
                    odd = std::fma(fr[k + 1], power_[k + 1], odd);
                }
                if (k < span_[m].second) even = std::fma(fr[k], power_[k], even);
                mel[static_cast<std::size_t>(m) * count + c] = std::max(even + odd, 1e-10f);
            }
        }
        log10_inplace(mel.data(), mel.size());
        return mel;
    }

    // The floor applied to every value: 8 below the maximum over all frames, found a run at a time.
    float floor_value(int frames_per_run) {
        float global_max = -std::numeric_limits<float>::infinity();
        for (int t = 0; t < frames_; t += frames_per_run) {
            for (float v : log_mel(t, std::min(frames_per_run, frames_ - t)))
                global_max = std::max(global_max, v);
        }
        return global_max - 8.f;
    }

private:
    const float* samples_;
    std::size_t n_;
    int n_fft_, hop_, n_mels_, bins_ = 0, frames_ = 0;
    long long len_ = 0;
    std::vector<float> window_, filters_;
    std::vector<std::pair<int, int>> span_;
    Fft fft_{n_fft_ > 0 ? n_fft_ : 1};
    std::vector<cd> in_ = std::vector<cd>(std::max(n_fft_, 1)), spec_ = std::vector<cd>(std::max(n_fft_, 1));
    std::vector<float> power_ = std::vector<float>(std::max(n_fft_ / 2 + 1, 1));
};

float scaled(float log_mel, float floor_v) { return (std::max(log_mel, floor_v) + 4.f) / 4.f; }

}  // namespace

Features log_mel_spectrogram(const float* samples, std::size_t n, const PreprocessorConfig& pre) {
    LogMelFrames frames(samples, n, pre);
    Features out;
    out.n_mels = frames.n_mels();
    out.n_frames = frames.frames();
    out.data = frames.log_mel(0, out.n_frames);
    float global_max = -std::numeric_limits<float>::infinity();
    for (float v : out.data) global_max = std::max(global_max, v);
    const float floor_v = global_max - 8.f;
    for (float& v : out.data) v = scaled(v, floor_v);
    return out;
}

struct FeatureWindows::State {
    State(const float* samples, std::size_t n, const PreprocessorConfig& pre) : frames(samples, n, pre) {}
    LogMelFrames frames;
    float floor_v = 0.f;
    Features whole;  // the features of input no longer than one window, kept
};

FeatureWindows::FeatureWindows(const float* samples, std::size_t n, const PreprocessorConfig& pre)
    : state_(std::make_unique<State>(samples, n, pre)), window_frames_(std::max(1, pre.nb_max_frames)) {
    if (state_->frames.frames() <= window_frames_) {
        state_->whole = log_mel_spectrogram(samples, n, pre);
    } else {
        state_->floor_v = state_->frames.floor_value(window_frames_);
    }
}

FeatureWindows::~FeatureWindows() = default;

int FeatureWindows::n_frames() const { return state_->frames.frames(); }

std::vector<float> FeatureWindows::window(int start, int count, int frames) const {
    if (!state_->whole.data.empty()) return feature_window(state_->whole, start, count, frames);
    const int n_mels = state_->frames.n_mels();
    std::vector<float> w(static_cast<std::size_t>(n_mels) * frames, 0.f);
    start = std::max(0, start);
    count = std::clamp(count, 0, std::min(frames, std::max(0, n_frames() - start)));
    if (count == 0) return w;
    const std::vector<float> mel = state_->frames.log_mel(start, count);
    for (int m = 0; m < n_mels; ++m)
        for (int c = 0; c < count; ++c)
            w[static_cast<std::size_t>(m) * frames + c] =
                scaled(mel[static_cast<std::size_t>(m) * count + c], state_->floor_v);
    return w;
}

std::vector<float> feature_window(const Features& f, int start, int count, int frames) {
    std::vector<float> w(static_cast<std::size_t>(f.n_mels) * frames, 0.f);
    start = std::max(0, start);
    count = std::clamp(count, 0, std::min(frames, std::max(0, f.n_frames - start)));
    for (int m = 0; m < f.n_mels; ++m)
        std::copy_n(f.data.begin() + static_cast<std::size_t>(m) * f.n_frames + start, count,
                    w.begin() + static_cast<std::size_t>(m) * frames);
    return w;
}

}  // namespace talmirone::whisper
