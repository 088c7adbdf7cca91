#include "whisper/wav_reader.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>

#include "audio/wav_file.h"

namespace talmirone::whisper {

std::vector<float> read_audio_16k(const std::filesystem::path& file) {
  audio::AudioFileReader reader(file);
  const auto ch = static_cast<size_t>(reader.channels());
  std::vector<float> mono;
  std::vector<float> piece((size_t{1} << 16) * ch);
  while (const size_t got = reader.read(piece.data(), piece.size() / ch)) {
    for (size_t f = 0; f < got; ++f) {
      float sum = 0.0f;
      for (size_t c = 0; c < ch; ++c) sum += piece[f * ch + c];
      mono.push_back(sum / static_cast<float>(ch));
    }
  }
  if (reader.sample_rate() != kSampleRate) return resample(mono, reader.sample_rate(), kSampleRate);
  return mono;
}

std::vector<float> resample(const std::vector<float>& in, int from_rate, int to_rate) {
  if (from_rate == to_rate || in.empty()) return in;
  const double ratio = static_cast<double>(to_rate) / from_rate;
  const double cutoff = std::min(1.0, ratio) * 0.95;  // fraction of the input Nyquist frequency
  constexpr int kZeroCrossings = 16;
  const double half_width = kZeroCrossings / cutoff;  // input samples on each side
  const auto n_out = static_cast<size_t>(std::floor(static_cast<double>(in.size()) * ratio));
  std::vector<float> out(n_out);
  const auto n_in = static_cast<long long>(in.size());
  for (size_t j = 0; j < n_out; ++j) {
    const double center = static_cast<double>(j) / ratio;
    const auto first = static_cast<long long>(std::ceil(center - half_width));
    const auto last = static_cast<long long>(std::floor(center + half_width));
    double acc = 0.0, norm = 0.0;
    for (long long i = std::max(0LL, first); i <= std::min(n_in - 1, last); ++i) {
      const double x = static_cast<double>(i) - center;
      const double arg = std::numbers::pi * cutoff * x;
      const double sinc = std::abs(arg) < 1e-9 ? 1.0 : std::sin(arg) / arg;
      const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / half_width);
      const double w = sinc * window;
      acc += w * in[static_cast<size_t>(i)];
      norm += w;
    }
    out[j] = norm != 0.0 ? static_cast<float>(acc / norm) : 0.0f;
  }
  return out;
}

}  // namespace talmirone::whisper
