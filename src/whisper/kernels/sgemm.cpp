#include "whisper/kernels/sgemm.h"

#include <cstddef>

#include "whisper/kernels/dnnl_status.h"
#include "whisper/thread_budget.h"

namespace talmirone::whisper {

namespace {

void sgemm_reference(bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
                     int ldb, float beta, float* c, int ldc) {
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            double acc = 0.0;
            for (int p = 0; p < k; ++p)
                acc += static_cast<double>(a[static_cast<std::size_t>(i) * lda + p]) *
                       (trans_b ? b[static_cast<std::size_t>(j) * ldb + p]
                                : b[static_cast<std::size_t>(p) * ldb + j]);
            float& dst = c[static_cast<std::size_t>(i) * ldc + j];
            dst = static_cast<float>(alpha * acc) + (beta == 0.f ? 0.f : beta * dst);
        }
}

}  // namespace

void sgemm(bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           float beta, float* c, int ldc) {
    sgemm(trans_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, kernel_backend());
}

void sgemm(bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           float beta, float* c, int ldc, KernelBackend backend) {
    if (m <= 0 || n <= 0) return;
    if (backend == KernelBackend::reference)
        return sgemm_reference(trans_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    keep_library_single_threaded();
    check_dnnl(dnnl_sgemm('N', trans_b ? 'T' : 'N', m, n, k, alpha, a, lda, b, ldb, beta, c, ldc),
               "float matrix product");
}

}  // namespace talmirone::whisper
