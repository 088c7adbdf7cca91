#pragma once
// The audio on which our Silero network is held against the probabilities the TorchScript model gave
// (recorded once into fixtures/silero_reference.txt): about fourteen minutes drawn from the gate's
// corpora, cut into a few streams ("calls"), each judged from a fresh state in the channel's 30-ms
// blocks. Speech from espeak-ng (wide band and telephone band), the hallucination corpus's noises,
// speech over room noise and music on hold, and the telephone band at 8 kHz for the model's 8-kHz
// branch. Built in the calling thread (espeak-ng and sox run as child processes).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace talmirone::test {

struct ParityStream {
    std::string name;
    int sample_rate = 16000;
    std::vector<float> samples;
    // Samples per block: 30 ms at the stream's rate.
    std::size_t block() const { return static_cast<std::size_t>(sample_rate) * 3 / 100; }
};

// Throws std::runtime_error when espeak-ng or sox fail. `scratch` holds the intermediate WAV files.
std::vector<ParityStream> parity_streams(const std::filesystem::path& scratch);

// FNV-1a over the samples' bit patterns: tells a changed corpus from a changed model.
std::uint64_t samples_fingerprint(const std::vector<float>& samples);

}  // namespace talmirone::test
