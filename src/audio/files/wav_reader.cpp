#include "audio/files/wav_reader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>

#include "audio/files/wav_file.h"
#include "platform/paths.h"

namespace talmirone::whisper {

namespace {

constexpr int kZeroCrossings = 16;
// Samples (all channels together) read from the file at a time.
constexpr std::size_t kBlockSamples = std::size_t{1} << 16;

bool rate_supported(long long rate) { return rate >= kMinSampleRate && rate <= kMaxSampleRate; }

}  // namespace

std::vector<float> read_audio_16k(const std::filesystem::path& file) {
    audio::AudioFileReader reader(file);
    if (!rate_supported(reader.sample_rate())) {
        throw std::runtime_error("audio file " + platform::path_to_utf8(file) + " has a sample rate of " +
                                 std::to_string(reader.sample_rate()) + " Hz; only " +
                                 std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) +
                                 " Hz can be read");
    }
    const auto ch = static_cast<std::size_t>(reader.channels());
    const std::size_t block_frames = std::max<std::size_t>(1, kBlockSamples / ch);
    std::vector<float> interleaved(block_frames * ch);
    std::vector<float> mono(block_frames);
    std::vector<float> out;
    std::optional<Resampler> resampler;
    if (reader.sample_rate() != kSampleRate) resampler.emplace(reader.sample_rate(), kSampleRate);
    while (const std::size_t got = reader.read(interleaved.data(), block_frames)) {
        for (std::size_t f = 0; f < got; ++f) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < ch; ++c) sum += interleaved[f * ch + c];
            mono[f] = sum / static_cast<float>(ch);
        }
        if (resampler) {
            resampler->push(mono.data(), got, out);
        } else {
            out.insert(out.end(), mono.begin(), mono.begin() + static_cast<std::ptrdiff_t>(got));
        }
    }
    if (resampler) resampler->finish(out);
    return out;
}

std::vector<float> resample(const std::vector<float>& in, int from_rate, int to_rate) {
    if (!rate_supported(from_rate) || !rate_supported(to_rate))
        throw std::invalid_argument("resample: sample rates must lie between " +
                                    std::to_string(kMinSampleRate) + " and " +
                                    std::to_string(kMaxSampleRate) + " Hz");
    if (from_rate == to_rate || in.empty()) return in;
    std::vector<float> out;
    Resampler r(from_rate, to_rate);
    r.push(in.data(), in.size(), out);
    r.finish(out);
    return out;
}

Resampler::Resampler(int from_rate, int to_rate) {
    if (!rate_supported(from_rate) || !rate_supported(to_rate))
        throw std::invalid_argument("resample: sample rates must lie between " +
                                    std::to_string(kMinSampleRate) + " and " +
                                    std::to_string(kMaxSampleRate) + " Hz");
    ratio_ = static_cast<double>(to_rate) / from_rate;
    cutoff_ = std::min(1.0, ratio_) * 0.95;  // fraction of the input Nyquist frequency
    half_width_ = kZeroCrossings / cutoff_;  // input samples on each side
}

void Resampler::push(const float* samples, std::size_t n, std::vector<float>& out) {
    buffer_.insert(buffer_.end(), samples, samples + n);
    pushed_ += static_cast<long long>(n);
    _produce(std::numeric_limits<std::size_t>::max(), false, out);
    // Inputs before the first one the next output reads are no longer needed.
    const auto keep_from =
        static_cast<long long>(std::ceil(static_cast<double>(next_out_) / ratio_ - half_width_));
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
