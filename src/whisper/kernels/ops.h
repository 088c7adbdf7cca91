// Float32 element-wise and row operations of the network (layer norm, GELU, softmax, convolution).
#pragma once

#include <cstddef>

namespace talmirone::whisper {

constexpr float kLayerNormEpsilon = 1e-5f;

// In place over `rows` rows of width d: (x - mean) / sqrt(var + eps) * gamma + beta (out may equal x).
void layer_norm(const float* x, int rows, int d, const float* gamma, const float* beta, float* out);
float gelu(float x);  // exact erf form
void gelu_inplace(float* x, std::size_t n);
// Max-subtracted softmax of one row in place.
void softmax_inplace(float* x, int n);

// The largest value (n >= 1), and the largest absolute value (0 for n = 0), of a row; the same in
// any order of comparison, so the vector form serves the exact kernels too.
float row_max(const float* x, int n);
float row_abs_max(const float* x, int n);

// 1-D convolution, kernel 3, zero padding 1, then + bias and GELU, time-major on both sides:
// in [t_in, c_in] -> out [t_out, c_out], t_out = (t_in + 2 - 3) / stride + 1; weight [c_out, c_in, 3].
void conv1d_k3_gelu(const float* in, int c_in, int t_in, const float* weight, const float* bias, int c_out,
                    int stride, float* out);

}  // namespace talmirone::whisper
