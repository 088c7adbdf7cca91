// 8-bit weights of a linear layer: one symmetric scale per output row, q = round(w * scale) with
// scale = 127 / max|row| (1 for an all-zero row); dequantised w = q / scale. A u8-shift
// compensation column (-128 * sum of the row's q) is kept for the u8 x s8 integer product.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talmirone::whisper {

// The longest row the int8 product takes: a row's u8 x s8 products (at most 255 * 127 each) and its
// compensation (-128 * the row's sum) stay within int32. Whisper's rows are at most 5120 long.
inline constexpr int kMaxInt8RowLength = 65536;

struct QuantizedLinear {
    int out = 0, in = 0;
    std::vector<std::int8_t> weight;         // [out, in], row-major
    std::vector<float> scale;                // [out]
    std::vector<std::int32_t> compensation;  // [out] = -128 * sum_k weight[r, k]
    std::vector<float> bias;                 // [out] or empty
    std::size_t memory_bytes() const;
};

// Quantizes rows of a float matrix [out, in]. round_to_nearest false truncates toward zero (the
// behaviour of model files older than binary version 5). Throws std::length_error for rows longer
// than kMaxInt8RowLength or a negative size.
QuantizedLinear quantize_rows(const float* w, int out, int in, bool round_to_nearest = true);
// Same from IEEE half floats (the published model files store float16), without a float32 copy.
QuantizedLinear quantize_rows_f16(const std::uint16_t* w, int out, int in, bool round_to_nearest = true);

// A layer of out rows of in values with room for its weights, scales and compensation, filled later
// block by block (quantize_block) or from int8 rows (from_int8). Throws std::length_error as above.
QuantizedLinear empty_linear(int out, int in);
// Quantizes the float rows [first_row, first_row + rows) of q (each row q.in values) from w, so a
// reader can convert a large matrix in pieces without holding it whole. Runs on the calling thread;
// several threads may fill different rows of one q at once.
void quantize_block(const float* w, int first_row, int rows, QuantizedLinear& q,
                    bool round_to_nearest = true);
// A layer from weights that are already int8 with their per-row scales.
QuantizedLinear from_int8(const std::int8_t* w, std::vector<float> scale, int out, int in);

float half_to_float(std::uint16_t h);
// All 65536 half values as floats (built once, 256 KiB), for bulk conversion.
const float* half_table();

}  // namespace talmirone::whisper
