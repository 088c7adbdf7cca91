// oneDNN's C API as the speech runtime uses it.
//
// On Linux the process also holds LibTorch, which brings its own, older oneDNN (libdnnl.so.2). The two
// releases export the same unversioned symbol names, so linking ours normally lets one release's callers
// bind to the other's functions. There our release is loaded privately instead (its own symbol scope,
// resolved before the global one) and every call below goes through a table filled from it. Elsewhere
// (Windows DLLs bind per module) the functions are called directly.
#pragma once

#include <oneapi/dnnl/dnnl.h>

#if defined(TALMIRONE_DNNL_PRIVATE)

// X(name): every oneDNN function the kernels call (the convolution's only with release 3 and later,
// whose set-up functions the kernels use; older releases convolve through the matrix product).
// clang-format off
#if DNNL_VERSION_MAJOR >= 3
#define TALMIRONE_DNNL_CONV_FUNCTIONS(X)                                                                  \
  X(dnnl_engine_create) X(dnnl_engine_destroy) X(dnnl_stream_create)                                    \
  X(dnnl_stream_destroy) X(dnnl_stream_wait) X(dnnl_memory_desc_create_with_tag)                        \
  X(dnnl_memory_desc_destroy) X(dnnl_memory_desc_equal) X(dnnl_memory_get_memory_desc)                  \
  X(dnnl_memory_create) X(dnnl_memory_destroy) X(dnnl_primitive_create) X(dnnl_primitive_destroy)       \
  X(dnnl_primitive_execute) X(dnnl_primitive_desc_destroy) X(dnnl_primitive_desc_query_md)              \
  X(dnnl_reorder_primitive_desc_create) X(dnnl_convolution_forward_primitive_desc_create)
#else
#define TALMIRONE_DNNL_CONV_FUNCTIONS(X)
#endif
#define TALMIRONE_DNNL_FUNCTIONS(X) \
  X(dnnl_gemm_u8s8s32) X(dnnl_sgemm) X(dnnl_get_effective_cpu_isa) TALMIRONE_DNNL_CONV_FUNCTIONS(X)
// clang-format on

namespace talmirone::whisper::dnnl_api {

struct Functions {
#define TALMIRONE_DNNL_MEMBER(name) decltype(&::name) name = nullptr;
    TALMIRONE_DNNL_FUNCTIONS(TALMIRONE_DNNL_MEMBER)
#undef TALMIRONE_DNNL_MEMBER
};

// Loads the library on first use; throws std::runtime_error naming the file when it or a function is missing.
const Functions& functions();

}  // namespace talmirone::whisper::dnnl_api

// Calls written as dnnl_x(...) in the kernels go through the table (not in the file that fills it).
#if !defined(TALMIRONE_DNNL_API_IMPL)
#define dnnl_gemm_u8s8s32 (::talmirone::whisper::dnnl_api::functions().dnnl_gemm_u8s8s32)
#define dnnl_sgemm (::talmirone::whisper::dnnl_api::functions().dnnl_sgemm)
#define dnnl_get_effective_cpu_isa (::talmirone::whisper::dnnl_api::functions().dnnl_get_effective_cpu_isa)
#if DNNL_VERSION_MAJOR >= 3
#define dnnl_engine_create (::talmirone::whisper::dnnl_api::functions().dnnl_engine_create)
#define dnnl_engine_destroy (::talmirone::whisper::dnnl_api::functions().dnnl_engine_destroy)
#define dnnl_stream_create (::talmirone::whisper::dnnl_api::functions().dnnl_stream_create)
#define dnnl_stream_destroy (::talmirone::whisper::dnnl_api::functions().dnnl_stream_destroy)
#define dnnl_stream_wait (::talmirone::whisper::dnnl_api::functions().dnnl_stream_wait)
#define dnnl_memory_desc_create_with_tag \
    (::talmirone::whisper::dnnl_api::functions().dnnl_memory_desc_create_with_tag)
#define dnnl_memory_desc_destroy (::talmirone::whisper::dnnl_api::functions().dnnl_memory_desc_destroy)
#define dnnl_memory_desc_equal (::talmirone::whisper::dnnl_api::functions().dnnl_memory_desc_equal)
#define dnnl_memory_get_memory_desc (::talmirone::whisper::dnnl_api::functions().dnnl_memory_get_memory_desc)
#define dnnl_memory_create (::talmirone::whisper::dnnl_api::functions().dnnl_memory_create)
#define dnnl_memory_destroy (::talmirone::whisper::dnnl_api::functions().dnnl_memory_destroy)
#define dnnl_primitive_create (::talmirone::whisper::dnnl_api::functions().dnnl_primitive_create)
#define dnnl_primitive_destroy (::talmirone::whisper::dnnl_api::functions().dnnl_primitive_destroy)
#define dnnl_primitive_execute (::talmirone::whisper::dnnl_api::functions().dnnl_primitive_execute)
#define dnnl_primitive_desc_destroy (::talmirone::whisper::dnnl_api::functions().dnnl_primitive_desc_destroy)
#define dnnl_primitive_desc_query_md \
    (::talmirone::whisper::dnnl_api::functions().dnnl_primitive_desc_query_md)
#define dnnl_reorder_primitive_desc_create \
    (::talmirone::whisper::dnnl_api::functions().dnnl_reorder_primitive_desc_create)
#define dnnl_convolution_forward_primitive_desc_create \
    (::talmirone::whisper::dnnl_api::functions().dnnl_convolution_forward_primitive_desc_create)
#endif
#endif

#endif
