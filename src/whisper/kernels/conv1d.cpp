#include "whisper/kernels/conv1d.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "whisper/kernels/dnnl_status.h"
#include "whisper/kernels/sgemm.h"
#include "whisper/kernels/tile_pool.h"
#include "whisper/thread_budget.h"

namespace talmirone::whisper {

namespace {

// Output frames per tile: a 30-s window's second convolution (1500 frames) gives 24 tiles.
constexpr int kFramesPerTile = 64;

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

#if DNNL_VERSION_MAJOR >= 3
// oneDNN's convolution primitive for one tile length, set up as the reference runtime sets up its
// whole convolution (one group, formats left to the library, bias inside the primitive), so that
// the library picks the same implementation and sums in the same order. The tile reads its input from
// a copy with one zero frame at each end, so it needs no padding of its own (a zero tap adds nothing).
// Input and output are time-major ([t, c], oneDNN's "nwc"). Made and run on one thread.
class ConvTile {
public:
    ConvTile(int c_in, int t_in, int c_out, int stride, int t_out) {
        check_dnnl(dnnl_engine_create(&engine_, dnnl_cpu, 0), "oneDNN engine");
        check_dnnl(dnnl_stream_create(&stream_, engine_, dnnl_stream_default_flags), "oneDNN stream");
        const dnnl_dims_t src{1, c_in, t_in}, dst{1, c_out, t_out}, wei{1, c_out, c_in, 3}, bia{c_out};
        const dnnl_dims_t strides{stride}, dilates{0}, pad{0};
        dnnl_memory_desc_t src_any = nullptr, dst_any = nullptr, wei_any = nullptr;
        check_dnnl(dnnl_memory_desc_create_with_tag(&src_any, 3, src, dnnl_f32, dnnl_format_tag_any),
                   "oneDNN desc");
        check_dnnl(dnnl_memory_desc_create_with_tag(&dst_any, 3, dst, dnnl_f32, dnnl_format_tag_any),
                   "oneDNN desc");
        check_dnnl(dnnl_memory_desc_create_with_tag(&wei_any, 4, wei, dnnl_f32, dnnl_format_tag_any),
                   "oneDNN desc");
        check_dnnl(dnnl_memory_desc_create_with_tag(&bia_md_, 1, bia, dnnl_f32, dnnl_a), "oneDNN desc");
        check_dnnl(dnnl_memory_desc_create_with_tag(&user_src_, 3, src, dnnl_f32, dnnl_acb), "oneDNN desc");
        check_dnnl(dnnl_memory_desc_create_with_tag(&user_dst_, 3, dst, dnnl_f32, dnnl_acb), "oneDNN desc");
        check_dnnl(dnnl_memory_desc_create_with_tag(&user_wei_, 4, wei, dnnl_f32, dnnl_goiw), "oneDNN desc");
        const dnnl_status_t st = dnnl_convolution_forward_primitive_desc_create(
            &pd_, engine_, dnnl_forward_inference, dnnl_convolution_direct, src_any, wei_any, bia_md_,
            dst_any, strides, dilates, pad, pad, nullptr);
        dnnl_memory_desc_destroy(src_any);
        dnnl_memory_desc_destroy(dst_any);
        dnnl_memory_desc_destroy(wei_any);
        check_dnnl(st, "oneDNN convolution set-up");
        check_dnnl(dnnl_primitive_create(&conv_, pd_), "oneDNN convolution");
    }
    ConvTile(const ConvTile&) = delete;
    ConvTile& operator=(const ConvTile&) = delete;
    ~ConvTile() {
        for (dnnl_memory_t m : memories_) dnnl_memory_destroy(m);
        if (conv_) dnnl_primitive_destroy(conv_);
        if (pd_) dnnl_primitive_desc_destroy(pd_);
        for (dnnl_memory_desc_t d : {user_src_, user_dst_, user_wei_, bia_md_})
            if (d) dnnl_memory_desc_destroy(d);
        if (stream_) dnnl_stream_destroy(stream_);
        if (engine_) dnnl_engine_destroy(engine_);
    }

    // The weights in the primitive's own format (made once per convolution, shared by all tiles).
    std::vector<float> packed_weights(const float* weight) {
        const_dnnl_memory_desc_t want = dnnl_primitive_desc_query_md(pd_, dnnl_query_weights_md, 0);
        std::vector<float> packed(dnnl_memory_desc_get_size(want) / sizeof(float));
        dnnl_memory_t from = user_memory(user_wei_, weight);
        dnnl_memory_t to = nullptr;
        check_dnnl(dnnl_memory_create(&to, want, engine_, packed.data()), "oneDNN memory");
        memories_.push_back(to);
        reorder(from, to);
        check_dnnl(dnnl_stream_wait(stream_), "oneDNN stream");
        return packed;
    }

    bool same_weight_format(const ConvTile& o) const {
        return dnnl_memory_desc_equal(dnnl_primitive_desc_query_md(pd_, dnnl_query_weights_md, 0),
                                      dnnl_primitive_desc_query_md(o.pd_, dnnl_query_weights_md, 0)) != 0;
    }

    // in: t_in frames of the padded input; out: t_out frames.
    void run(const float* in, const float* packed_weight, const float* bias, float* out) {
        dnnl_memory_t src = user_memory(user_src_, in), dst = user_memory(user_dst_, out);
        dnnl_memory_t wei = nullptr;
        check_dnnl(dnnl_memory_create(&wei, dnnl_primitive_desc_query_md(pd_, dnnl_query_weights_md, 0),
                                      engine_, const_cast<float*>(packed_weight)),
                   "oneDNN memory");
        memories_.push_back(wei);
        dnnl_memory_t bia = user_memory(bia_md_, bias);
        src = to_format(src, dnnl_query_src_md);
        const_dnnl_memory_desc_t want_dst = dnnl_primitive_desc_query_md(pd_, dnnl_query_dst_md, 0);
        dnnl_memory_t conv_dst = dst;
        if (!dnnl_memory_desc_equal(want_dst, user_dst_)) conv_dst = owned_memory(want_dst);
        const dnnl_exec_arg_t args[]{
            {DNNL_ARG_SRC, src}, {DNNL_ARG_WEIGHTS, wei}, {DNNL_ARG_BIAS, bia}, {DNNL_ARG_DST, conv_dst}};
        check_dnnl(dnnl_primitive_execute(conv_, stream_, 4, args), "oneDNN convolution");
        if (conv_dst != dst) reorder(conv_dst, dst);
        check_dnnl(dnnl_stream_wait(stream_), "oneDNN stream");
        release_memories();
    }

private:
    dnnl_memory_t user_memory(const_dnnl_memory_desc_t md, const float* data) {
        dnnl_memory_t m = nullptr;
        check_dnnl(dnnl_memory_create(&m, md, engine_, const_cast<float*>(data)), "oneDNN memory");
        memories_.push_back(m);
        return m;
    }
    dnnl_memory_t owned_memory(const_dnnl_memory_desc_t md) {
        dnnl_memory_t m = nullptr;
        check_dnnl(dnnl_memory_create(&m, md, engine_, DNNL_MEMORY_ALLOCATE), "oneDNN memory");
        memories_.push_back(m);
        return m;
    }
    void release_memories() {
        for (dnnl_memory_t m : memories_) dnnl_memory_destroy(m);
        memories_.clear();
    }
    void reorder(dnnl_memory_t from, dnnl_memory_t to) {
        const_dnnl_memory_desc_t a = nullptr, b = nullptr;
        check_dnnl(dnnl_memory_get_memory_desc(from, &a), "oneDNN memory");
        check_dnnl(dnnl_memory_get_memory_desc(to, &b), "oneDNN memory");
        dnnl_primitive_desc_t rpd = nullptr;
        check_dnnl(dnnl_reorder_primitive_desc_create(&rpd, a, engine_, b, engine_, nullptr),
                   "oneDNN reorder set-up");
        dnnl_primitive_t r = nullptr;
        const dnnl_status_t st = dnnl_primitive_create(&r, rpd);
        dnnl_primitive_desc_destroy(rpd);
        check_dnnl(st, "oneDNN reorder");
        const dnnl_exec_arg_t args[]{{DNNL_ARG_FROM, from}, {DNNL_ARG_TO, to}};
        const dnnl_status_t ex = dnnl_primitive_execute(r, stream_, 2, args);
        dnnl_primitive_destroy(r);
        check_dnnl(ex, "oneDNN reorder");
    }
    dnnl_memory_t to_format(dnnl_memory_t user, dnnl_query_t what) {
        const_dnnl_memory_desc_t have = nullptr;
        check_dnnl(dnnl_memory_get_memory_desc(user, &have), "oneDNN memory");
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

void conv1d_k3_tiled(const float* in, int c_in, int t_in, const float* weight, const float* bias, int c_out,
                     int stride, int t_out, float* out) {
    keep_library_single_threaded();
    std::vector<float> padded(static_cast<std::size_t>(t_in + 2) * c_in, 0.f);
    std::copy_n(in, static_cast<std::size_t>(t_in) * c_in, padded.begin() + c_in);
    // Frames of padded input a tile of n output frames reads.
    const auto input_frames = [stride](int n) { return (n - 1) * stride + 3; };
    const int tiles = tile_count(t_out, kFramesPerTile);
    const int full = std::min(kFramesPerTile, t_out);
    const int last = t_out - (tiles - 1) * kFramesPerTile;
    ConvTile shape_full(c_in, input_frames(full), c_out, stride, full);
    const std::vector<float> packed = shape_full.packed_weights(weight);
    std::vector<float> packed_last;
    if (last != full) {
        ConvTile shape_last(c_in, input_frames(last), c_out, stride, last);
        if (!shape_last.same_weight_format(shape_full)) packed_last = shape_last.packed_weights(weight);
    }
    run_tiles(tiles, [&](int tile) {
        const int t0 = tile * kFramesPerTile, n = std::min(kFramesPerTile, t_out - t0);
        ConvTile conv(c_in, input_frames(n), c_out, stride, n);
        const float* w = n != full && !packed_last.empty() ? packed_last.data() : packed.data();
        conv.run(padded.data() + static_cast<std::size_t>(t0) * stride * c_in, w, bias,
                 out + static_cast<std::size_t>(t0) * c_out);
    });
}
#endif

// Unfolded rows in the weight's (channel, tap) order, so one product per tile does the convolution
// (oneDNN releases before 3, whose convolution set-up differs).
[[maybe_unused]] void conv1d_k3_unfolded(const float* in, int c_in, int t_in, const float* weight,
                                         const float* bias, int c_out, int stride, int t_out, float* out) {
    const int kdim = c_in * 3;
    run_tiles(tile_count(t_out, kFramesPerTile), [&](int tile) {
        const int t0 = tile * kFramesPerTile, n = std::min(kFramesPerTile, t_out - t0);
        std::vector<float> cols(static_cast<std::size_t>(n) * kdim);
        for (int i = 0; i < n; ++i) {
            const int t = t0 + i;
            float* row = cols.data() + static_cast<std::size_t>(i) * kdim;
            for (int k = 0; k < 3; ++k) {
                const int src = t * stride + k - 1;
                const float* x = in + static_cast<std::size_t>(std::max(0, src)) * c_in;
                for (int c = 0; c < c_in; ++c) row[c * 3 + k] = src < 0 || src >= t_in ? 0.f : x[c];
            }
        }
        float* o = out + static_cast<std::size_t>(t0) * c_out;
        sgemm(true, n, c_out, kdim, 1.f, cols.data(), kdim, weight, kdim, 0.f, o, c_out, KernelBackend::fast);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < c_out; ++j) o[static_cast<std::size_t>(i) * c_out + j] += bias[j];
    });
}

}  // namespace

void conv1d_k3(const float* in, int c_in, int t_in, const float* weight, const float* bias, int c_out,
               int stride, float* out, KernelBackend backend) {
    const int t_out = (t_in + 2 - 3) / stride + 1;
    if (t_out <= 0) return;
    if (backend == KernelBackend::reference)
        return conv1d_k3_reference(in, c_in, t_in, weight, bias, c_out, stride, t_out, out);
#if DNNL_VERSION_MAJOR >= 3
    conv1d_k3_tiled(in, c_in, t_in, weight, bias, c_out, stride, t_out, out);
#else
    conv1d_k3_unfolded(in, c_in, t_in, weight, bias, c_out, stride, t_out, out);
#endif
}

}  // namespace talmirone::whisper
