#include "whisper/kernels/ops.h"

#include <algorithm>
#include <cmath>

#include "whisper/kernels/vec_math.h"
#include "whisper/thread_budget.h"

namespace talmirone::whisper {


TALMIRONE_CLONES
static void layer_norm_row(const float* x, int d, const float* gamma, const float* beta, float* out) {
  double sum = 0.0, sq = 0.0;
  for (int i = 0; i < d; ++i) sum += x[i], sq += static_cast<double>(x[i]) * x[i];
  const double mean = sum / d;
  const double var = std::max(0.0, sq / d - mean * mean);
  const float m = static_cast<float>(mean);
  const float inv = static_cast<float>(1.0 / std::sqrt(var + kLayerNormEpsilon));
  for (int i = 0; i < d; ++i) out[i] = (x[i] - m) * inv * gamma[i] + beta[i];
}

void layer_norm(const float* x, int rows, int d, const float* gamma, const float* beta, float* out) {
  const int threads = rows >= 64 ? thread_budget() : 1;
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int r = 0; r < rows; ++r)
    layer_norm_row(x + static_cast<std::size_t>(r) * d, d, gamma, beta, out + static_cast<std::size_t>(r) * d);
}

float gelu(float x) { return vec::gelu(x); }

TALMIRONE_CLONES
static void gelu_span(float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] = vec::gelu(x[i]);
}

void gelu_inplace(float* x, std::size_t n) {
  const int threads = n >= 65536 ? thread_budget() : 1;
  const std::size_t chunk = (n + threads - 1) / threads;
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int t = 0; t < threads; ++t) {
    const std::size_t b = std::min(n, chunk * t), e = std::min(n, b + chunk);
    gelu_span(x + b, e - b);
  }
}

TALMIRONE_CLONES
void softmax_inplace(float* x, int n) {
  float mx = x[0];
  for (int i = 1; i < n; ++i) mx = std::max(mx, x[i]);
  float sum = 0.f;
  for (int i = 0; i < n; ++i) {
    x[i] = vec::exp(x[i] - mx);
    sum += x[i];
  }
  const float inv = 1.f / sum;
  for (int i = 0; i < n; ++i) x[i] *= inv;
}

}  // namespace talmirone::whisper

#include <vector>

#include "whisper/kernels/gemm.h"

namespace talmirone::whisper {

TALMIRONE_CLONES
static void bias_gelu_row(float* o, const float* bias, int n) {
  for (int c = 0; c < n; ++c) o[c] = vec::gelu(o[c] + bias[c]);
}

void conv1d_k3_gelu(const float* in, int c_in, int t_in, const float* weight, const float* bias, int c_out,
                    int stride, float* out) {
  const int t_out = (t_in + 2 - 3) / stride + 1;
  const int kdim = c_in * 3;
  // Rows of the unfolded input in the weight's (channel, tap) order, so one product does the convolution.
  std::vector<float> cols(static_cast<std::size_t>(t_out) * kdim);
  const int threads = thread_budget();
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int t = 0; t < t_out; ++t) {
    float* row = cols.data() + static_cast<std::size_t>(t) * kdim;
    for (int k = 0; k < 3; ++k) {
      const int src = t * stride + k - 1;
      if (src < 0 || src >= t_in) {
        for (int c = 0; c < c_in; ++c) row[c * 3 + k] = 0.f;
      } else {
        const float* x = in + static_cast<std::size_t>(src) * c_in;
        for (int c = 0; c < c_in; ++c) row[c * 3 + k] = x[c];
      }
    }
  }
  sgemm(true, t_out, c_out, kdim, 1.f, cols.data(), kdim, weight, kdim, 0.f, out, c_out);
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int t = 0; t < t_out; ++t) bias_gelu_row(out + static_cast<std::size_t>(t) * c_out, bias, c_out);
}

}  // namespace talmirone::whisper
