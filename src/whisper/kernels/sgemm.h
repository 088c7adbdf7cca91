// Float32 matrix product of the speech runtime (attention's scores and weighted values): oneDNN's
// single-threaded product, which sums in the reference runtime's order, or plain sums in double.
// Row-major; runs on the calling thread only (callers split the work into tiles).
#pragma once

#include "whisper/kernels/kernel_backend.h"

namespace talmirone::whisper {

// C[m, n] = alpha * A[m, k] * op(B) + beta * C, op(B) = B[k, n] or (trans_b) B[n, k]^T; lda/ldb/ldc strides.
void sgemm(bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           float beta, float* c, int ldc);
void sgemm(bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           float beta, float* c, int ldc, KernelBackend backend);

}  // namespace talmirone::whisper
