// Whisper encoder over one window (30 seconds, or less for short audio): two convolutions with GELU,
// positions, pre-norm self-attention layers over all frames, final layer norm. Any number of threads may
// encode on one model at once; each call owns its buffers.
#pragma once

#include <vector>

#include "whisper/model.h"

namespace talmirone::whisper {

struct EncoderOutput {
    int frames = 0;           // input frames / 2 (n_audio_ctx = 1500 for a full window)
    int width = 0;            // n_audio_state
    std::vector<float> data;  // row-major [frames x width]
};

// mel_window: row-major [n_mels x input_frames] (see feature_window()); input_frames 0 means the
// full window of 2*n_audio_ctx (3000) frames. A shorter window must have an even frame count; it is
// encoded with the first input_frames/2 positions only, so that short audio does not pay for the
// padding of a full window. threads: the number of threads this call may use (>= 1).
// Throws std::invalid_argument on a frame count that is odd, not positive or above the full window.
EncoderOutput encode(const WhisperModel& model, const float* mel_window, int threads, int input_frames = 0);

}  // namespace talmirone::whisper
