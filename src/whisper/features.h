// Log-mel features of 16 kHz mono audio as the reference front end computes them: 160 zero samples
// appended, centred STFT (reflect padding n_fft/2, periodic Hann, n_fft 400, hop 160), the last
// frame dropped, power spectrum, Slaney mel filters, log10 with floor 1e-10, dynamic range limited
// to 8 below the maximum over the whole input, then (x + 4) / 4.
// For n samples the result has n / hop + 1 frames. Pure function, any thread.
#pragma once

#include <cstddef>
#include <memory>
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

// The encoder's windows of long audio, computed one at a time: holding the features of the whole
// input would cost half as much memory again as the audio itself. The values are exactly those of
// feature_window(log_mel_spectrogram(...), ...): the one maximum over all frames is found by a
// first pass at construction. Input no longer than one window is computed once and kept. The
// samples must outlive the object. One thread at a time.
class FeatureWindows {
public:
    FeatureWindows(const float* samples, std::size_t n, const PreprocessorConfig& pre);
    ~FeatureWindows();
    FeatureWindows(const FeatureWindows&) = delete;
    FeatureWindows& operator=(const FeatureWindows&) = delete;

    int n_frames() const;  // n / hop + 1, as log_mel_spectrogram gives
    // Frames [start, start + count), zero-padded to `frames` columns (see feature_window).
    std::vector<float> window(int start, int count, int frames) const;

private:
    struct State;
    std::unique_ptr<State> state_;
    int window_frames_;
};

// Frames [start, start + count) of the features, zero-padded (in the normalised domain) to
// `frames` columns: the encoder's input for one window. Result row-major [n_mels x frames].
std::vector<float> feature_window(const Features& f, int start, int count, int frames = 3000);

}  // namespace talmirone::whisper
