#include "whisper/kernels/linear_int8.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "whisper/kernels/dnnl_status.h"
#include "whisper/kernels/int8_rows.h"
#include "whisper/kernels/ops.h"
#include "whisper/kernels/tile_pool.h"
#include "whisper/kernels/vec_math.h"
#include "whisper/thread_budget.h"

namespace talmirone::whisper {

namespace {

// Decoder steps (up to 8 rows): the own kernel streams each weight matrix once, where oneDNN
// repacks it on every call (measured on base decoder steps, one thread: 6.9 against 8.1 ms).
constexpr int kFewRows = 8;
// Few rows: tiles of whole weight rows, about this many weight bytes each; a layer gets one thread
// per kFewRowsBytesPerThread at most (waking a helper costs more than a small layer's product).
constexpr long long kFewRowsTileBytes = 64LL << 10;
constexpr long long kFewRowsBytesPerThread = 256LL << 10;
// Many rows: tiles of kBlock input rows x kBlock weight rows, each one single-threaded oneDNN
// product; quantisation in tiles of kQuantRows rows. Layers with both sides of at least
// kLargeBlockFrom take tiles of kLargeBlock (fewer repacks of the same rows by oneDNN: a medium
// encoder window 2-3 % faster on 2 threads, 6 % on 4); smaller layers keep enough tiles for
// every thread. The integer sums are exact, so the tiling changes no result.
constexpr int kBlock = 256;
constexpr int kLargeBlock = 512;
constexpr int kLargeBlockFrom = 1024;
constexpr int kQuantRows = 32;

// oneDNN's u8 x s8 product is exact where it runs on VNNI (four products summed straight into 32
// bits). Its AVX2 and AVX-512 kernels without VNNI first add each pair of u8 * s8 products in 16 bits
// with saturation (vpmaddubsw), so a pair beyond 32767 comes out wrong. The library's effective
// instruction set already honours ONEDNN_MAX_CPU_ISA / DNNL_MAX_CPU_ISA. The enumerators are bit
// masks in which each level holds the ones below it (their values differ between releases).
bool detect_int8_gemm_exact() {
    const unsigned isa = static_cast<unsigned>(dnnl_get_effective_cpu_isa());
    const auto reaches = [isa](dnnl_cpu_isa_t level) {
        return (isa & level) == static_cast<unsigned>(level);
    };
    return reaches(dnnl_cpu_isa_avx512_core_vnni) || reaches(dnnl_cpu_isa_avx2_vnni);
}

// Where oneDNN's product is not exact, the quantised input a (1..255) is split into lo = a >> 1 and
// hi = a - lo, both at most 128: a pair lo * w + lo' * w' then lies in [-32768, 32512] and the 16-bit
// pair sums cannot saturate. The two products add up to the exact one.
TALMIRONE_CLONES
void split_u8(std::uint8_t* a, std::uint8_t* hi, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t lo = static_cast<std::uint8_t>(a[i] >> 1);
        hi[i] = static_cast<std::uint8_t>(a[i] - lo);
        a[i] = lo;
    }
}

TALMIRONE_CLONES
void add_block(std::int32_t* c, const std::int32_t* c_hi, int rows, int cols, int ldc) {
    for (int r = 0; r < rows; ++r) {
        std::int32_t* cr = c + static_cast<std::size_t>(r) * ldc;
        const std::int32_t* hr = c_hi + static_cast<std::size_t>(r) * ldc;
        for (int j = 0; j < cols; ++j) cr[j] += hr[j];
    }
}

// c[rows, n] (stride ldc) = a[rows, k] (stride lda) * w[n, k]^T + comp, on the calling thread. With
// a_hi (the split above) a holds the low halves, and the high halves' product goes to c_hi (same
// layout as c) and is added.
void u8s8_product(int rows, int n, int k, const std::uint8_t* a, const std::uint8_t* a_hi, int lda,
                  const std::int8_t* w, const std::int32_t* comp, std::int32_t* c, std::int32_t* c_hi,
                  int ldc) {
    keep_library_single_threaded();
    check_dnnl(dnnl_gemm_u8s8s32('N', 'T', 'R', rows, n, k, 1.f, a, lda, 0, w, k, 0, 0.f, c, ldc, comp),
               "int8 matrix product");
    if (!a_hi) return;
    static const std::int32_t zero = 0;
    check_dnnl(
        dnnl_gemm_u8s8s32('N', 'T', 'F', rows, n, k, 1.f, a_hi, lda, 0, w, k, 0, 0.f, c_hi, ldc, &zero),
        "int8 matrix product");
    add_block(c, c_hi, rows, n, ldc);
}

// Per-row symmetric quantisation of the input as the reference runtime does it: s = 127 / max|row|
// (1 for a zero row), and the shifted value x * s + 128 (one fused multiply-add, so the low bits
// of x * s are lost before rounding) rounded to nearest even; the u8 x s8 product takes it as it is, the s8
// forms subtract the 128 again. (Rounding x * s first and shifting after differs from it now and then, and
// the int8 network turns each such difference into a whole quantisation step.)
TALMIRONE_EXACT_CLONES
void quantize_row_u8(const float* x, int n, float s, std::uint8_t* q) {
    for (int k = 0; k < n; ++k)
        q[k] = static_cast<std::uint8_t>(static_cast<int>(vec::round_even(std::fma(x[k], s, 128.f))));
}

TALMIRONE_EXACT_CLONES
void quantize_row_s8(const float* x, int n, float s, std::int8_t* q) {
    for (int k = 0; k < n; ++k)
        q[k] = static_cast<std::int8_t>(static_cast<int>(vec::round_even(std::fma(x[k], s, 128.f))) - 128);
}

template <class T>
void quantize_input(const float* x, int rows, int in, T* q, float* scales) {
    for (int r = 0; r < rows; ++r) {
        const float* xr = x + static_cast<std::size_t>(r) * in;
        const float amax = row_abs_max(xr, in);
        const float s = amax > 0.f ? 127.f / amax : 1.f;
        scales[r] = s;
        T* qr = q + static_cast<std::size_t>(r) * in;
        if constexpr (std::is_unsigned_v<T>)
            quantize_row_u8(xr, in, s, qr);
        else
            quantize_row_s8(xr, in, s, qr);
    }
}

TALMIRONE_EXACT_CLONES
void finish_row(const std::int32_t* c, const float* wscale, const float* bias, float inv_in, bool gelu_act,
                float* y, int n) {
    if (gelu_act) {
        for (int j = 0; j < n; ++j)
            y[j] = vec::gelu(static_cast<float>(c[j]) * inv_in / wscale[j] + (bias ? bias[j] : 0.f));
    } else {
        for (int j = 0; j < n; ++j)
            y[j] = static_cast<float>(c[j]) * inv_in / wscale[j] + (bias ? bias[j] : 0.f);
    }
}

// y rows [r0, r1), columns [col0, col0 + cols) from the integer sums c (row r at c + (r - r0) * ldc).
void finish(const std::int32_t* c, int ldc, int r0, int r1, const QuantizedLinear& w, const float* in_scales,
            float* y, Activation act, int col0, int cols) {
    for (int r = r0; r < r1; ++r) {
        const std::int32_t* cr = c + static_cast<std::size_t>(r - r0) * ldc;
        float* yr = y + static_cast<std::size_t>(r) * w.out;
        finish_row(cr, w.scale.data() + col0, w.bias.empty() ? nullptr : w.bias.data() + col0,
                   1.f / in_scales[r], act == Activation::gelu, yr + col0, cols);
    }
}

void linear_few_rows(const float* x, int rows, const QuantizedLinear& w, float* y, Activation act) {
    thread_local std::vector<std::int8_t> q;
    thread_local std::vector<std::uint8_t> qu;
    thread_local std::vector<float> s;
    thread_local std::vector<std::int32_t> c;
    q.resize(static_cast<std::size_t>(rows) * w.in);
    qu.resize(q.size());
    s.resize(rows);
    c.resize(static_cast<std::size_t>(rows) * w.out);
    std::int8_t* const qp = q.data();
    std::uint8_t* const qup = qu.data();
    float* const sp = s.data();
    std::int32_t* const cp = c.data();
    quantize_input(x, rows, w.in, qp, sp);
    for (std::size_t i = 0; i < q.size(); ++i) qup[i] = static_cast<std::uint8_t>(qp[i] + 128);
    const long long bytes = static_cast<long long>(w.out) * w.in;
    const int block = static_cast<int>(std::max(16LL, kFewRowsTileBytes / w.in / 16 * 16));
    const int threads =
        static_cast<int>(std::max(1LL, std::min<long long>(thread_budget(), bytes / kFewRowsBytesPerThread)));
    run_tiles(tile_count(w.out, block), threads, [&](int tile) {
        const auto [j0, j1] = tile_bounds(tile, w.out, block);
        const int a = static_cast<int>(j0), b = static_cast<int>(j1);
        int8_rows_product(qp, qup, rows, w.in, w.weight.data(), w.compensation.data(), a, b, cp, w.out);
        finish(cp + a, w.out, 0, rows, w, sp, y, act, a, b - a);
    });
}

void linear_reference(const float* x, int rows, const QuantizedLinear& w, float* y, Activation act) {
    std::vector<std::int8_t> q(static_cast<std::size_t>(rows) * w.in);
    std::vector<float> s(rows);
    quantize_input(x, rows, w.in, q.data(), s.data());
    std::vector<std::int32_t> c(static_cast<std::size_t>(rows) * w.out);
    for (int r = 0; r < rows; ++r)
        for (int j = 0; j < w.out; ++j) {
            std::int32_t acc = 0;
            const std::int8_t* a = q.data() + static_cast<std::size_t>(r) * w.in;
            const std::int8_t* b = w.weight.data() + static_cast<std::size_t>(j) * w.in;
            for (int k = 0; k < w.in; ++k) acc += static_cast<std::int32_t>(a[k]) * b[k];
            c[static_cast<std::size_t>(r) * w.out + j] = acc;
        }
    finish(c.data(), w.out, 0, rows, w, s.data(), y, act, 0, w.out);
}

// The many-row products' quantised input and integer sums, kept per calling thread from one layer to
// the next (a 30-s window of medium: about 30 MiB) and handed back by release_kernel_buffers().
struct ManyRowBuffers {
    std::vector<std::uint8_t> q, q_hi;
    std::vector<float> s;
    std::vector<std::int32_t> c, c_hi;
};
thread_local ManyRowBuffers t_many_rows;

// Many rows: u8 x s8 -> s32 with the weights' compensation as the per-column offset, in tiles of
// rows x weight rows; each tile finishes its own block of y.
void linear_many_rows(const float* x, int rows, const QuantizedLinear& w, float* y, Activation act) {
    auto& [q, q_hi, s, c, c_hi] = t_many_rows;
    const bool split = !int8_gemm_exact();
    q.resize(static_cast<std::size_t>(rows) * w.in);
    s.resize(rows);
    c.resize(static_cast<std::size_t>(rows) * w.out);
    if (split) {
        q_hi.resize(q.size());
        c_hi.resize(c.size());
    }
    // The buffers are this thread's; the tiles reach them through plain pointers.
    std::uint8_t* const qp = q.data();
    std::uint8_t* const qhp = split ? q_hi.data() : nullptr;
    float* const sp = s.data();
    std::int32_t* const cp = c.data();
    std::int32_t* const chp = split ? c_hi.data() : nullptr;
    run_tiles(tile_count(rows, kQuantRows), [&](int tile) {
        const auto [r0, r1] = tile_bounds(tile, rows, kQuantRows);
        const std::size_t at = static_cast<std::size_t>(r0) * w.in;
        quantize_input(x + at, static_cast<int>(r1 - r0), w.in, qp + at, sp + r0);
        if (qhp) split_u8(qp + at, qhp + at, static_cast<std::size_t>(r1 - r0) * w.in);
    });
    const int block = std::min(w.in, w.out) >= kLargeBlockFrom ? kLargeBlock : kBlock;
    const int row_tiles = tile_count(rows, block);
    const int col_tiles = tile_count(w.out, block);
    run_tiles(row_tiles * col_tiles, [&](int tile) {
        const auto [r0, r1] = tile_bounds(tile / col_tiles, rows, block);
        const auto [j0, j1] = tile_bounds(tile % col_tiles, w.out, block);
        const int nr = static_cast<int>(r1 - r0), nc = static_cast<int>(j1 - j0);
        const std::size_t a_at = static_cast<std::size_t>(r0) * w.in;
        const std::size_t c_at = static_cast<std::size_t>(r0) * w.out + j0;
        u8s8_product(nr, nc, w.in, qp + a_at, qhp ? qhp + a_at : nullptr, w.in,
                     w.weight.data() + static_cast<std::size_t>(j0) * w.in, w.compensation.data() + j0,
                     cp + c_at, chp ? chp + c_at : nullptr, w.out);
        finish(cp + c_at, w.out, static_cast<int>(r0), static_cast<int>(r1), w, sp, y, act,
               static_cast<int>(j0), nc);
    });
}

}  // namespace

bool int8_gemm_exact() {
    static const bool exact = detect_int8_gemm_exact();
    return exact;
}

void release_kernel_buffers() { t_many_rows = ManyRowBuffers{}; }

void linear_int8(const float* x, int rows, const QuantizedLinear& w, float* y, Activation act) {
    linear_int8(x, rows, w, y, act, kernel_backend());
}

void linear_int8(const float* x, int rows, const QuantizedLinear& w, float* y, Activation act,
                 KernelBackend b) {
    if (rows <= 0) return;
    if (b == KernelBackend::reference)
        linear_reference(x, rows, w, y, act);
    else if (rows <= kFewRows)
        linear_few_rows(x, rows, w, y, act);
    else
        linear_many_rows(x, rows, w, y, act);
}

}  // namespace talmirone::whisper
