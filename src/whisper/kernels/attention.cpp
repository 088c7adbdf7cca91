#include "whisper/kernels/attention.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "whisper/kernels/attention_few_rows.h"
#include "whisper/kernels/sgemm.h"
#include "whisper/kernels/ops.h"
#include "whisper/kernels/tile_pool.h"
#include "whisper/kernels/vec_math.h"
#include "whisper/thread_budget.h"

namespace talmirone::whisper {

namespace {

constexpr int kQueryBlock = 64;
// Up to this many query rows vector loops beat a matrix-product call (at most kMaxSmallQueries).
constexpr int kSmallQueries = 8;

TALMIRONE_CLONES
float dot(const float* a, const float* b, int n) {
    float s = 0.f;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// scores[i, :] = scale * q_i . K^T for a few queries, K given as rows of stride ldk.
void scores_rows(const float* q, int ldq, int nq, const float* k, int ldk, int nk, int dh, float scale,
                 float* s) {
    for (int j = 0; j < nk; ++j) {
        const float* kj = k + static_cast<std::size_t>(j) * ldk;
        for (int i = 0; i < nq; ++i)
            s[static_cast<std::size_t>(i) * nk + j] =
                scale * dot(q + static_cast<std::size_t>(i) * ldq, kj, dh);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// AVX-512 forms of the two few-query loops, with the accumulators held in registers. Chosen at run
// time; the loops below serve every other CPU.
constexpr int kMaxSmallQueries = 8;

__attribute__((target("avx512f"))) void scores_blocked_avx512(const float* q, int ldq, int nq,
                                                              const float* kb, int width, int col0, int nk,
                                                              int dh, float scale, float* s) {
    const int blocks = (nk + 15) / 16;
    const __m512 sc = _mm512_set1_ps(scale);
    for (int jb = 0; jb < blocks; ++jb) {
        const float* base = kb + (static_cast<std::size_t>(jb) * width + col0) * 16;
        __m512 acc[kMaxSmallQueries];
        for (int i = 0; i < nq; ++i) acc[i] = _mm512_setzero_ps();
        for (int c = 0; c < dh; ++c) {
            const __m512 k = _mm512_loadu_ps(base + static_cast<std::size_t>(c) * 16);
            for (int i = 0; i < nq; ++i)
                acc[i] = _mm512_fmadd_ps(_mm512_set1_ps(q[static_cast<std::size_t>(i) * ldq + c]), k, acc[i]);
        }
        const int n = std::min(16, nk - jb * 16);
        const __mmask16 m = static_cast<__mmask16>((1u << n) - 1);
        for (int i = 0; i < nq; ++i)
            _mm512_mask_storeu_ps(s + static_cast<std::size_t>(i) * nk + jb * 16, m,
                                  _mm512_mul_ps(acc[i], sc));
    }
}

// dh == 64: each query's output is four registers, updated by every value row.
__attribute__((target("avx512f"))) void weighted_values_avx512_64(const float* p, int nq, int nk,
                                                                  const float* v, int ldv, float* out,
                                                                  int ldo) {
    __m512 acc[kMaxSmallQueries][4];
    for (int i = 0; i < nq; ++i)
        for (int r = 0; r < 4; ++r) acc[i][r] = _mm512_setzero_ps();
    for (int j = 0; j < nk; ++j) {
        const float* vj = v + static_cast<std::size_t>(j) * ldv;
        const __m512 v0 = _mm512_loadu_ps(vj), v1 = _mm512_loadu_ps(vj + 16), v2 = _mm512_loadu_ps(vj + 32),
                     v3 = _mm512_loadu_ps(vj + 48);
        for (int i = 0; i < nq; ++i) {
            const __m512 a = _mm512_set1_ps(p[static_cast<std::size_t>(i) * nk + j]);
            acc[i][0] = _mm512_fmadd_ps(a, v0, acc[i][0]);
            acc[i][1] = _mm512_fmadd_ps(a, v1, acc[i][1]);
            acc[i][2] = _mm512_fmadd_ps(a, v2, acc[i][2]);
            acc[i][3] = _mm512_fmadd_ps(a, v3, acc[i][3]);
        }
    }
    for (int i = 0; i < nq; ++i)
        for (int r = 0; r < 4; ++r)
            _mm512_storeu_ps(out + static_cast<std::size_t>(i) * ldo + 16 * r, acc[i][r]);
}

bool has_avx512() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }();
    return yes;
}
#endif

// Scores over blocked keys for a few queries.
TALMIRONE_CLONES
void scores_blocked(const float* q, int ldq, int nq, const float* kb, int width, int col0, int nk, int dh,
                    float scale, float* s) {
    const int blocks = (nk + 15) / 16;
    for (int jb = 0; jb < blocks; ++jb) {
        const float* base = kb + (static_cast<std::size_t>(jb) * width + col0) * 16;
        const int n = std::min(16, nk - jb * 16);
        for (int i = 0; i < nq; ++i) {
            const float* qi = q + static_cast<std::size_t>(i) * ldq;
            float acc[16] = {};
            for (int c = 0; c < dh; ++c)
                for (int jj = 0; jj < 16; ++jj)
                    acc[jj] += qi[c] * base[static_cast<std::size_t>(c) * 16 + jj];
            for (int jj = 0; jj < n; ++jj)
                s[static_cast<std::size_t>(i) * nk + jb * 16 + jj] = acc[jj] * scale;
        }
    }
}

// out[i, :] = sum_j p[i, j] v_j for a few queries, V given as rows of stride ldv.
TALMIRONE_CLONES
void weighted_values(const float* p, int nq, int nk, const float* v, int ldv, int dh, float* out, int ldo) {
    for (int i = 0; i < nq; ++i)
        std::fill(out + static_cast<std::size_t>(i) * ldo, out + static_cast<std::size_t>(i) * ldo + dh, 0.f);
    for (int j = 0; j < nk; ++j) {
        const float* vj = v + static_cast<std::size_t>(j) * ldv;
        for (int i = 0; i < nq; ++i) {
            const float a = p[static_cast<std::size_t>(i) * nk + j];
            float* o = out + static_cast<std::size_t>(i) * ldo;
            for (int c = 0; c < dh; ++c) o[c] += a * vj[c];
        }
    }
}

// One (sequence, head, query block) task. Few queries: vector loops; many: two matrix products.
void attend_block(const AttentionArgs& a, int b, int h, int q0, int nq, float scale,
                  std::vector<float>& scores, KernelBackend backend) {
    const float* q =
        a.q + (static_cast<std::size_t>(b) * a.nq + q0) * a.ldq + static_cast<std::size_t>(h) * a.dh;
    const float* k = a.k_blocked ? a.k[b] : a.k[b] + head_offset(a, h);
    const float* v = a.v[b] + head_offset(a, h);
    float* out =
        a.out + (static_cast<std::size_t>(b) * a.nq + q0) * a.ldo + static_cast<std::size_t>(h) * a.dh;
    scores.resize(static_cast<std::size_t>(nq) * a.nk);
    if (backend == KernelBackend::fast && few_rows_match_onednn(a, nq))
        return attend_few_rows(a, h, q0, nq, scale, scores.data());
    // A few queries over plain keys (decoder steps) go through oneDNN's products one sequence and
    // head at a time, as the reference runtime runs them, so that they sum in its order; blocked keys
    // keep the own register kernels.
    const bool small = nq <= kSmallQueries && backend == KernelBackend::fast && a.k_blocked;
    if (a.k_blocked) {
        const int width = a.heads * a.dh;
        for (int i0 = 0; i0 < nq; i0 += kMaxSmallQueries) {  // query chunks the register kernels take
            const int n = std::min(kMaxSmallQueries, nq - i0);
            const float* qi = q + static_cast<std::size_t>(i0) * a.ldq;
            float* si = scores.data() + static_cast<std::size_t>(i0) * a.nk;
#if defined(__x86_64__) && defined(__GNUC__)
            if (has_avx512() && backend == KernelBackend::fast)
                scores_blocked_avx512(qi, a.ldq, n, k, width, h * a.dh, a.nk, a.dh, scale, si);
            else
#endif
                scores_blocked(qi, a.ldq, n, k, width, h * a.dh, a.nk, a.dh, scale, si);
        }
    } else if (small) {
        scores_rows(q, a.ldq, nq, k, a.ldkv, a.nk, a.dh, scale, scores.data());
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
#if defined(__x86_64__) && defined(__GNUC__)
        if (has_avx512() && a.dh == 64)
            weighted_values_avx512_64(scores.data(), nq, a.nk, v, a.ldkv, out, a.ldo);
        else
#endif
            weighted_values(scores.data(), nq, a.nk, v, a.ldkv, a.dh, out, a.ldo);
    } else {
        sgemm(false, nq, a.dh, a.nk, 1.f, scores.data(), a.nk, v, a.ldkv, 0.f, out, a.ldo, backend);
    }
}

void run(const AttentionArgs& a, KernelBackend backend) {
    const float scale = 1.f / std::sqrt(static_cast<float>(a.dh));
    const int blocks = (a.nq + kQueryBlock - 1) / kQueryBlock;
    const int tasks = a.batch * a.heads * blocks;
    const double work = static_cast<double>(a.batch) * a.nq * a.nk * a.dh * a.heads;
    const int threads = work >= 1.0e6 ? thread_budget() : 1;
    // Products inside a task run on its thread alone, as the reference runtime's are (oneDNN splits a
    // long sum over its threads, which would change the order with the thread count).
    run_tiles(tasks, threads, [&](int t) {
        thread_local std::vector<float> scores;
        const int blk = t % blocks;
        const int h = (t / blocks) % a.heads;
        const int b = t / (blocks * a.heads);
        const int q0 = blk * kQueryBlock;
        attend_block(a, b, h, q0, std::min(kQueryBlock, a.nq - q0), scale, scores, backend);
    });
}

}  // namespace

void to_key_blocks(const float* k, int ldk, int nk, int width, float* blocked) {
    const int blocks = (nk + 15) / 16;
    for (int jb = 0; jb < blocks; ++jb)
        for (int jj = 0; jj < 16; ++jj) {
            const int j = jb * 16 + jj;
            float* dst = blocked + static_cast<std::size_t>(jb) * width * 16 + jj;
            if (j < nk) {
                const float* src = k + static_cast<std::size_t>(j) * ldk;
                for (int c = 0; c < width; ++c) dst[static_cast<std::size_t>(c) * 16] = src[c];
            } else {
                for (int c = 0; c < width; ++c) dst[static_cast<std::size_t>(c) * 16] = 0.f;
            }
        }
}

void multi_head_attention(const AttentionArgs& a) { run(a, kernel_backend()); }
void multi_head_attention_reference(const AttentionArgs& a) { run(a, KernelBackend::reference); }

}  // namespace talmirone::whisper
