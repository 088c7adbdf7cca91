#include "whisper/kernels/attention_few_rows.h"

#include <algorithm>
#include <cstddef>

#include <oneapi/dnnl/dnnl.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "whisper/kernels/attention.h"
#include "whisper/kernels/ops.h"

namespace talmirone::whisper {

#if defined(__x86_64__) && defined(__GNUC__)

// GCC 12 takes the self-initialised placeholder inside its shuffle intrinsics for an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

constexpr int kHeadWidth = 64;
// oneDNN's block over the summed dimension of the weighted values: partial sums of 384 keys, added
// one after another; when the keys are not a multiple of it, the last two blocks share the rest.
constexpr int kSumBlock = 384;
// Queries whose weighted values stay in registers at once (6 x 4 accumulators).
constexpr int kValueQueries = 6;

bool onednn_runs_avx512() {
    static const bool yes = [] {
        __builtin_cpu_init();
        const dnnl_version_t* v = dnnl_version();
        const auto isa = static_cast<unsigned>(dnnl_get_effective_cpu_isa());
        const auto core = static_cast<unsigned>(dnnl_cpu_isa_avx512_core);
        return __builtin_cpu_supports("avx512f") != 0 && v->major == 3 && v->minor == 1 &&
               (isa & core) == core;
    }();
    return yes;
}

// The sums of 16 vectors, lane f of the result holding the sum of a[f]'s lanes, each folded as a
// halving tree (lane l + lane l + 8, then + 4, + 2, + 1), the order oneDNN folds a 16-lane dot product.
__attribute__((target("avx512f"))) __m512 fold16(const __m512* a) {
    __m512 x[8], y[4], u[2];
    for (int k = 0; k < 8; ++k)  // 256-bit halves: x[k] holds a[2k]'s eight sums, then a[2k+1]'s
        x[k] = _mm512_add_ps(_mm512_shuffle_f32x4(a[2 * k], a[2 * k + 1], 0x44),
                             _mm512_shuffle_f32x4(a[2 * k], a[2 * k + 1], 0xEE));
    for (int k = 0; k < 4; ++k)  // 128-bit lane r of y[k]: the four sums of a[4k + r]
        y[k] = _mm512_add_ps(_mm512_shuffle_f32x4(x[2 * k], x[2 * k + 1], 0x88),
                             _mm512_shuffle_f32x4(x[2 * k], x[2 * k + 1], 0xDD));
    for (int k = 0; k < 2; ++k)  // lane r of u[k]: two sums of a[8k + r], two of a[8k + 4 + r]
        u[k] = _mm512_add_ps(_mm512_shuffle_ps(y[2 * k], y[2 * k + 1], 0x44),
                             _mm512_shuffle_ps(y[2 * k], y[2 * k + 1], 0xEE));
    // Element 4r + t now holds the sum of a[4t + r]: transpose back.
    const __m512 f = _mm512_add_ps(_mm512_shuffle_ps(u[0], u[1], 0x88), _mm512_shuffle_ps(u[0], u[1], 0xDD));
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm512_permutexvar_ps(order, f);
}

// scores[i, j] = scale * q_i . k_j over one head: lane l of a dot product sums features l, l + 16,
// l + 32, l + 48 in turn, then the lanes fold (fold16). With 64 features the scale is 1/8, exact
// whether it is applied before or after the sum.
__attribute__((target("avx512f"))) void scores(const float* q, int ldq, int nq, const float* k, int ldk,
                                               int nk, float scale, float* s) {
    const __m512 sc = _mm512_set1_ps(scale);
    for (int j0 = 0; j0 < nk; j0 += 16) {
        const int n = std::min(16, nk - j0);
        for (int i = 0; i < nq; ++i) {
            const float* qi = q + static_cast<std::size_t>(i) * ldq;
            const __m512 q0 = _mm512_loadu_ps(qi), q1 = _mm512_loadu_ps(qi + 16),
                         q2 = _mm512_loadu_ps(qi + 32), q3 = _mm512_loadu_ps(qi + 48);
            __m512 acc[16];
            for (int f = 0; f < 16; ++f) {
                if (f >= n) {
                    acc[f] = _mm512_setzero_ps();
                    continue;
                }
                const float* kf = k + static_cast<std::size_t>(j0 + f) * ldk;
                __m512 d = _mm512_mul_ps(q0, _mm512_loadu_ps(kf));
                d = _mm512_fmadd_ps(q1, _mm512_loadu_ps(kf + 16), d);
                d = _mm512_fmadd_ps(q2, _mm512_loadu_ps(kf + 32), d);
                acc[f] = _mm512_fmadd_ps(q3, _mm512_loadu_ps(kf + 48), d);
            }
            _mm512_mask_storeu_ps(s + static_cast<std::size_t>(i) * nk + j0,
                                  static_cast<__mmask16>((1u << n) - 1), _mm512_mul_ps(fold16(acc), sc));
        }
    }
}

// out[i, :] (+)= sum over keys j0 .. j1 - 1 of p[i, j] v_j, one chain of fused steps per output in key
// order; the first block stores, later ones add their sum to the stored one.
template <int NQ>
__attribute__((target("avx512f"))) void values_block(const float* p, int ldp, const float* v, int ldv, int j0,
                                                     int j1, bool first, float* out, int ldo) {
    __m512 acc[NQ][4];
    for (int i = 0; i < NQ; ++i)
        for (int r = 0; r < 4; ++r) acc[i][r] = _mm512_setzero_ps();
    for (int j = j0; j < j1; ++j) {
        const float* vj = v + static_cast<std::size_t>(j) * ldv;
        const __m512 v0 = _mm512_loadu_ps(vj), v1 = _mm512_loadu_ps(vj + 16), v2 = _mm512_loadu_ps(vj + 32),
                     v3 = _mm512_loadu_ps(vj + 48);
        for (int i = 0; i < NQ; ++i) {
            const __m512 a = _mm512_set1_ps(p[static_cast<std::size_t>(i) * ldp + j]);
            acc[i][0] = _mm512_fmadd_ps(a, v0, acc[i][0]);
            acc[i][1] = _mm512_fmadd_ps(a, v1, acc[i][1]);
            acc[i][2] = _mm512_fmadd_ps(a, v2, acc[i][2]);
            acc[i][3] = _mm512_fmadd_ps(a, v3, acc[i][3]);
        }
    }
    for (int i = 0; i < NQ; ++i)
        for (int r = 0; r < 4; ++r) {
            float* o = out + static_cast<std::size_t>(i) * ldo + 16 * r;
            _mm512_storeu_ps(o, first ? acc[i][r] : _mm512_add_ps(_mm512_loadu_ps(o), acc[i][r]));
        }
}

void values_block_rows(int nq, const float* p, int ldp, const float* v, int ldv, int j0, int j1, bool first,
                       float* out, int ldo) {
    switch (nq) {
        case 1:
            return values_block<1>(p, ldp, v, ldv, j0, j1, first, out, ldo);
        case 2:
            return values_block<2>(p, ldp, v, ldv, j0, j1, first, out, ldo);
        case 3:
            return values_block<3>(p, ldp, v, ldv, j0, j1, first, out, ldo);
        case 4:
            return values_block<4>(p, ldp, v, ldv, j0, j1, first, out, ldo);
        case 5:
            return values_block<5>(p, ldp, v, ldv, j0, j1, first, out, ldo);
        default:
            return values_block<6>(p, ldp, v, ldv, j0, j1, first, out, ldo);
    }
}

// Length of summed block b of `blocks` over nk keys (see kSumBlock).
int sum_block_length(int nk, int b, int blocks) {
    if (nk % kSumBlock == 0 || b < blocks - 2) return kSumBlock;
    if (blocks == 1) return nk;
    const int rest = nk - (blocks - 2) * kSumBlock;
    return b == blocks - 2 ? (rest + 1) / 2 : rest / 2;
}

void weighted_values(const float* p, int nq, int nk, const float* v, int ldv, float* out, int ldo) {
    const int blocks = (nk + kSumBlock - 1) / kSumBlock;
    for (int i0 = 0; i0 < nq;) {
        // 7 or 8 rows as 4 + 3 or 4 + 4 (each output's sums do not depend on the split)
        const int left = nq - i0;
        const int n = left <= kValueQueries ? left : (left + 1) / 2;
        for (int b = 0, j0 = 0; b < blocks; ++b) {
            const int len = sum_block_length(nk, b, blocks);
            values_block_rows(n, p + static_cast<std::size_t>(i0) * nk, nk, v, ldv, j0, j0 + len, b == 0,
                              out + static_cast<std::size_t>(i0) * ldo, ldo);
            j0 += len;
        }
        i0 += n;
    }
}

}  // namespace

bool few_rows_match_onednn(const AttentionArgs& a, int nq) {
    return a.batch == 1 && a.dh == kHeadWidth && nq >= 2 && nq <= 8 && !a.k_blocked && a.causal_base < 0 &&
           onednn_runs_avx512();
}

void attend_few_rows(const AttentionArgs& a, int h, int q0, int nq, float scale, float* s) {
    const std::size_t col = static_cast<std::size_t>(h) * a.dh;
    const float* q = a.q + static_cast<std::size_t>(q0) * a.ldq + col;
    scores(q, a.ldq, nq, a.k[0] + head_offset(a, h), a.ldkv, a.nk, scale, s);
    for (int i = 0; i < nq; ++i) softmax_inplace(s + static_cast<std::size_t>(i) * a.nk, a.nk);
    weighted_values(s, nq, a.nk, a.v[0] + head_offset(a, h), a.ldkv,
                    a.out + static_cast<std::size_t>(q0) * a.ldo + col, a.ldo);
}

#pragma GCC diagnostic pop

#else

bool few_rows_match_onednn(const AttentionArgs&, int) { return false; }
void attend_few_rows(const AttentionArgs&, int, int, int, float, float*) {}

#endif

}  // namespace talmirone::whisper
