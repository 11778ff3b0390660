// One-lane twins of vector operations that C++ has no operator for, written
// without the C library: wrapping int32 arithmetic and the integral roundings
// of float and double. Each gives bit for bit what the vector layer gives.
#pragma once
#include <stdint.h>

namespace tk::simd {

// ---- int32, two's complement, wrapping --------------------------------------

inline int32_t wrapping_add(int32_t x, int32_t y) {
  return static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(y));
}
inline int32_t wrapping_sub(int32_t x, int32_t y) {
  return static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(y));
}
inline int32_t wrapping_mul(int32_t x, int32_t y) {
  return static_cast<int32_t>(static_cast<uint32_t>(x) * static_cast<uint32_t>(y));
}

// ---- sign and magnitude -----------------------------------------------------

inline float abs(float v) {
  return __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, v) & 0x7fffffffu);
}
inline double abs(double v) {
  return __builtin_bit_cast(double, __builtin_bit_cast(uint64_t, v) & 0x7fffffffffffffffull);
}
// |magnitude| with the sign bit of `sign`.
inline float copy_sign(float magnitude, float sign) {
  return __builtin_bit_cast(float, (__builtin_bit_cast(uint32_t, magnitude) & 0x7fffffffu) |
                                       (__builtin_bit_cast(uint32_t, sign) & 0x80000000u));
}
inline double copy_sign(double magnitude, double sign) {
  return __builtin_bit_cast(double,
                            (__builtin_bit_cast(uint64_t, magnitude) & 0x7fffffffffffffffull) |
                                (__builtin_bit_cast(uint64_t, sign) & 0x8000000000000000ull));
}

// ---- integral roundings -----------------------------------------------------

// Toward zero. From 2^23 (2^52 for double) on every value is integral, and
// infinities and NaN pass through; below, the integer conversion truncates
// and the sign is put back so that (-1, 0] gives -0. (A signalling NaN stays
// signalling here; the vector forms quiet it. Quotients are never one.)
inline float trunc(float v) {
  if (!(abs(v) < 8388608.0f)) return v;
  return copy_sign(static_cast<float>(static_cast<int32_t>(v)), v);
}
inline double trunc(double v) {
  if (!(abs(v) < 4503599627370496.0)) return v;
  return copy_sign(static_cast<double>(static_cast<int64_t>(v)), v);
}

// Toward -infinity: the truncation, one lower where it rounded up.
inline float floor(float v) {
  const float t = trunc(v);
  return t > v ? t - 1.0f : t;
}

}  // namespace tk::simd
