// Log-mel features of 16 kHz mono audio as the reference front end computes them: 160 zero samples
// appended, centred STFT (reflect padding n_fft/2, periodic Hann, n_fft 400, hop 160), the last
// frame dropped, power spectrum, Slaney mel filters, log10 with floor 1e-10, dynamic range limited
// to 8 below the maximum over the whole input, then (x + 4) / 4.
// For n samples the result has n / hop + 1 frames. Pure function, any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "whisper/model.h"

namespace talmirone::whisper {

struct Features {
  int n_mels = 0;
  int n_frames = 0;
  std::vector<float> data;  // row-major [n_mels x n_frames]
};

Features log_mel_spectrogram(const float* samples, std::size_t n, const PreprocessorConfig& pre);

// Mel filter bank [n_mels x (n_fft/2 + 1)], row-major (Slaney scale and norm).
std::vector<float> mel_filters(int n_mels, int n_fft, int sampling_rate);

// Frames [start, start + count) of the features, zero-padded (in the normalised domain) to
// `frames` columns: the encoder's input for one window. Result row-major [n_mels x frames].
std::vector<float> feature_window(const Features& f, int start, int count, int frames = 3000);

}  // namespace talmirone::whisper
