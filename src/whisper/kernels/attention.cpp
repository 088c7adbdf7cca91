#include "whisper/kernels/attention.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "whisper/kernels/gemm.h"
#include "whisper/kernels/ops.h"
#include "whisper/kernels/vec_math.h"
#include "whisper/thread_budget.h"

namespace talmirone::whisper {

namespace {

constexpr int kQueryBlock = 64;
constexpr int kSmallQueries = 4;  // up to this many query rows: dot products beat a matrix-product call


TALMIRONE_CLONES
float dot(const float* a, const float* b, int n) {
  float s = 0.f;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

TALMIRONE_CLONES
void axpy(float alpha, const float* x, float* y, int n) {
  for (int i = 0; i < n; ++i) y[i] += alpha * x[i];
}

// One (sequence, head, query block) task. Few queries: dot products; many: two matrix products.
void attend_block(const AttentionArgs& a, int b, int h, int q0, int nq, float scale, std::vector<float>& scores,
                  KernelBackend backend) {
  const float* q = a.q + (static_cast<std::size_t>(b) * a.nq + q0) * a.ldq + static_cast<std::size_t>(h) * a.dh;
  const float* k = a.k[b] + static_cast<std::size_t>(h) * a.dh;
  const float* v = a.v[b] + static_cast<std::size_t>(h) * a.dh;
  float* out = a.out + (static_cast<std::size_t>(b) * a.nq + q0) * a.ldo + static_cast<std::size_t>(h) * a.dh;
  scores.resize(static_cast<std::size_t>(nq) * a.nk);
  const bool small = nq <= kSmallQueries && backend == KernelBackend::fast;
  if (small) {
    for (int i = 0; i < nq; ++i)
      for (int j = 0; j < a.nk; ++j)
        scores[static_cast<std::size_t>(i) * a.nk + j] =
            scale * dot(q + static_cast<std::size_t>(i) * a.ldq, k + static_cast<std::size_t>(j) * a.ldkv, a.dh);
  } else {
    sgemm(true, nq, a.nk, a.dh, scale, q, a.ldq, k, a.ldkv, 0.f, scores.data(), a.nk, backend);
  }
  for (int i = 0; i < nq; ++i) {
    float* row = scores.data() + static_cast<std::size_t>(i) * a.nk;
    int visible = a.nk;
    if (a.causal_base >= 0) visible = std::min(a.nk, a.causal_base + q0 + i + 1);
    for (int j = visible; j < a.nk; ++j) row[j] = 0.f;
    softmax_inplace(row, visible);
  }
  if (small) {
    for (int i = 0; i < nq; ++i) {
      float* o = out + static_cast<std::size_t>(i) * a.ldo;
      std::fill(o, o + a.dh, 0.f);
      const float* row = scores.data() + static_cast<std::size_t>(i) * a.nk;
      for (int j = 0; j < a.nk; ++j) axpy(row[j], v + static_cast<std::size_t>(j) * a.ldkv, o, a.dh);
    }
  } else {
    sgemm(false, nq, a.dh, a.nk, 1.f, scores.data(), a.nk, v, a.ldkv, 0.f, out, a.ldo, backend);
  }
}

void run(const AttentionArgs& a, KernelBackend backend) {
  const float scale = 1.f / std::sqrt(static_cast<float>(a.dh));
  const int blocks = (a.nq + kQueryBlock - 1) / kQueryBlock;
  const int tasks = a.batch * a.heads * blocks;
  const double work = static_cast<double>(a.batch) * a.nq * a.nk * a.dh * a.heads;
  const int threads = work >= 1.0e6 ? std::min(thread_budget(), tasks) : 1;
#pragma omp parallel num_threads(threads)
  {
    std::vector<float> scores;
#pragma omp for schedule(dynamic)
    for (int t = 0; t < tasks; ++t) {
      const int blk = t % blocks;
      const int h = (t / blocks) % a.heads;
      const int b = t / (blocks * a.heads);
      const int q0 = blk * kQueryBlock;
      attend_block(a, b, h, q0, std::min(kQueryBlock, a.nq - q0), scale, scores, backend);
    }
  }
}

}  // namespace

void multi_head_attention(const AttentionArgs& a) { run(a, kernel_backend()); }
void multi_head_attention_reference(const AttentionArgs& a) { run(a, KernelBackend::reference); }

}  // namespace talmirone::whisper
