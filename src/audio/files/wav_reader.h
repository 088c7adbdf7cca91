// Reads an audio file (audio/files/wav_file.h: WAV and the other formats libsndfile knows) as mono float
// samples at 16 kHz, the recogniser's input: channels are averaged, other sample rates are resampled with a
// windowed-sinc low-pass. Any thread.
//
// The file is read in blocks and each block is mixed and resampled as it comes, so reading holds
// the 16 kHz result and a bounded amount of audio besides, whatever the file's rate and channels.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace talmirone::whisper {

inline constexpr int kSampleRate = 16000;
// Sample rates the reader accepts. Far below, one second of audio would grow into hours of 16 kHz
// samples; far above, every output sample would weigh millions of inputs.
inline constexpr int kMinSampleRate = 1000;
inline constexpr int kMaxSampleRate = 384000;

// Throws std::runtime_error naming the file when it is missing, not readable audio, or has a
// sample rate outside kMinSampleRate..kMaxSampleRate.
std::vector<float> read_audio_16k(const std::filesystem::path& file);

// Band-limited resampling of mono samples from one rate to another. Throws std::invalid_argument
// for rates outside kMinSampleRate..kMaxSampleRate.
std::vector<float> resample(const std::vector<float>& samples, int from_rate, int to_rate);

// The same resampling fed piece by piece: push() appends every output sample whose inputs are all
// there, finish() the rest. Holds only the inputs the next outputs still need. The outputs are
// exactly those of resample() over all pushed samples.
class Resampler {
public:
    Resampler(int from_rate, int to_rate);
    void push(const float* samples, std::size_t n, std::vector<float>& out);
    void finish(std::vector<float>& out);

private:
    // Appends outputs up to (not including) `end`; unless `final`, only those whose inputs are all
    // there.
    void _produce(std::size_t end, bool final, std::vector<float>& out);

    double ratio_, cutoff_, half_width_;
    std::vector<float> buffer_;   // inputs from buffer_start_ on
    long long buffer_start_ = 0;  // index of buffer_[0] among all inputs
    long long pushed_ = 0;        // inputs so far
    std::size_t next_out_ = 0;    // index of the next output sample
};

}  // namespace talmirone::whisper
