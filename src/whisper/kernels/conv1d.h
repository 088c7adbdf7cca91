// The encoder's 1-D convolutions (kernel 3, zero padding 1, plus bias), time-major on both sides:
// in [t_in, c_in] -> out [t_out, c_out], t_out = (t_in + 2 - 3) / stride + 1; weight [c_out, c_in, 3].
// Fast: oneDNN's convolution primitive over fixed tiles of output time (tile_pool.h), set up as the
// reference runtime sets it up, so it sums in that order; reference: plain sums in double.
#pragma once

#include "whisper/kernels/kernel_backend.h"

namespace talmirone::whisper {

void conv1d_k3(const float* in, int c_in, int t_in, const float* weight, const float* bias, int c_out,
               int stride, float* out, KernelBackend backend);

}  // namespace talmirone::whisper
