#include "whisper/features.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <utility>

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
        for (int q = 0; q < p; ++q) acc += t[q] * tw_[(static_cast<long long>(q) * r * m * tw_step) % n_];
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

double hz_to_mel(double f) {
  const double min_log_hz = 1000.0, min_log_mel = 15.0, logstep = std::log(6.4) / 27.0;
  return f < min_log_hz ? 3.0 * f / 200.0 : min_log_mel + std::log(f / min_log_hz) / logstep;
}

double mel_to_hz(double m) {
  const double min_log_hz = 1000.0, min_log_mel = 15.0, logstep = std::log(6.4) / 27.0;
  return m < min_log_mel ? 200.0 * m / 3.0 : min_log_hz * std::exp(logstep * (m - min_log_mel));
}

// numpy "reflect" padding index (mirror without repeating the edge) for a signal of length len.
long long reflect(long long i, long long len) {
  if (len == 1) return 0;
  const long long period = 2 * (len - 1);
  i %= period;
  if (i < 0) i += period;
  return i < len ? i : period - i;
}

}  // namespace

std::vector<float> mel_filters(int n_mels, int n_fft, int sampling_rate) {
  const int bins = n_fft / 2 + 1;
  std::vector<double> pts(n_mels + 2);
  const double mel_max = hz_to_mel(sampling_rate / 2.0);
  for (int i = 0; i < n_mels + 2; ++i) pts[i] = mel_to_hz(mel_max * i / (n_mels + 1));
  std::vector<float> f(static_cast<std::size_t>(n_mels) * bins);
  for (int i = 0; i < n_mels; ++i) {
    const double norm = 2.0 / (pts[i + 2] - pts[i]);
    for (int k = 0; k < bins; ++k) {
      const double fk = static_cast<double>(k) * sampling_rate / n_fft;
      const double lower = (fk - pts[i]) / (pts[i + 1] - pts[i]);
      const double upper = (pts[i + 2] - fk) / (pts[i + 2] - pts[i + 1]);
      f[static_cast<std::size_t>(i) * bins + k] = static_cast<float>(std::max(0.0, std::min(lower, upper)) * norm);
    }
  }
  return f;
}

Features log_mel_spectrogram(const float* samples, std::size_t n, const PreprocessorConfig& pre) {
  const int n_fft = pre.n_fft, hop = pre.hop_length, n_mels = pre.feature_size;
  if (n_fft <= 0 || hop <= 0 || n_mels <= 0) throw std::invalid_argument("log_mel_spectrogram: bad preprocessor settings");
  const int bins = n_fft / 2 + 1;
  // One hop of zeros is appended before the centred STFT, whose last frame is dropped.
  const long long len = static_cast<long long>(n) + hop;
  const long long pad = n_fft / 2;
  const int frames = static_cast<int>(len / hop);  // = n / hop + 1
  auto sample = [&](long long i) -> double {
    const long long j = reflect(i - pad, len);
    return j < static_cast<long long>(n) ? samples[j] : 0.0;
  };
  std::vector<double> window(n_fft);
  for (int i = 0; i < n_fft; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n_fft);
  const std::vector<float> filters = mel_filters(n_mels, n_fft, pre.sampling_rate);
  // Each triangle covers a few bins only: keep the non-zero range per filter.
  std::vector<std::pair<int, int>> span(n_mels, {0, 0});
  for (int m = 0; m < n_mels; ++m) {
    const float* fr = filters.data() + static_cast<std::size_t>(m) * bins;
    int lo = 0, hi = bins;
    while (lo < bins && fr[lo] == 0.f) ++lo;
    while (hi > lo && fr[hi - 1] == 0.f) --hi;
    span[m] = {lo, hi};
  }

  Features out;
  out.n_mels = n_mels;
  out.n_frames = frames;
  out.data.assign(static_cast<std::size_t>(n_mels) * frames, 0.f);
  Fft fft(n_fft);
  std::vector<cd> in(n_fft), spec(n_fft);
  std::vector<double> power(bins);
  double global_max = -1e30;
  for (int t = 0; t < frames; ++t) {
    const long long start = static_cast<long long>(t) * hop;
    for (int i = 0; i < n_fft; ++i) in[i] = sample(start + i) * window[i];
    fft.run(in.data(), spec.data());
    for (int k = 0; k < bins; ++k) power[k] = std::norm(spec[k]);
    for (int m = 0; m < n_mels; ++m) {
      const float* fr = filters.data() + static_cast<std::size_t>(m) * bins;
      double acc = 0.0;
      for (int k = span[m].first; k < span[m].second; ++k) acc += fr[k] * power[k];
      const double v = std::log10(std::max(acc, 1e-10));
      global_max = std::max(global_max, v);
      out.data[static_cast<std::size_t>(m) * frames + t] = static_cast<float>(v);
    }
  }
  const float floor_v = static_cast<float>(global_max - 8.0);
  for (float& v : out.data) v = (std::max(v, floor_v) + 4.f) / 4.f;
  return out;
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
