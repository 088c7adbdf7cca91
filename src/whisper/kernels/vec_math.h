// Branch-free float approximations that the compiler can vectorise (the libm calls it would
// otherwise make per element dominate softmax and GELU). Accuracy: exp about 2e-7 relative,
// erf about 2e-7 absolute, rounding to nearest even.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// target_clones: AVX-512 and AVX2 code chosen at run time where the CPU has them, baseline otherwise.
// (Needs ifunc, so ELF targets only; elsewhere the baseline build runs.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__)
#define TALMIRONE_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define TALMIRONE_CLONES
#endif

namespace talmirone::whisper::vec {

// nearbyint (current rounding mode: to nearest even); without errno handling the compiler emits
// the vector rounding instruction where the target has one. (The add-and-subtract-2^23 trick is not
// used: these files allow reassociation, which would fold it away.)
inline float round_even(float x) { return std::nearbyint(x); }

inline float exp(float x) {
  x = x < -87.0f ? -87.0f : (x > 88.0f ? 88.0f : x);
  const float n = round_even(x * 1.44269504088896341f);
  const float r = (x - n * 0.693145751953125f) - n * 1.42860682030941723e-6f;
  float p = 1.f / 5040.f;
  p = p * r + 1.f / 720.f;
  p = p * r + 1.f / 120.f;
  p = p * r + 1.f / 24.f;
  p = p * r + 1.f / 6.f;
  p = p * r + 0.5f;
  p = p * r + 1.f;
  p = p * r + 1.f;
  const std::int32_t bits = (static_cast<std::int32_t>(n) + 127) << 23;
  float scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return p * scale;
}

inline float erf(float x) {
  const float ax = x < 0.f ? -x : x;
  const float t = 1.f / (1.f + 0.3275911f * ax);
  float y = 1.061405429f;
  y = y * t - 1.453152027f;
  y = y * t + 1.421413741f;
  y = y * t - 0.284496736f;
  y = y * t + 0.254829592f;
  y = 1.f - y * t * vec::exp(-ax * ax);
  return x < 0.f ? -y : y;
}

inline float gelu(float x) { return 0.5f * x * (1.f + vec::erf(x * 0.70710678118654752f)); }

}  // namespace talmirone::whisper::vec
