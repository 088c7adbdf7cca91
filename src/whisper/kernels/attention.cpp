#include "whisper/kernels/attention.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include <omp.h>

#include "whisper/kernels/gemm.h"
#include "whisper/kernels/ops.h"
#include "whisper/kernels/vec_math.h"
#include "whisper/thread_budget.h"

namespace talmirone::whisper {

namespace {

constexpr int kQueryBlock = 64;
constexpr int kSmallQueries = 8;  // up to this many query rows: vector loops beat a matrix-product call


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

// scores[i, :] = scale * q_i . K^T for a few queries, K given as rows of stride ldk.
void scores_rows(const float* q, int ldq, int nq, const float* k, int ldk, int nk, int dh, float scale, float* s) {
  for (int j = 0; j < nk; ++j) {
    const float* kj = k + static_cast<std::size_t>(j) * ldk;
    for (int i = 0; i < nq; ++i) s[static_cast<std::size_t>(i) * nk + j] = scale * dot(q + static_cast<std::size_t>(i) * ldq, kj, dh);
  }
}

// Same with K transposed ([dh, nk], stride ldkt): each key-feature row updates every score row.
void scores_transposed(const float* q, int ldq, int nq, const float* kt, int ldkt, int nk, int dh, float scale, float* s) {
  std::fill(s, s + static_cast<std::size_t>(nq) * nk, 0.f);
  for (int c = 0; c < dh; ++c) {
    const float* row = kt + static_cast<std::size_t>(c) * ldkt;
    for (int i = 0; i < nq; ++i) axpy(scale * q[static_cast<std::size_t>(i) * ldq + c], row, s + static_cast<std::size_t>(i) * nk, nk);
  }
}

// out[i, :] = sum_j p[i, j] v_j for a few queries: each value row is read once for all of them.
void weighted_values(const float* p, int nq, int nk, const float* v, int ldv, int dh, float* out, int ldo) {
  for (int i = 0; i < nq; ++i) std::fill(out + static_cast<std::size_t>(i) * ldo, out + static_cast<std::size_t>(i) * ldo + dh, 0.f);
  for (int j = 0; j < nk; ++j) {
    const float* vj = v + static_cast<std::size_t>(j) * ldv;
    for (int i = 0; i < nq; ++i) axpy(p[static_cast<std::size_t>(i) * nk + j], vj, out + static_cast<std::size_t>(i) * ldo, dh);
  }
}

// One (sequence, head, query block) task. Few queries: vector loops; many: two matrix products.
void attend_block(const AttentionArgs& a, int b, int h, int q0, int nq, float scale, std::vector<float>& scores,
                  KernelBackend backend) {
  const float* q = a.q + (static_cast<std::size_t>(b) * a.nq + q0) * a.ldq + static_cast<std::size_t>(h) * a.dh;
  const float* k = a.k_transposed ? a.k[b] + static_cast<std::size_t>(h) * a.dh * a.ldkt
                                  : a.k[b] + static_cast<std::size_t>(h) * a.dh;
  const float* v = a.v[b] + static_cast<std::size_t>(h) * a.dh;
  float* out = a.out + (static_cast<std::size_t>(b) * a.nq + q0) * a.ldo + static_cast<std::size_t>(h) * a.dh;
  scores.resize(static_cast<std::size_t>(nq) * a.nk);
  const bool small = nq <= kSmallQueries && backend == KernelBackend::fast;
  if (a.k_transposed) {
    if (small) scores_transposed(q, a.ldq, nq, k, a.ldkt, a.nk, a.dh, scale, scores.data());
    else sgemm(false, nq, a.nk, a.dh, scale, q, a.ldq, k, a.ldkt, 0.f, scores.data(), a.nk, backend);
  } else {
    if (small) scores_rows(q, a.ldq, nq, k, a.ldkv, a.nk, a.dh, scale, scores.data());
    else sgemm(true, nq, a.nk, a.dh, scale, q, a.ldq, k, a.ldkv, 0.f, scores.data(), a.nk, backend);
  }
  for (int i = 0; i < nq; ++i) {
    float* row = scores.data() + static_cast<std::size_t>(i) * a.nk;
    int visible = a.nk;
    if (a.causal_base >= 0) visible = std::min(a.nk, a.causal_base + q0 + i + 1);
    for (int j = visible; j < a.nk; ++j) row[j] = 0.f;
    softmax_inplace(row, visible);
  }
  if (small) weighted_values(scores.data(), nq, a.nk, v, a.ldkv, a.dh, out, a.ldo);
  else sgemm(false, nq, a.dh, a.nk, 1.f, scores.data(), a.nk, v, a.ldkv, 0.f, out, a.ldo, backend);
}

void run(const AttentionArgs& a, KernelBackend backend) {
  const float scale = 1.f / std::sqrt(static_cast<float>(a.dh));
  const int blocks = (a.nq + kQueryBlock - 1) / kQueryBlock;
  const int tasks = a.batch * a.heads * blocks;
  const double work = static_cast<double>(a.batch) * a.nq * a.nk * a.dh * a.heads;
  const int threads = work >= 1.0e6 ? std::min(thread_budget(), tasks) : 1;
#pragma omp parallel num_threads(threads)
  {
    // Products inside a task run on this thread alone.
    if (threads > 1) omp_set_num_threads(1);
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
