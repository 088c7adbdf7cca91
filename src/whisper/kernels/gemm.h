// Matrix kernels of the speech runtime, each with a plain reference version and a fast version
// behind one dispatch point (kernel_backend()). The fast versions use oneDNN's integer and float
// GEMM (which choose the CPU's instruction set at run time) and, for decoder steps of up to 8 rows,
// our own int8 kernel (int8_rows.h, AVX-512 VNNI / AVX2 / plain chosen at run time).
// All matrices row-major. Thread use: set_thread_budget() of the calling thread.
#pragma once

#include <cstdint>
#include <vector>

#include "whisper/weights/quantize.h"

namespace talmirone::whisper {

enum class KernelBackend { reference, fast };
// Process-wide choice; default fast, or reference when TALMIRONE_KERNELS=reference.
KernelBackend kernel_backend();
void set_kernel_backend(KernelBackend b);

enum class Activation { none, gelu };

// Whether oneDNN's u8 x s8 product is exact here (it runs on AVX-512 VNNI or AVX-VNNI, also under the
// cap of ONEDNN_MAX_CPU_ISA). Where not, the int8 linear layers split their input into two halves whose
// 16-bit pair sums cannot saturate and add the two products (twice the integer work, same numbers).
bool int8_gemm_exact();

// y[rows, out] = act(x[rows, in] * W^T + b), W int8 with per-row scales; x quantised per row at
// run time (symmetric, round to nearest), int8 x int8 products summed in int32, exactly on every CPU.
void linear_int8(const float* x, int rows, const QuantizedLinear& w, float* y,
                 Activation act = Activation::none);
void linear_int8(const float* x, int rows, const QuantizedLinear& w, float* y, Activation act,
                 KernelBackend b);

// Frees the calling thread's working buffers of many-row products (they are made again on the next
// one); called after an encoder pass, so that they do not sit beside the decoder's memory.
void release_kernel_buffers();

// C[m, n] = alpha * A[m, k] * op(B) + beta * C, op(B) = B[k, n] or (trans_b) B[n, k]^T; lda/ldb/ldc strides.
void sgemm(bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           float beta, float* c, int ldc);
void sgemm(bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           float beta, float* c, int ldc, KernelBackend backend);

// 1-D convolution, kernel 3, zero padding 1, plus bias, time-major on both sides:
// in [t_in, c_in] -> out [t_out, c_out], t_out = (t_in + 2 - 3) / stride + 1; weight [c_out, c_in, 3].
// Fast: oneDNN's convolution primitive; reference: plain sums in double.
void conv1d_k3(const float* in, int c_in, int t_in, const float* weight, const float* bias, int c_out,
               int stride, float* out, KernelBackend backend);

}  // namespace talmirone::whisper
