// Whisper encoder over one 30-second window: two convolutions with GELU, positions, pre-norm
// self-attention layers over all frames, final layer norm. Any number of threads may encode on one
// model at once; each call owns its buffers.
#pragma once

#include <vector>

#include "whisper/model.h"

namespace talmirone::whisper {

struct EncoderOutput {
  int frames = 0;  // n_audio_ctx (1500)
  int width = 0;   // n_audio_state
  std::vector<float> data;  // row-major [frames x width]
};

// mel_window: row-major [n_mels x 2*n_audio_ctx] (3000 frames; see feature_window()).
// threads: the number of threads this call may use (>= 1).
EncoderOutput encode(const WhisperModel& model, const float* mel_window, int threads);

}  // namespace talmirone::whisper
