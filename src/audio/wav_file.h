#pragma once
// Temporary utterance files: mono 16-bit PCM WAV written with libsndfile. Any thread.
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace talmirone::audio {

// Creates a new, uniquely named empty file "<prefix>XXXXXXXX.wav" (eight letters, digits or
// underscores) in `folder` without replacing anything. Throws std::runtime_error.
std::filesystem::path create_temp_wav_path(const std::filesystem::path& folder, const std::string& prefix = "tmp");

// Writes samples in -1.0..1.0 (clipped) as mono 16-bit PCM WAV. Throws std::runtime_error.
void write_wav_pcm16(const std::filesystem::path& file, std::span<const float> samples, int sample_rate);

struct WavData {
    int sample_rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved
};
// Reads any libsndfile-readable file as float samples. Throws std::runtime_error.
WavData read_wav(const std::filesystem::path& file);

}  // namespace talmirone::audio
