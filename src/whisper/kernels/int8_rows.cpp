#include "whisper/kernels/int8_rows.h"

#include <algorithm>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace talmirone::whisper {

namespace {

void rows_plain(const std::int8_t* x, int rows, int in, const std::int8_t* w, int j0, int j1, std::int32_t* c,
                int ldc) {
    for (int j = j0; j < j1; ++j) {
        const std::int8_t* wj = w + static_cast<std::size_t>(j) * in;
        for (int r = 0; r < rows; ++r) {
            const std::int8_t* xr = x + static_cast<std::size_t>(r) * in;
            std::int32_t acc = 0;
            for (int k = 0; k < in; ++k) acc += static_cast<std::int32_t>(xr[k]) * wj[k];
            c[static_cast<std::size_t>(r) * ldc + j] = acc;
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
constexpr int kRowBlock = 4;

__attribute__((target("avx2"))) inline std::int32_t hsum256(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
    return _mm_cvtsi128_si32(s);
}

// Signed bytes widened to 16 bits, pairwise multiply-add into 32 bits: exact.
__attribute__((target("avx2"))) void rows_avx2(const std::int8_t* x, int rows, int in, const std::int8_t* w,
                                               int j0, int j1, std::int32_t* c, int ldc) {
    const int kv = in & ~15;
    for (int j = j0; j < j1; ++j) {
        const std::int8_t* wj = w + static_cast<std::size_t>(j) * in;
        for (int r0 = 0; r0 < rows; r0 += kRowBlock) {
            const int nr = std::min(kRowBlock, rows - r0);
            __m256i acc[kRowBlock] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                                      _mm256_setzero_si256()};
            for (int k = 0; k < kv; k += 16) {
                const __m256i wv =
                    _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wj + k)));
                for (int r = 0; r < nr; ++r) {
                    const __m256i xv = _mm256_cvtepi8_epi16(_mm_loadu_si128(
                        reinterpret_cast<const __m128i*>(x + static_cast<std::size_t>(r0 + r) * in + k)));
                    acc[r] = _mm256_add_epi32(acc[r], _mm256_madd_epi16(xv, wv));
                }
            }
            for (int r = 0; r < nr; ++r) {
                std::int32_t sum = hsum256(acc[r]);
                const std::int8_t* xr = x + static_cast<std::size_t>(r0 + r) * in;
                for (int k = kv; k < in; ++k) sum += static_cast<std::int32_t>(xr[k]) * wj[k];
                c[static_cast<std::size_t>(r0 + r) * ldc + j] = sum;
            }
        }
    }
}

// Unsigned (input + 128) times signed bytes, four products per lane per instruction; the weights'
// compensation removes the +128 again. Each weight vector feeds the R input rows' sums (R independent
// chains), the weights are read in memory order and fetched 2 KiB ahead (without that a weight matrix
// read from memory, such as the token embedding, ran at half the speed), and one horizontal sum ends
// each output (where 16 scalar additions did before). The tail of a row that is not a multiple of 64 goes
// through masked loads (zero bytes add nothing). GCC 12's headers build the reduction from
// _mm256_undefined_si256(), which its own uninitialised-use check then reports; the value is fully defined.
constexpr int kPrefetchAhead = 2048;
constexpr int kColumns = 4;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <int R>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void vnni_rows(const std::uint8_t* x, int in,
                                                                      const std::int8_t* w,
                                                                      const std::int32_t* comp, int j0,
                                                                      int j1, std::int32_t* c, int ldc) {
    int j = j0;
    // Four weight rows at a time: each input vector loaded once feeds four outputs, and the four
    // sums of one input row end in one shared reduction.
    for (; j + kColumns <= j1; j += kColumns) {
        const std::int8_t* wj = w + static_cast<std::size_t>(j) * in;
        __m512i acc[R][kColumns];
        for (int r = 0; r < R; ++r)
            for (int q = 0; q < kColumns; ++q) acc[r][q] = _mm512_setzero_si512();
        for (int k = 0; k < in; k += 64) {
            const __mmask64 m = in - k >= 64 ? ~0ULL : ~0ULL >> (64 - (in - k));
            __m512i wv[kColumns];
            for (int q = 0; q < kColumns; ++q) {
                const std::int8_t* wq = wj + static_cast<std::size_t>(q) * in + k;
                _mm_prefetch(reinterpret_cast<const char*>(wq + kPrefetchAhead), _MM_HINT_T0);
                wv[q] = _mm512_maskz_loadu_epi8(m, wq);
            }
            for (int r = 0; r < R; ++r) {
                const __m512i xv = _mm512_maskz_loadu_epi8(m, x + static_cast<std::size_t>(r) * in + k);
                for (int q = 0; q < kColumns; ++q) acc[r][q] = _mm512_dpbusd_epi32(acc[r][q], xv, wv[q]);
            }
        }
        const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(comp + j));
        for (int r = 0; r < R; ++r) {
            __m128i part[kColumns];
            for (int q = 0; q < kColumns; ++q) {
                const __m256i h = _mm256_add_epi32(_mm512_castsi512_si256(acc[r][q]),
                                                   _mm512_extracti64x4_epi64(acc[r][q], 1));
                part[q] = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
            }
            const __m128i sums =
                _mm_hadd_epi32(_mm_hadd_epi32(part[0], part[1]), _mm_hadd_epi32(part[2], part[3]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c + static_cast<std::size_t>(r) * ldc + j),
                             _mm_add_epi32(cv, sums));
        }
    }
    for (; j < j1; ++j) {
        const std::int8_t* wj = w + static_cast<std::size_t>(j) * in;
        __m512i acc[R];
        for (int r = 0; r < R; ++r) acc[r] = _mm512_setzero_si512();
        for (int k = 0; k < in; k += 64) {
            const __mmask64 m = in - k >= 64 ? ~0ULL : ~0ULL >> (64 - (in - k));
            _mm_prefetch(reinterpret_cast<const char*>(wj + k + kPrefetchAhead), _MM_HINT_T0);
            const __m512i wv = _mm512_maskz_loadu_epi8(m, wj + k);
            for (int r = 0; r < R; ++r)
                acc[r] = _mm512_dpbusd_epi32(
                    acc[r], _mm512_maskz_loadu_epi8(m, x + static_cast<std::size_t>(r) * in + k), wv);
        }
        for (int r = 0; r < R; ++r)
            c[static_cast<std::size_t>(r) * ldc + j] = comp[j] + _mm512_reduce_add_epi32(acc[r]);
    }
}
#pragma GCC diagnostic pop

__attribute__((target("avx512f,avx512bw,avx512vnni"))) void rows_vnni(const std::uint8_t* x, int rows, int in,
                                                                      const std::int8_t* w,
                                                                      const std::int32_t* comp, int j0,
                                                                      int j1, std::int32_t* c, int ldc) {
    // Groups of at most 6 input rows; 7 and 8 rows go as two groups of about half.
    for (int r0 = 0; r0 < rows;) {
        const int left = rows - r0;
        const int n = left <= 6 ? left : (left <= 8 ? (left + 1) / 2 : 6);
        const std::uint8_t* xr = x + static_cast<std::size_t>(r0) * in;
        std::int32_t* cr = c + static_cast<std::size_t>(r0) * ldc;
        switch (n) {
            case 1:
                vnni_rows<1>(xr, in, w, comp, j0, j1, cr, ldc);
                break;
            case 2:
                vnni_rows<2>(xr, in, w, comp, j0, j1, cr, ldc);
                break;
            case 3:
                vnni_rows<3>(xr, in, w, comp, j0, j1, cr, ldc);
                break;
            case 4:
                vnni_rows<4>(xr, in, w, comp, j0, j1, cr, ldc);
                break;
            case 5:
                vnni_rows<5>(xr, in, w, comp, j0, j1, cr, ldc);
                break;
            default:
                vnni_rows<6>(xr, in, w, comp, j0, j1, cr, ldc);
                break;
        }
        r0 += n;
    }
}
#endif

Int8RowsIsa detect() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vnni"))
        return Int8RowsIsa::avx512_vnni;
    if (__builtin_cpu_supports("avx2")) return Int8RowsIsa::avx2;
#endif
    return Int8RowsIsa::plain;
}

}  // namespace

Int8RowsIsa int8_rows_isa() {
    static const Int8RowsIsa isa = detect();
    return isa;
}

void int8_rows_product(const std::int8_t* x_s8, const std::uint8_t* x_u8, int rows, int in,
                       const std::int8_t* w, const std::int32_t* comp, int j0, int j1, std::int32_t* c,
                       int ldc) {
    int8_rows_product(x_s8, x_u8, rows, in, w, comp, j0, j1, c, ldc, int8_rows_isa());
}

void int8_rows_product(const std::int8_t* x_s8, const std::uint8_t* x_u8, int rows, int in,
                       const std::int8_t* w, const std::int32_t* comp, int j0, int j1, std::int32_t* c,
                       int ldc, Int8RowsIsa isa) {
    if (isa > int8_rows_isa()) isa = int8_rows_isa();  // never run code the CPU lacks
#if defined(__x86_64__) && defined(__GNUC__)
    if (isa == Int8RowsIsa::avx512_vnni) return rows_vnni(x_u8, rows, in, w, comp, j0, j1, c, ldc);
    if (isa == Int8RowsIsa::avx2) return rows_avx2(x_s8, rows, in, w, j0, j1, c, ldc);
#endif
    rows_plain(x_s8, rows, in, w, j0, j1, c, ldc);
}

}  // namespace talmirone::whisper
