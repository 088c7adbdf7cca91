// Reads an audio file (audio/wav_file.h: WAV and the other formats libsndfile knows) as mono float samples at
// 16 kHz, the recogniser's input: channels are averaged, other sample rates are resampled with a
// windowed-sinc low-pass. Any thread.
#pragma once

#include <filesystem>
#include <vector>

namespace talmirone::whisper {

inline constexpr int kSampleRate = 16000;

// Throws std::runtime_error naming the file when it is missing or not readable audio.
std::vector<float> read_audio_16k(const std::filesystem::path& file);

// Band-limited resampling of mono samples from one rate to another.
std::vector<float> resample(const std::vector<float>& samples, int from_rate, int to_rate);

}  // namespace talmirone::whisper
