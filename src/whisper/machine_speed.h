#pragma once
// How fast this computer runs the speech runtime, from a short timing of its two kinds of work, and
// what that predicts for each model size: an encoder pass is many-row int8 products (bound by
// arithmetic), a decoder step a few rows against every weight and the window's cross-attention keys
// and values (bound by reading memory). One timing of each, with a matrix the size of medium's
// layers, at the thread budget of one transcription, takes well under a second; the models need not
// be on disk. Any thread (it sets and restores the calling thread's budget).
#include <optional>
#include <string>

namespace talmirone::whisper {

struct KernelRates {
    int threads = 1;
    double encoder_macs_per_second = 0.0;  // int8 multiply-adds of a 1500-row product
    double step_bytes_per_second = 0.0;    // bytes a decoder-sized product reads per second
};

// Times both kinds of work with `threads` threads.
KernelRates measure_kernel_rates(int threads);

// Seconds one transcription of `audio_seconds` of speech yielding `tokens` tokens (beam of five,
// the full 30-s window) takes on a machine of `rates`, for a size name with published shapes
// ("tiny" ... "large-v3", the English-only variants too); nothing for any other name.
std::optional<double> predicted_seconds(const std::string& size, const KernelRates& rates, int tokens);

}  // namespace talmirone::whisper
