#include "whisper/kernels/gemm.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <oneapi/dnnl/dnnl.h>
#include <omp.h>

#include "whisper/kernels/int8_rows.h"
#include "whisper/kernels/ops.h"
#include "whisper/kernels/vec_math.h"
#include "whisper/thread_budget.h"

namespace talmirone::whisper {

namespace {

std::atomic<KernelBackend> g_backend{[] {
  const char* v = std::getenv("TALMIRONE_KERNELS");
  return v && std::string(v) == "reference" ? KernelBackend::reference : KernelBackend::fast;
}()};

// Decoder steps (up to 8 rows): the own kernel streams each weight matrix once, where oneDNN
// repacks it on every call (measured on base decoder steps, one thread: 6.9 against 8.1 ms).
constexpr int kFewRows = 8;
// Thin products get one thread per this many weights at most: a team's start and join cost more
// than a small layer's product (measured on decoder steps: 4 threads slower than 2 otherwise).
constexpr long long kWeightsPerThread = 512LL << 10;

void check(dnnl_status_t s, const char* what) {
  if (s != dnnl_success) throw std::runtime_error(std::string(what) + " failed (oneDNN status " + std::to_string(s) + ")");
}

// Per-row symmetric quantisation of the input: q = round(x * s), s = 127 / max|row| (1 for a zero row).
// offset 128 stores q + 128 as unsigned for the u8 x s8 product.
// (Rounding the float sum x * s + 128 instead, as the reference runtime does, makes greedy decoder
// logits on the same encoder output bit-identical to the reference's, but on the speech benchmark
// the transcripts then match the reference's less often: 29 of 46 against 34. Kept as it is.)
TALMIRONE_CLONES
float row_amax(const float* x, int n) {
  float amax = 0.f;
  for (int k = 0; k < n; ++k) amax = std::max(amax, std::fabs(x[k]));
  return amax;
}

TALMIRONE_CLONES
void quantize_row_u8(const float* x, int n, float s, std::uint8_t* q) {
  for (int k = 0; k < n; ++k) q[k] = static_cast<std::uint8_t>(static_cast<int>(vec::round_even(x[k] * s)) + 128);
}

TALMIRONE_CLONES
void quantize_row_s8(const float* x, int n, float s, std::int8_t* q) {
  for (int k = 0; k < n; ++k) q[k] = static_cast<std::int8_t>(static_cast<int>(vec::round_even(x[k] * s)));
}

template <class T>
void quantize_input(const float* x, int rows, int in, T* q, float* scales, int offset) {
  for (int r = 0; r < rows; ++r) {
    const float* xr = x + static_cast<std::size_t>(r) * in;
    const float amax = row_amax(xr, in);
    const float s = amax > 0.f ? 127.f / amax : 1.f;
    scales[r] = s;
    T* qr = q + static_cast<std::size_t>(r) * in;
    if constexpr (sizeof(T) == 1 && std::is_unsigned_v<T>) quantize_row_u8(xr, in, s, qr);
    else quantize_row_s8(xr, in, s, qr);
  }
}

TALMIRONE_CLONES
void finish_row(const std::int32_t* c, const float* wscale, const float* bias, float inv_in, bool gelu_act, float* y,
                int n) {
  if (gelu_act) {
    for (int j = 0; j < n; ++j) y[j] = vec::gelu(static_cast<float>(c[j]) * inv_in / wscale[j] + (bias ? bias[j] : 0.f));
  } else {
    for (int j = 0; j < n; ++j) y[j] = static_cast<float>(c[j]) * inv_in / wscale[j] + (bias ? bias[j] : 0.f);
  }
}

void finish(const std::int32_t* c, int rows, const QuantizedLinear& w, const float* in_scales, float* y, Activation act,
            int col0 = 0, int cols = -1, int ldc = -1) {
  if (cols < 0) cols = w.out;
  if (ldc < 0) ldc = w.out;
  for (int r = 0; r < rows; ++r) {
    const float inv_in = 1.f / in_scales[r];
    const std::int32_t* cr = c + static_cast<std::size_t>(r) * ldc;
    float* yr = y + static_cast<std::size_t>(r) * w.out;
    finish_row(cr + col0, w.scale.data() + col0, w.bias.empty() ? nullptr : w.bias.data() + col0, inv_in,
               act == Activation::gelu, yr + col0, cols);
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
  quantize_input(x, rows, w.in, qp, sp, 0);
  for (std::size_t i = 0; i < q.size(); ++i) qup[i] = static_cast<std::uint8_t>(qp[i] + 128);
  // At least 1 MiB of weights per thread.
  const long long work = static_cast<long long>(w.out) * w.in;
  const int nthr = static_cast<int>(std::max(1LL, std::min<long long>(thread_budget(), work / (1LL << 20))));
#pragma omp parallel for num_threads(nthr) schedule(static)
  for (int t = 0; t < nthr; ++t) {
    const int j0 = static_cast<int>(static_cast<long long>(w.out) * t / nthr);
    const int j1 = static_cast<int>(static_cast<long long>(w.out) * (t + 1) / nthr);
    int8_rows_product(qp, qup, rows, w.in, w.weight.data(), w.compensation.data(), j0, j1, cp, w.out);
    finish(cp, rows, w, sp, y, act, j0, j1 - j0);
  }
}

void linear_reference(const float* x, int rows, const QuantizedLinear& w, float* y, Activation act) {
  std::vector<std::int8_t> q(static_cast<std::size_t>(rows) * w.in);
  std::vector<float> s(rows);
  quantize_input(x, rows, w.in, q.data(), s.data(), 0);
  std::vector<std::int32_t> c(static_cast<std::size_t>(rows) * w.out);
  for (int r = 0; r < rows; ++r)
    for (int j = 0; j < w.out; ++j) {
      std::int32_t acc = 0;
      const std::int8_t* a = q.data() + static_cast<std::size_t>(r) * w.in;
      const std::int8_t* b = w.weight.data() + static_cast<std::size_t>(j) * w.in;
      for (int k = 0; k < w.in; ++k) acc += static_cast<std::int32_t>(a[k]) * b[k];
      c[static_cast<std::size_t>(r) * w.out + j] = acc;
    }
  finish(c.data(), rows, w, s.data(), y, act);
}

// Fast path: u8 x s8 -> s32 with the weights' compensation as the per-column offset. Few rows (decoder
// steps): the columns are split over the budget's threads, one single-threaded product each, because
// a threaded oneDNN call on a thin product costs more in start-up than it saves. Many rows: oneDNN
// threads the product itself.
void linear_fast(const float* x, int rows, const QuantizedLinear& w, float* y, Activation act) {
  if (rows <= kFewRows) return linear_few_rows(x, rows, w, y, act);
  thread_local std::vector<std::uint8_t> q;
  thread_local std::vector<float> s;
  thread_local std::vector<std::int32_t> c;
  q.resize(static_cast<std::size_t>(rows) * w.in);
  s.resize(rows);
  c.resize(static_cast<std::size_t>(rows) * w.out);
  const int threads = thread_budget();
  // The buffers are this thread's; the parallel regions below reach them through plain pointers.
  std::uint8_t* const qp = q.data();
  float* const sp = s.data();
  std::int32_t* const cp = c.data();
  if (rows >= 64 && threads > 1) {
    const int nthr = std::min(threads, rows);
#pragma omp parallel for num_threads(nthr) schedule(static)
    for (int t = 0; t < nthr; ++t) {
      const int r0 = static_cast<int>(static_cast<long long>(rows) * t / nthr);
      const int r1 = static_cast<int>(static_cast<long long>(rows) * (t + 1) / nthr);
      quantize_input(x + static_cast<std::size_t>(r0) * w.in, r1 - r0, w.in, qp + static_cast<std::size_t>(r0) * w.in,
                     sp + r0, 128);
    }
    check(dnnl_gemm_u8s8s32('N', 'T', 'R', rows, w.out, w.in, 1.f, qp, w.in, 0, w.weight.data(), w.in, 0, 0.f,
                            cp, w.out, w.compensation.data()),
          "int8 matrix product");
#pragma omp parallel for num_threads(nthr) schedule(static)
    for (int t = 0; t < nthr; ++t) {
      const int r0 = static_cast<int>(static_cast<long long>(rows) * t / nthr);
      const int r1 = static_cast<int>(static_cast<long long>(rows) * (t + 1) / nthr);
      finish(cp + static_cast<std::size_t>(r0) * w.out, r1 - r0, w, sp + r0,
             y + static_cast<std::size_t>(r0) * w.out, act);
    }
    return;
  }
  quantize_input(x, rows, w.in, qp, sp, 128);
  const int nthr = static_cast<int>(std::max(1LL, std::min<long long>(threads, static_cast<long long>(w.out) * w.in / kWeightsPerThread)));
  const std::uint8_t* qa = qp;
  std::int32_t* cc = cp;
  const float* ss = sp;
  bool ok = true;
#pragma omp parallel for num_threads(nthr) schedule(static) reduction(&& : ok)
  for (int t = 0; t < nthr; ++t) {
    if (nthr > 1) omp_set_num_threads(1);  // each block's product runs on its own thread
    int j0 = static_cast<int>(static_cast<long long>(w.out) * t / nthr) & ~15;
    int j1 = t + 1 == nthr ? w.out : static_cast<int>(static_cast<long long>(w.out) * (t + 1) / nthr) & ~15;
    if (j1 <= j0) continue;
    const dnnl_status_t st =
        dnnl_gemm_u8s8s32('N', 'T', 'R', rows, j1 - j0, w.in, 1.f, qa, w.in, 0,
                          w.weight.data() + static_cast<std::size_t>(j0) * w.in, w.in, 0, 0.f, cc + j0, w.out,
                          w.compensation.data() + j0);
    ok = ok && st == dnnl_success;
    finish(cc, rows, w, ss, y, act, j0, j1 - j0);
  }
  if (!ok) throw std::runtime_error("int8 matrix product failed (oneDNN)");
}

void sgemm_reference(bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
                     float beta, float* c, int ldc) {
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      double acc = 0.0;
      for (int p = 0; p < k; ++p)
        acc += static_cast<double>(a[static_cast<std::size_t>(i) * lda + p]) *
               (trans_b ? b[static_cast<std::size_t>(j) * ldb + p] : b[static_cast<std::size_t>(p) * ldb + j]);
      float& dst = c[static_cast<std::size_t>(i) * ldc + j];
      dst = static_cast<float>(alpha * acc) + (beta == 0.f ? 0.f : beta * dst);
    }
}

}  // namespace

KernelBackend kernel_backend() { return g_backend.load(std::memory_order_relaxed); }
void set_kernel_backend(KernelBackend b) { g_backend.store(b, std::memory_order_relaxed); }

void linear_int8(const float* x, int rows, const QuantizedLinear& w, float* y, Activation act) {
  linear_int8(x, rows, w, y, act, kernel_backend());
}

void linear_int8(const float* x, int rows, const QuantizedLinear& w, float* y, Activation act, KernelBackend b) {
  if (rows <= 0) return;
  if (b == KernelBackend::reference) linear_reference(x, rows, w, y, act);
  else linear_fast(x, rows, w, y, act);
}

void sgemm(bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           float beta, float* c, int ldc) {
  sgemm(trans_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, kernel_backend());
}

void sgemm(bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           float beta, float* c, int ldc, KernelBackend backend) {
  if (m <= 0 || n <= 0) return;
  if (backend == KernelBackend::reference) return sgemm_reference(trans_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
  check(dnnl_sgemm('N', trans_b ? 'T' : 'N', m, n, k, alpha, a, lda, b, ldb, beta, c, ldc), "float matrix product");
}

}  // namespace talmirone::whisper
