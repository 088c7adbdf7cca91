#include "whisper/wav_reader.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <limits>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>

namespace talmirone::whisper {

namespace {

constexpr int kZeroCrossings = 16;
// Samples (all channels together) read from the file at a time.
constexpr sf_count_t kBlockSamples = 1 << 16;

bool rate_supported(long long rate) { return rate >= kMinSampleRate && rate <= kMaxSampleRate; }

}  // namespace

std::vector<float> read_audio_16k(const std::filesystem::path& file) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, decltype(&sf_close)> sf(sf_open(file.string().c_str(), SFM_READ, &info), &sf_close);
  if (!sf) {
    throw std::runtime_error("cannot read audio file " + file.string() + ": " + sf_strerror(nullptr));
  }
  if (info.channels < 1 || info.samplerate < 1) {
    throw std::runtime_error("audio file " + file.string() + " has no channels or no sample rate");
  }
  if (!rate_supported(info.samplerate)) {
    throw std::runtime_error("audio file " + file.string() + " has a sample rate of " +
                             std::to_string(info.samplerate) + " Hz; only " + std::to_string(kMinSampleRate) +
                             " to " + std::to_string(kMaxSampleRate) + " Hz can be read");
  }
  const auto ch = static_cast<std::size_t>(info.channels);
  const sf_count_t block_frames = std::max<sf_count_t>(1, kBlockSamples / info.channels);
  std::vector<float> interleaved(static_cast<std::size_t>(block_frames) * ch);
  std::vector<float> mono(static_cast<std::size_t>(block_frames));
  std::vector<float> out;
  std::optional<Resampler> resampler;
  if (info.samplerate != kSampleRate) resampler.emplace(info.samplerate, kSampleRate);
  for (;;) {
    const sf_count_t got = sf_readf_float(sf.get(), interleaved.data(), block_frames);
    if (got < 0) throw std::runtime_error("cannot read samples of " + file.string());
    if (got == 0) break;
    for (std::size_t f = 0; f < static_cast<std::size_t>(got); ++f) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < ch; ++c) sum += interleaved[f * ch + c];
      mono[f] = sum / static_cast<float>(ch);
    }
    if (resampler) {
      resampler->push(mono.data(), static_cast<std::size_t>(got), out);
    } else {
      out.insert(out.end(), mono.begin(), mono.begin() + got);
    }
    if (got < block_frames) break;
  }
  if (sf_error(sf.get()) != SF_ERR_NO_ERROR) throw std::runtime_error("cannot read samples of " + file.string());
  if (resampler) resampler->finish(out);
  return out;
}

std::vector<float> resample(const std::vector<float>& in, int from_rate, int to_rate) {
  if (!rate_supported(from_rate) || !rate_supported(to_rate))
    throw std::invalid_argument("resample: sample rates must lie between " + std::to_string(kMinSampleRate) +
                                " and " + std::to_string(kMaxSampleRate) + " Hz");
  if (from_rate == to_rate || in.empty()) return in;
  std::vector<float> out;
  Resampler r(from_rate, to_rate);
  r.push(in.data(), in.size(), out);
  r.finish(out);
  return out;
}

Resampler::Resampler(int from_rate, int to_rate) {
  if (!rate_supported(from_rate) || !rate_supported(to_rate))
    throw std::invalid_argument("resample: sample rates must lie between " + std::to_string(kMinSampleRate) +
                                " and " + std::to_string(kMaxSampleRate) + " Hz");
  ratio_ = static_cast<double>(to_rate) / from_rate;
  cutoff_ = std::min(1.0, ratio_) * 0.95;  // fraction of the input Nyquist frequency
  half_width_ = kZeroCrossings / cutoff_;  // input samples on each side
}

void Resampler::push(const float* samples, std::size_t n, std::vector<float>& out) {
  buffer_.insert(buffer_.end(), samples, samples + n);
  pushed_ += static_cast<long long>(n);
  _produce(std::numeric_limits<std::size_t>::max(), false, out);
  // Inputs before the first one the next output reads are no longer needed.
  const auto keep_from = static_cast<long long>(std::ceil(static_cast<double>(next_out_) / ratio_ - half_width_));
  const long long drop = std::clamp(keep_from - buffer_start_, 0LL, static_cast<long long>(buffer_.size()));
  if (drop > 0 && static_cast<std::size_t>(drop) * 2 >= buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + drop);
    buffer_start_ += drop;
  }
}

void Resampler::finish(std::vector<float>& out) {
  const auto n_out = static_cast<std::size_t>(std::floor(static_cast<double>(pushed_) * ratio_));
  _produce(n_out, true, out);
}

void Resampler::_produce(std::size_t end, bool final, std::vector<float>& out) {
  const long long available = pushed_;
  for (; next_out_ < end; ++next_out_) {
    const double center = static_cast<double>(next_out_) / ratio_;
    const auto first = static_cast<long long>(std::ceil(center - half_width_));
    const auto last = static_cast<long long>(std::floor(center + half_width_));
    // Before the end of the input an output waits until its last input has arrived.
    if (!final && last >= available) break;
    double acc = 0.0, norm = 0.0;
    for (long long i = std::max(0LL, first); i <= std::min(available - 1, last); ++i) {
      const double x = static_cast<double>(i) - center;
      const double arg = std::numbers::pi * cutoff_ * x;
      const double sinc = std::abs(arg) < 1e-9 ? 1.0 : std::sin(arg) / arg;
      const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / half_width_);
      const double w = sinc * window;
      acc += w * buffer_[static_cast<std::size_t>(i - buffer_start_)];
      norm += w;
    }
    out.push_back(norm != 0.0 ? static_cast<float>(acc / norm) : 0.0f);
  }
}

}  // namespace talmirone::whisper
