// The int8 linear layers of the speech runtime: y = act(x * W^T + b) with W int8 (one scale per
// output row) and x quantised per row at run time, int8 x int8 products summed exactly in int32.
// Fast version: oneDNN's integer product for many rows (encoder), our own kernel for decoder steps
// of up to 8 rows (int8_rows.h); both split into fixed tiles run by the calling thread's budget
// (tile_pool.h), so the result never depends on the thread count. All matrices row-major.
#pragma once

#include "whisper/kernels/kernel_backend.h"
#include "whisper/weights/quantize.h"

namespace talmirone::whisper {

enum class Activation { none, gelu };

// Whether oneDNN's u8 x s8 product is exact here (it runs on AVX-512 VNNI or AVX-VNNI, also under the
// cap of ONEDNN_MAX_CPU_ISA). Where not, the int8 linear layers split their input into two halves whose
// 16-bit pair sums cannot saturate and add the two products (twice the integer work, same numbers).
bool int8_gemm_exact();

// y[rows, out] = act(x[rows, in] * W^T + b); x quantised per row (symmetric, round to nearest).
void linear_int8(const float* x, int rows, const QuantizedLinear& w, float* y,
                 Activation act = Activation::none);
void linear_int8(const float* x, int rows, const QuantizedLinear& w, float* y, Activation act,
                 KernelBackend b);

// Frees the calling thread's working buffers of many-row products (they are made again on the next
// one); called after an encoder pass, so that they do not sit beside the decoder's memory.
void release_kernel_buffers();

}  // namespace talmirone::whisper
