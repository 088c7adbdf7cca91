#include "whisper/kernels/ops.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "whisper/kernels/tile_pool.h"
#include "whisper/kernels/vec_math.h"
#include "whisper/thread_budget.h"

namespace talmirone::whisper {

namespace {

// The reference runtime runs its AVX2 kernels by default (AVX-512 only when asked for), so its
// vector sums run in 8 interleaved lanes, folded pairwise at the end: lanes i and i + 4, then
// i + 2, then i + 1.
constexpr int kLanes = 8;

inline float fold(float* lanes, int width) {
    for (int w = width / 2; w >= 1; w /= 2)
        for (int i = 0; i < w; ++i) lanes[i] = lanes[i + w] + lanes[i];
    return lanes[0];
}

}  // namespace

// The reference runtime's float layer norm, step for step: sum and sum of squares in 8 lanes
// (squares rounded, then added), folded to 4 lanes; a 4-wide step for a remainder of 4 or more
// (squares by fused multiply-add), folded; the rest one by one; mean and variance with the
// reciprocal of the width; then (x - mean) * (rstd * gamma) + beta as one fused step.
TALMIRONE_EXACT_CLONES
static void layer_norm_row(const float* x, int d, const float* gamma, const float* beta, float* out) {
    float sum = 0.f, sq = 0.f;
    int j = 0;
    if (d >= kLanes) {
        float s[kLanes] = {}, q[kLanes] = {};
        for (; j + kLanes <= d; j += kLanes)
            for (int l = 0; l < kLanes; ++l) {
                const float square = x[j + l] * x[j + l];
                s[l] += x[j + l];
                q[l] += square;
            }
        for (int l = 0; l < 4; ++l) s[l] = s[l + 4] + s[l], q[l] = q[l + 4] + q[l];
        if (d - j >= 4) {
            for (int l = 0; l < 4; ++l) s[l] += x[j + l], q[l] = std::fma(x[j + l], x[j + l], q[l]);
            j += 4;
        }
        sum = fold(s, 4);
        sq = fold(q, 4);
    }
    for (; j < d; ++j) sq = std::fma(x[j], x[j], sq), sum += x[j];
    const float inv_d = 1.f / static_cast<float>(d);
    const float mean = sum * inv_d;
    const float var = std::max(std::fma(sq, inv_d, -(mean * mean)), 0.f);
    const float rstd = 1.f / std::sqrt(var + kLayerNormEpsilon);
    for (int i = 0; i < d; ++i) out[i] = std::fma(x[i] - mean, rstd * gamma[i], beta[i]);
}

void layer_norm(const float* x, int rows, int d, const float* gamma, const float* beta, float* out) {
    constexpr int kRowsPerTile = 32;
    const int threads = rows >= 64 ? thread_budget() : 1;
    run_tiles(tile_count(rows, kRowsPerTile), threads, [&](int tile) {
        const auto [r0, r1] = tile_bounds(tile, rows, kRowsPerTile);
        for (long long r = r0; r < r1; ++r)
            layer_norm_row(x + static_cast<std::size_t>(r) * d, d, gamma, beta,
                           out + static_cast<std::size_t>(r) * d);
    });
}

float gelu(float x) { return vec::gelu(x); }

TALMIRONE_EXACT_CLONES
static void gelu_span(float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) x[i] = vec::gelu(x[i]);
}

void gelu_inplace(float* x, std::size_t n) {
    constexpr long long kValuesPerTile = 32768;
    const int threads = n >= 65536 ? thread_budget() : 1;
    const long long size = static_cast<long long>(n);
    run_tiles(tile_count(size, kValuesPerTile), threads, [&](int tile) {
        const auto [b, e] = tile_bounds(tile, size, kValuesPerTile);
        gelu_span(x + b, static_cast<std::size_t>(e - b));
    });
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// The compiler keeps a running maximum in one scalar (a vector form would need it to assume no NaN
// and no signed zeros), which costs the encoder's 1500-wide softmax rows more than their exps.
// (GCC 12 takes the self-initialised placeholder inside the intrinsics for an uninitialised value.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <bool Abs>
__attribute__((target("avx512f"))) float row_max_avx512(const float* x, int n) {
    __m512 m = _mm512_loadu_ps(x);
    if (Abs) m = _mm512_abs_ps(m);
    int i = 16;
    for (; i + 16 <= n; i += 16) {
        __m512 v = _mm512_loadu_ps(x + i);
        if (Abs) v = _mm512_abs_ps(v);
        m = _mm512_max_ps(m, v);
    }
    float lanes[16];
    _mm512_storeu_ps(lanes, m);
    float mx = *std::max_element(lanes, lanes + 16);
    for (; i < n; ++i) mx = std::max(mx, Abs ? std::fabs(x[i]) : x[i]);
    return mx;
}
#pragma GCC diagnostic pop

bool has_avx512f() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }();
    return yes;
}
#endif

}  // namespace

float row_max(const float* x, int n) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (n >= 16 && has_avx512f()) return row_max_avx512<false>(x, n);
#endif
    float mx = x[0];
    for (int i = 1; i < n; ++i) mx = std::max(mx, x[i]);
    return mx;
}

float row_abs_max(const float* x, int n) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (n >= 16 && has_avx512f()) return row_max_avx512<true>(x, n);
#endif
    float mx = 0.f;
    for (int i = 0; i < n; ++i) mx = std::max(mx, std::fabs(x[i]));
    return mx;
}

// The reference runtime's softmax: exp(x - max), the sum in 8 lanes folded pairwise plus the
// remainder one by one (one by one throughout for 8 values or fewer), times 1 / sum.
TALMIRONE_EXACT_CLONES
void softmax_inplace(float* x, int n) {
    const float mx = row_max(x, n);
    for (int i = 0; i < n; ++i) x[i] = vec::exp(x[i] - mx);
    float sum = 0.f;
    int i = 0;
    if (n > kLanes) {
        float lanes[kLanes] = {};
        for (; i + kLanes <= n; i += kLanes)
            for (int l = 0; l < kLanes; ++l) lanes[l] += x[i + l];
        sum = fold(lanes, kLanes);
    }
    for (; i < n; ++i) sum += x[i];
    const float inv = 1.f / sum;
    for (int k = 0; k < n; ++k) x[k] *= inv;
}

}  // namespace talmirone::whisper

#include <vector>

#include "whisper/kernels/conv1d.h"

namespace talmirone::whisper {

void conv1d_k3_gelu(const float* in, int c_in, int t_in, const float* weight, const float* bias, int c_out,
                    int stride, float* out) {
    const int t_out = (t_in + 2 - 3) / stride + 1;
    if (t_out <= 0) return;
    conv1d_k3(in, c_in, t_in, weight, bias, c_out, stride, out, kernel_backend());
    gelu_inplace(out, static_cast<std::size_t>(t_out) * c_out);
}

}  // namespace talmirone::whisper
