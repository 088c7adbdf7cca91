#pragma once
// The Silero voice-activity network on plain float kernels: per call one window (512 samples at
// 16 kHz, 256 at 8 kHz) behind the last samples of the previous window, a Fourier magnitude
// front end, four convolutions, an LSTM cell whose state carries over to the next call, and a
// one-unit head that gives the speech probability. A change of sample rate clears the state, as
// the scripted model does. One instance per audio stream; one thread at a time.
#include <memory>
#include <span>
#include <vector>

#include "vad/silero_model_file.h"

namespace talmirone::vad {

class SileroNetwork {
public:
    explicit SileroNetwork(std::shared_ptr<const SileroWeights> weights);

    // Speech probability of the window. Throws std::invalid_argument for a sample rate other than
    // 16000 or 8000 or a window of another length; the state is then unchanged.
    float run(std::span<const float> window, int sample_rate);
    // Clears the recurrent state and the kept samples.
    void reset();

private:
    std::shared_ptr<const SileroWeights> weights_;
    int last_rate_ = 0;
    std::vector<float> context_;  // the newest samples of the previous window; empty after a reset
    std::vector<float> h_, c_;    // LSTM state
    // Working memory, kept between calls so that a call allocates nothing.
    std::vector<float> signal_, spectrum_, columns_, layer_a_, layer_b_, gates_;
};

}  // namespace talmirone::vad
