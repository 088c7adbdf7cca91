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
    if (s != dnnl_success)
        throw std::runtime_error(std::string(what) + " failed (oneDNN status " + std::to_string(s) + ")");
}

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

// c[rows, n] (stride ldc) = a[rows, k] * w[n, k]^T + comp. With a_hi (the split above) a holds the low
// halves, and the high halves' product goes to c_hi (same layout as c) and is added, unless the caller
// adds it itself (add_hi false: a threaded caller adds row blocks in parallel).
dnnl_status_t u8s8_product(int rows, int n, int k, const std::uint8_t* a, const std::uint8_t* a_hi,
                           const std::int8_t* w, const std::int32_t* comp, std::int32_t* c,
                           std::int32_t* c_hi, int ldc, bool add_hi = true) {
    const dnnl_status_t st =
        dnnl_gemm_u8s8s32('N', 'T', 'R', rows, n, k, 1.f, a, k, 0, w, k, 0, 0.f, c, ldc, comp);
    if (st != dnnl_success || !a_hi) return st;
    static const std::int32_t zero = 0;
    const dnnl_status_t hi =
        dnnl_gemm_u8s8s32('N', 'T', 'F', rows, n, k, 1.f, a_hi, k, 0, w, k, 0, 0.f, c_hi, ldc, &zero);
    if (hi == dnnl_success && add_hi) add_block(c, c_hi, rows, n, ldc);
    return hi;
}

// Per-row symmetric quantisation of the input as the reference runtime does it: s = 127 / max|row|
// (1 for a zero row), and the shifted value x * s + 128 (one fused multiply-add, so the low bits
// of x * s are lost before rounding) rounded to nearest even; the u8 x s8 product takes it as it is, the s8
// forms subtract the 128 again. (Rounding x * s first and shifting after differs from it now and then, and
// the int8 network turns each such difference into a whole quantisation step.)
TALMIRONE_CLONES
float row_amax(const float* x, int n) {
    float amax = 0.f;
    for (int k = 0; k < n; ++k) amax = std::max(amax, std::fabs(x[k]));
    return amax;
}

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
void quantize_input(const float* x, int rows, int in, T* q, float* scales, int offset) {
    for (int r = 0; r < rows; ++r) {
        const float* xr = x + static_cast<std::size_t>(r) * in;
        const float amax = row_amax(xr, in);
        const float s = amax > 0.f ? 127.f / amax : 1.f;
        scales[r] = s;
        T* qr = q + static_cast<std::size_t>(r) * in;
        if constexpr (sizeof(T) == 1 && std::is_unsigned_v<T>)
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

void finish(const std::int32_t* c, int rows, const QuantizedLinear& w, const float* in_scales, float* y,
            Activation act, int col0 = 0, int cols = -1, int ldc = -1) {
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
    const int nthr =
        static_cast<int>(std::max(1LL, std::min<long long>(thread_budget(), work / (1LL << 20))));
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
// The many-row products' quantised input and integer sums, kept per thread from one layer to the next
// (a 30-s window of medium: about 30 MiB) and handed back by release_kernel_buffers().
struct ManyRowBuffers {
    std::vector<std::uint8_t> q, q_hi;
    std::vector<float> s;
    std::vector<std::int32_t> c, c_hi;
};
thread_local ManyRowBuffers t_many_rows;

void linear_fast(const float* x, int rows, const QuantizedLinear& w, float* y, Activation act) {
    if (rows <= kFewRows) return linear_few_rows(x, rows, w, y, act);
    auto& [q, q_hi, s, c, c_hi] = t_many_rows;
    const bool split = !int8_gemm_exact();
    q.resize(static_cast<std::size_t>(rows) * w.in);
    s.resize(rows);
    c.resize(static_cast<std::size_t>(rows) * w.out);
    if (split) {
        q_hi.resize(q.size());
        c_hi.resize(c.size());
    }
    const int threads = thread_budget();
    // The buffers are this thread's; the parallel regions below reach them through plain pointers.
    std::uint8_t* const qp = q.data();
    std::uint8_t* const qhp = split ? q_hi.data() : nullptr;
    float* const sp = s.data();
    std::int32_t* const cp = c.data();
    std::int32_t* const chp = split ? c_hi.data() : nullptr;
    if (rows >= 64 && threads > 1) {
        const int nthr = std::min(threads, rows);
#pragma omp parallel for num_threads(nthr) schedule(static)
        for (int t = 0; t < nthr; ++t) {
            const int r0 = static_cast<int>(static_cast<long long>(rows) * t / nthr);
            const int r1 = static_cast<int>(static_cast<long long>(rows) * (t + 1) / nthr);
            const std::size_t at = static_cast<std::size_t>(r0) * w.in;
            quantize_input(x + at, r1 - r0, w.in, qp + at, sp + r0, 128);
            if (qhp) split_u8(qp + at, qhp + at, static_cast<std::size_t>(r1 - r0) * w.in);
        }
        check(u8s8_product(rows, w.out, w.in, qp, qhp, w.weight.data(), w.compensation.data(), cp, chp, w.out,
                           false),
              "int8 matrix product");
#pragma omp parallel for num_threads(nthr) schedule(static)
        for (int t = 0; t < nthr; ++t) {
            const int r0 = static_cast<int>(static_cast<long long>(rows) * t / nthr);
            const int r1 = static_cast<int>(static_cast<long long>(rows) * (t + 1) / nthr);
            const std::size_t at = static_cast<std::size_t>(r0) * w.out;
            if (chp) add_block(cp + at, chp + at, r1 - r0, w.out, w.out);
            finish(cp + static_cast<std::size_t>(r0) * w.out, r1 - r0, w, sp + r0,
                   y + static_cast<std::size_t>(r0) * w.out, act);
        }
        return;
    }
    quantize_input(x, rows, w.in, qp, sp, 128);
    if (qhp) split_u8(qp, qhp, static_cast<std::size_t>(rows) * w.in);
    const int nthr = static_cast<int>(std::max(
        1LL, std::min<long long>(threads, static_cast<long long>(w.out) * w.in / kWeightsPerThread)));
    const std::uint8_t* qa = qp;
    const std::uint8_t* qh = qhp;
    std::int32_t* cc = cp;
    std::int32_t* ch = chp;
    const float* ss = sp;
    bool ok = true;
#pragma omp parallel for num_threads(nthr) schedule(static) reduction(&& : ok)
    for (int t = 0; t < nthr; ++t) {
        if (nthr > 1) omp_set_num_threads(1);  // each block's product runs on its own thread
        int j0 = static_cast<int>(static_cast<long long>(w.out) * t / nthr) & ~15;
        int j1 =
            t + 1 == nthr ? w.out : static_cast<int>(static_cast<long long>(w.out) * (t + 1) / nthr) & ~15;
        if (j1 <= j0) continue;
        const dnnl_status_t st =
            u8s8_product(rows, j1 - j0, w.in, qa, qh, w.weight.data() + static_cast<std::size_t>(j0) * w.in,
                         w.compensation.data() + j0, cc + j0, ch ? ch + j0 : nullptr, w.out);
        ok = ok && st == dnnl_success;
        finish(cc, rows, w, ss, y, act, j0, j1 - j0);
    }
    if (!ok) throw std::runtime_error("int8 matrix product failed (oneDNN)");
}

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

#if DNNL_VERSION_MAJOR >= 3
// Kernel-3 convolution (padding 1) through oneDNN's convolution primitive, set up as the reference
// runtime sets it up (one group, formats left to the library, bias inside the primitive), so that the
// library picks the same implementation and sums in the same order. Input and output are time-major
// ([t, c], oneDNN's "nwc"); the weights [c_out, c_in, 3] are reordered to the primitive's format.
class DnnlConv {
public:
    DnnlConv(int c_in, int t_in, int c_out, int stride, int t_out) {
        check(dnnl_engine_create(&engine_, dnnl_cpu, 0), "oneDNN engine");
        check(dnnl_stream_create(&stream_, engine_, dnnl_stream_default_flags), "oneDNN stream");
        const dnnl_dims_t src{1, c_in, t_in}, dst{1, c_out, t_out}, wei{1, c_out, c_in, 3}, bia{c_out};
        const dnnl_dims_t strides{stride}, dilates{0}, pad{1};
        dnnl_memory_desc_t src_any, dst_any, wei_any, bia_md;
        check(dnnl_memory_desc_create_with_tag(&src_any, 3, src, dnnl_f32, dnnl_format_tag_any),
              "oneDNN desc");
        check(dnnl_memory_desc_create_with_tag(&dst_any, 3, dst, dnnl_f32, dnnl_format_tag_any),
              "oneDNN desc");
        check(dnnl_memory_desc_create_with_tag(&wei_any, 4, wei, dnnl_f32, dnnl_format_tag_any),
              "oneDNN desc");
        check(dnnl_memory_desc_create_with_tag(&bia_md, 1, bia, dnnl_f32, dnnl_a), "oneDNN desc");
        check(dnnl_memory_desc_create_with_tag(&user_src_, 3, src, dnnl_f32, dnnl_acb), "oneDNN desc");
        check(dnnl_memory_desc_create_with_tag(&user_dst_, 3, dst, dnnl_f32, dnnl_acb), "oneDNN desc");
        check(dnnl_memory_desc_create_with_tag(&user_wei_, 4, wei, dnnl_f32, dnnl_goiw), "oneDNN desc");
        const dnnl_status_t st = dnnl_convolution_forward_primitive_desc_create(
            &pd_, engine_, dnnl_forward_inference, dnnl_convolution_direct, src_any, wei_any, bia_md, dst_any,
            strides, dilates, pad, pad, nullptr);
        dnnl_memory_desc_destroy(src_any);
        dnnl_memory_desc_destroy(dst_any);
        dnnl_memory_desc_destroy(wei_any);
        bia_md_ = bia_md;
        check(st, "oneDNN convolution set-up");
        check(dnnl_primitive_create(&conv_, pd_), "oneDNN convolution");
    }
    DnnlConv(const DnnlConv&) = delete;
    DnnlConv& operator=(const DnnlConv&) = delete;
    ~DnnlConv() {
        for (dnnl_memory_t m : memories_) dnnl_memory_destroy(m);
        if (conv_) dnnl_primitive_destroy(conv_);
        if (pd_) dnnl_primitive_desc_destroy(pd_);
        for (dnnl_memory_desc_t d : {user_src_, user_dst_, user_wei_, bia_md_})
            if (d) dnnl_memory_desc_destroy(d);
        if (stream_) dnnl_stream_destroy(stream_);
        if (engine_) dnnl_engine_destroy(engine_);
    }

    void run(const float* in, const float* weight, const float* bias, float* out) {
        dnnl_memory_t src = user_memory(user_src_, in), dst = user_memory(user_dst_, out);
        dnnl_memory_t wei = user_memory(user_wei_, weight), bia = user_memory(bia_md_, bias);
        src = to_format(src, dnnl_query_src_md);
        wei = to_format(wei, dnnl_query_weights_md);
        const_dnnl_memory_desc_t want_dst = dnnl_primitive_desc_query_md(pd_, dnnl_query_dst_md, 0);
        dnnl_memory_t conv_dst = dst;
        if (!dnnl_memory_desc_equal(want_dst, user_dst_)) conv_dst = owned_memory(want_dst);
        const dnnl_exec_arg_t args[]{
            {DNNL_ARG_SRC, src}, {DNNL_ARG_WEIGHTS, wei}, {DNNL_ARG_BIAS, bia}, {DNNL_ARG_DST, conv_dst}};
        check(dnnl_primitive_execute(conv_, stream_, 4, args), "oneDNN convolution");
        if (conv_dst != dst) reorder(conv_dst, dst);
        check(dnnl_stream_wait(stream_), "oneDNN stream");
    }

private:
    dnnl_memory_t user_memory(const_dnnl_memory_desc_t md, const float* data) {
        dnnl_memory_t m = nullptr;
        check(dnnl_memory_create(&m, md, engine_, const_cast<float*>(data)), "oneDNN memory");
        memories_.push_back(m);
        return m;
    }
    dnnl_memory_t owned_memory(const_dnnl_memory_desc_t md) {
        dnnl_memory_t m = nullptr;
        check(dnnl_memory_create(&m, md, engine_, DNNL_MEMORY_ALLOCATE), "oneDNN memory");
        memories_.push_back(m);
        return m;
    }
    void reorder(dnnl_memory_t from, dnnl_memory_t to) {
        const_dnnl_memory_desc_t a = nullptr, b = nullptr;
        check(dnnl_memory_get_memory_desc(from, &a), "oneDNN memory");
        check(dnnl_memory_get_memory_desc(to, &b), "oneDNN memory");
        dnnl_primitive_desc_t rpd = nullptr;
        check(dnnl_reorder_primitive_desc_create(&rpd, a, engine_, b, engine_, nullptr),
              "oneDNN reorder set-up");
        dnnl_primitive_t r = nullptr;
        const dnnl_status_t st = dnnl_primitive_create(&r, rpd);
        dnnl_primitive_desc_destroy(rpd);
        check(st, "oneDNN reorder");
        const dnnl_exec_arg_t args[]{{DNNL_ARG_FROM, from}, {DNNL_ARG_TO, to}};
        const dnnl_status_t ex = dnnl_primitive_execute(r, stream_, 2, args);
        dnnl_primitive_destroy(r);
        check(ex, "oneDNN reorder");
    }
    dnnl_memory_t to_format(dnnl_memory_t user, dnnl_query_t what) {
        const_dnnl_memory_desc_t have = nullptr;
        check(dnnl_memory_get_memory_desc(user, &have), "oneDNN memory");
        const_dnnl_memory_desc_t want = dnnl_primitive_desc_query_md(pd_, what, 0);
        if (dnnl_memory_desc_equal(want, have)) return user;
        dnnl_memory_t m = owned_memory(want);
        reorder(user, m);
        return m;
    }

    dnnl_engine_t engine_ = nullptr;
    dnnl_stream_t stream_ = nullptr;
    dnnl_primitive_desc_t pd_ = nullptr;
    dnnl_primitive_t conv_ = nullptr;
    dnnl_memory_desc_t user_src_ = nullptr, user_dst_ = nullptr, user_wei_ = nullptr, bia_md_ = nullptr;
    std::vector<dnnl_memory_t> memories_;
};

#endif

// Unfolded rows in the weight's (channel, tap) order, so one product does the convolution (used
// with oneDNN releases before 3, whose convolution set-up differs).
[[maybe_unused]] void conv1d_k3_unfolded(const float* in, int c_in, int t_in, const float* weight,
                                         const float* bias, int c_out, int stride, int t_out, float* out) {
    const int kdim = c_in * 3;
    std::vector<float> cols(static_cast<std::size_t>(t_out) * kdim);
    const int threads = thread_budget();
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int t = 0; t < t_out; ++t) {
        float* row = cols.data() + static_cast<std::size_t>(t) * kdim;
        for (int k = 0; k < 3; ++k) {
            const int src = t * stride + k - 1;
            const float* x = in + static_cast<std::size_t>(std::max(0, src)) * c_in;
            for (int c = 0; c < c_in; ++c) row[c * 3 + k] = src < 0 || src >= t_in ? 0.f : x[c];
        }
    }
    sgemm(true, t_out, c_out, kdim, 1.f, cols.data(), kdim, weight, kdim, 0.f, out, c_out,
          KernelBackend::fast);
    for (int t = 0; t < t_out; ++t)
        for (int o = 0; o < c_out; ++o) out[static_cast<std::size_t>(t) * c_out + o] += bias[o];
}

void conv1d_k3_reference(const float* in, int c_in, int t_in, const float* weight, const float* bias,
                         int c_out, int stride, int t_out, float* out) {
    for (int t = 0; t < t_out; ++t)
        for (int o = 0; o < c_out; ++o) {
            double acc = 0.0;
            for (int k = 0; k < 3; ++k) {
                const int src = t * stride + k - 1;
                if (src < 0 || src >= t_in) continue;
                const float* x = in + static_cast<std::size_t>(src) * c_in;
                const float* w = weight + static_cast<std::size_t>(o) * c_in * 3 + k;
                for (int c = 0; c < c_in; ++c)
                    acc += static_cast<double>(x[c]) * w[static_cast<std::size_t>(c) * 3];
            }
            out[static_cast<std::size_t>(t) * c_out + o] = static_cast<float>(acc) + bias[o];
        }
}

}  // namespace

bool int8_gemm_exact() {
    static const bool exact = detect_int8_gemm_exact();
    return exact;
}

KernelBackend kernel_backend() { return g_backend.load(std::memory_order_relaxed); }
void set_kernel_backend(KernelBackend b) { g_backend.store(b, std::memory_order_relaxed); }

void release_kernel_buffers() { t_many_rows = ManyRowBuffers{}; }

void linear_int8(const float* x, int rows, const QuantizedLinear& w, float* y, Activation act) {
    linear_int8(x, rows, w, y, act, kernel_backend());
}

void linear_int8(const float* x, int rows, const QuantizedLinear& w, float* y, Activation act,
                 KernelBackend b) {
    if (rows <= 0) return;
    if (b == KernelBackend::reference)
        linear_reference(x, rows, w, y, act);
    else
        linear_fast(x, rows, w, y, act);
}

void sgemm(bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           float beta, float* c, int ldc) {
    sgemm(trans_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, kernel_backend());
}

void sgemm(bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           float beta, float* c, int ldc, KernelBackend backend) {
    if (m <= 0 || n <= 0) return;
    if (backend == KernelBackend::reference)
        return sgemm_reference(trans_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    check(dnnl_sgemm('N', trans_b ? 'T' : 'N', m, n, k, alpha, a, lda, b, ldb, beta, c, ldc),
          "float matrix product");
}

}  // namespace talmirone::whisper

namespace talmirone::whisper {

void conv1d_k3(const float* in, int c_in, int t_in, const float* weight, const float* bias, int c_out,
               int stride, float* out, KernelBackend backend) {
    const int t_out = (t_in + 2 - 3) / stride + 1;
    if (t_out <= 0) return;
    if (backend == KernelBackend::reference)
        return conv1d_k3_reference(in, c_in, t_in, weight, bias, c_out, stride, t_out, out);
    thread_budget();  // hands the budget to OpenMP, which oneDNN's threads follow
#if DNNL_VERSION_MAJOR >= 3
    DnnlConv(c_in, t_in, c_out, stride, t_out).run(in, weight, bias, out);
#else
    conv1d_k3_unfolded(in, c_in, t_in, weight, bias, c_out, stride, t_out, out);
#endif
}

}  // namespace talmirone::whisper
