#include "whisper/weights/quantize.h"

#include <stdexcept>
#include <string>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "whisper/kernels/tile_pool.h"
#include "whisper/kernels/vec_math.h"
#include "whisper/thread_budget.h"

namespace talmirone::whisper {

float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    std::uint32_t exp = (h >> 10) & 0x1fu;
    std::uint32_t mant = h & 0x3ffu;
    std::uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            int e = -1;
            do {
                ++e;
                mant <<= 1;
            } while ((mant & 0x400u) == 0);
            bits = sign | static_cast<std::uint32_t>(127 - 15 - e) << 23 | (mant & 0x3ffu) << 13;
        }
    } else if (exp == 0x1f) {
        bits = sign | 0x7f800000u | mant << 13;
    } else {
        bits = sign | (exp + 127 - 15) << 23 | mant << 13;
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::size_t QuantizedLinear::memory_bytes() const {
    return weight.size() + scale.size() * sizeof(float) + compensation.size() * sizeof(std::int32_t) +
           bias.size() * sizeof(float);
}

namespace {

// One row: scale = 127 / max|w|, q = round (or truncate) w * scale.
TALMIRONE_CLONES
void quantize_row(const float* row, int in, bool round_to_nearest, std::int8_t* dst, float* scale_out) {
    float amax = 0.f;
    for (int k = 0; k < in; ++k) amax = std::max(amax, std::fabs(row[k]));
    const float scale = amax > 0.f ? 127.f / amax : 1.f;
    if (round_to_nearest) {
        for (int k = 0; k < in; ++k)
            dst[k] = static_cast<std::int8_t>(std::clamp(std::nearbyint(row[k] * scale), -127.f, 127.f));
    } else {
        for (int k = 0; k < in; ++k)
            dst[k] = static_cast<std::int8_t>(std::clamp(std::trunc(row[k] * scale), -127.f, 127.f));
    }
    *scale_out = scale;
}

// The u8-shift compensation of one int8 row: the product adds 128 to every input value, which this
// takes away again. Every way of making a QuantizedLinear computes it here.
std::int32_t row_compensation(const std::int8_t* row, int in) {
    std::int32_t sum = 0;
    for (int k = 0; k < in; ++k) sum += row[k];
    return -128 * sum;
}

// Rows are independent: a whole matrix spreads them over a few threads (threads 0: as its size
// warrants).
template <class Load>
void quantize_rows_from(Load load, int first_row, int rows, QuantizedLinear& q, bool round_to_nearest,
                        int threads = 0) {
    const int in = q.in;
    const long long work = static_cast<long long>(rows) * in;
    if (threads <= 0) threads = work >= (1LL << 20) ? std::min(8, hardware_threads()) : 1;
    constexpr int kRowsPerTile = 16;
    run_tiles(tile_count(rows, kRowsPerTile), threads, [&](int tile) {
        std::vector<float> row(in);
        const auto [r0, r1] = tile_bounds(tile, rows, kRowsPerTile);
        for (int r = static_cast<int>(r0); r < r1; ++r) {
            for (int k = 0; k < in; ++k) row[k] = load(static_cast<std::size_t>(r) * in + k);
            const std::size_t dst = static_cast<std::size_t>(first_row + r) * in;
            quantize_row(row.data(), in, round_to_nearest, q.weight.data() + dst, &q.scale[first_row + r]);
            q.compensation[first_row + r] = row_compensation(q.weight.data() + dst, in);
        }
    });
}

}  // namespace

QuantizedLinear empty_linear(int out, int in) {
    if (out < 0 || in < 0 || in > kMaxInt8RowLength)
        throw std::length_error("linear layer [" + std::to_string(out) + ", " + std::to_string(in) +
                                "] cannot be held in int8 rows (at most " +
                                std::to_string(kMaxInt8RowLength) + " values per row)");
    QuantizedLinear q;
    q.out = out;
    q.in = in;
    q.weight.resize(static_cast<std::size_t>(out) * in);
    q.scale.resize(out);
    q.compensation.resize(out);
    return q;
}

void quantize_block(const float* w, int first_row, int rows, QuantizedLinear& q, bool round_to_nearest) {
    if (first_row < 0 || rows < 0 || first_row > q.out - rows)
        throw std::out_of_range("rows " + std::to_string(first_row) + " + " + std::to_string(rows) +
                                " outside a layer of " + std::to_string(q.out) + " rows");
    quantize_rows_from([w](std::size_t i) { return w[i]; }, first_row, rows, q, round_to_nearest, 1);
}

QuantizedLinear quantize_rows(const float* w, int out, int in, bool round_to_nearest) {
    QuantizedLinear q = empty_linear(out, in);
    quantize_rows_from([w](std::size_t i) { return w[i]; }, 0, out, q, round_to_nearest);
    return q;
}

QuantizedLinear from_int8(const std::int8_t* w, std::vector<float> scale, int out, int in) {
    QuantizedLinear q = empty_linear(out, in);
    if (scale.size() != static_cast<std::size_t>(out))
        throw std::length_error("int8 layer of " + std::to_string(out) + " rows with " +
                                std::to_string(scale.size()) + " scales");
    std::copy(w, w + q.weight.size(), q.weight.begin());
    q.scale = std::move(scale);
    for (int r = 0; r < out; ++r)
        q.compensation[r] = row_compensation(q.weight.data() + static_cast<std::size_t>(r) * in, in);
    return q;
}

const float* half_table() {
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (std::uint32_t h = 0; h < 65536; ++h) t[h] = half_to_float(static_cast<std::uint16_t>(h));
        return t;
    }();
    return table.data();
}

QuantizedLinear quantize_rows_f16(const std::uint16_t* w, int out, int in, bool round_to_nearest) {
    QuantizedLinear q = empty_linear(out, in);
    const float* table = half_table();
    quantize_rows_from([w, table](std::size_t i) { return table[w[i]]; }, 0, out, q, round_to_nearest);
    return q;
}

}  // namespace talmirone::whisper
