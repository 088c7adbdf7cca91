// Branch-free float approximations that the compiler can vectorise (the libm calls it would
// otherwise make per element dominate softmax and GELU), computed as the reference runtime
// computes them. Accuracy: exp about 2e-7 relative, erf about 1.5e-7 absolute.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>

// target_clones: AVX-512 and AVX2 code chosen at run time where the CPU has them, baseline otherwise.
// (Needs ifunc, so ELF targets only; elsewhere the baseline build runs. Not under ThreadSanitizer,
// whose instrumented ifunc resolvers would run before the sanitizer is set up.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) && \
    !defined(__SANITIZE_THREAD__)
#define TALMIRONE_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define TALMIRONE_CLONES
#endif

// For code that must give the same bits everywhere (explicit std::fma, no reassociation): clones
// for CPUs with FMA (x86-64-v3 and v4), where std::fma is one instruction, and a baseline whose
// std::fma goes to the C library (exact too, slower).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) && \
    !defined(__SANITIZE_THREAD__)
#define TALMIRONE_EXACT_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define TALMIRONE_EXACT_CLONES
#endif

namespace talmirone::whisper::vec {

// nearbyint (current rounding mode: to nearest even); without errno handling the compiler emits
// the vector rounding instruction where the target has one. (The add-and-subtract-2^23 trick is not
// used: these files allow reassociation, which would fold it away.)
inline float round_even(float x) { return std::nearbyint(x); }

// exp in the reference runtime's order of operations (the Cephes single-precision scheme: input
// clamped to +-88.376, n = floor(x log2 e + 0.5), x - n ln 2 in two fused steps, a degree-5
// polynomial in fused steps, times 2^n), so that softmax and GELU agree with it bit for bit.
// Every multiply-add that is fused there is an explicit std::fma here; the files that include this
// are compiled without contraction or reassociation, so no other operation is fused or reordered.
inline float exp(float x) {
    x = std::min(x, 88.3762626647949f);
    x = std::max(x, -88.3762626647949f);
    const float fx = std::floor(std::fma(x, 1.44269504088896341f, 0.5f));
    x = std::fma(-fx, 0.693359375f, x);
    x = std::fma(-fx, -2.12194440e-4f, x);
    const float z = x * x;
    float y = 1.9875691500e-4f;
    y = std::fma(y, x, 1.3981999507e-3f);
    y = std::fma(y, x, 8.3334519073e-3f);
    y = std::fma(y, x, 4.1665795894e-2f);
    y = std::fma(y, x, 1.6666665459e-1f);
    y = std::fma(y, x, 0.5f);
    y = std::fma(y, z, x) + 1.f;
    const std::int32_t bits = (static_cast<std::int32_t>(fx) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return y * scale;
}

// erf after Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7), in the reference
// runtime's order: t = 1 / (1 + p|x|), the polynomial in t by fused steps, then
// 1 - t e^(-x^2) poly as one fused step, with the sign of x.
inline float erf(float x) {
    const float ax = std::fabs(x);
    const float t = 1.f / std::fma(ax, 0.3275911f, 1.f);
    float poly = std::fma(1.061405429f, t, -1.453152027f);
    poly = std::fma(poly, t, 1.421413741f);
    poly = std::fma(poly, t, -0.284496736f);
    poly = std::fma(poly, t, 0.254829592f);
    const float e = vec::exp(-(x * x));
    const float y = std::fma(t * -e, poly, 1.f);
    return std::copysign(y, x);
}

// 0.5 x (1 + erf(x / sqrt 2)), multiplied in the reference runtime's order.
inline float gelu(float x) { return (vec::erf(x * 0.70710678118654752f) + 1.f) * x * 0.5f; }

}  // namespace talmirone::whisper::vec
