#pragma once
// Audio files (libsndfile): the temporary utterance files (mono 16-bit PCM WAV) and reading any
// file libsndfile knows, in pieces or whole. Files are opened through platform/files.h, so folder
// names with any characters work. Any thread; one object per thread.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace talmirone::audio {

// Creates a new, uniquely named empty file "<prefix>XXXXXXXX.wav" (eight letters, digits or
// underscores) in `folder` without replacing anything. Throws std::runtime_error.
std::filesystem::path create_temp_wav_path(const std::filesystem::path& folder,
                                           const std::string& prefix = "tmp");

// Writes samples in -1.0..1.0 (clipped) as mono 16-bit PCM WAV. Throws std::runtime_error.
void write_wav_pcm16(const std::filesystem::path& file, std::span<const float> samples, int sample_rate);

// An audio file open for reading. Throws std::runtime_error naming the file when it is missing or
// not readable audio.
class AudioFileReader {
public:
    explicit AudioFileReader(const std::filesystem::path& file);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    int sample_rate() const { return sample_rate_; }
    int channels() const { return channels_; }
    std::int64_t frames() const { return frames_; }  // as the header says

    // Reads up to `frames` frames (channels interleaved) into out, which holds frames * channels()
    // floats; returns the frames read, 0 at the end. Throws std::runtime_error on a read error.
    std::size_t read(float* out, std::size_t frames);

private:
    std::filesystem::path file_;
    std::FILE* stream_ = nullptr;
    void* sndfile_ = nullptr;
    int sample_rate_ = 0;
    int channels_ = 0;
    std::int64_t frames_ = 0;
};

struct WavData {
    int sample_rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved
};
// Reads a whole file as float samples. Throws std::runtime_error.
WavData read_wav(const std::filesystem::path& file);

}  // namespace talmirone::audio
