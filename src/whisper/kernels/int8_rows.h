// int32 products of a few int8 input rows (decoder steps) with int8 weight rows, weight rows
// [j0, j1): c[r, j] = sum_k x[r, k] * w[j, k]. Each weight row is read once for all input rows.
// Variants chosen once at run time from the CPU: AVX-512 VNNI, AVX2, plain C++.
#pragma once

#include <cstdint>

namespace talmirone::whisper {

enum class Int8RowsIsa { plain, avx2, avx512_vnni };
Int8RowsIsa int8_rows_isa();  // the variant this CPU runs

// x_s8: signed input rows [rows, in]; x_u8: the same rows + 128 (used by the VNNI variant together
// with comp[j] = -128 * sum_k w[j, k]). Results are exact, so every variant gives the same numbers.
void int8_rows_product(const std::int8_t* x_s8, const std::uint8_t* x_u8, int rows, int in,
                       const std::int8_t* w, const std::int32_t* comp, int j0, int j1, std::int32_t* c,
                       int ldc);
void int8_rows_product(const std::int8_t* x_s8, const std::uint8_t* x_u8, int rows, int in,
                       const std::int8_t* w, const std::int32_t* comp, int j0, int j1, std::int32_t* c,
                       int ldc, Int8RowsIsa isa);

}  // namespace talmirone::whisper
