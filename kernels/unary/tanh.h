// The tanh computation shared by the tanh, gelu and mish kernels, whose
// results include its saturation at 8.66434, and the clamp of its argument
// to [-16, 16] that tanh and gelu apply first.
#pragma once
#include <stdint.h>

#include "kernels/simd/vector.h"
#include "kernels/simd/math.h"

namespace tk::unary {

using simd::f32x8;

inline f32x8 splat(float v) { return simd::splat(v); }

// -x: the sign bit flipped (for NaN too), not 0 - x.
inline f32x8 negate(f32x8 x) { return simd::from_bits(simd::bit_xor(simd::bits(x), simd::splat(INT32_MIN))); }

// The tanh computation: a = |c|; e = expm1(2a); m = e / (e + 2), a true
// division; m = 1 where a > 8.66434 (up to about 9.7 the quotient can still
// round below 1, and from 44.4 on expm1 overflows and inf / inf is NaN);
// the sign of c, so tanh(-0) = -0. A NaN c flows through every step and
// gives a NaN (the comparison is false for it).
inline f32x8 tanh_computation(f32x8 c) {
  const f32x8 a = simd::abs(c);
  // 2a, exact below overflow; expm1's bits for an argument known to be >= +0.
  const f32x8 e = simd::expm1_nonnegative(simd::add(a, a));
  const f32x8 quotient = simd::div(e, simd::add(e, splat(2.0f)));
  const f32x8 m = simd::select(simd::gt(a, splat(8.66434f)), splat(1.0f), quotient);
  return simd::from_bits(simd::bit_or(simd::bits(m), simd::bit_and(simd::bits(c), simd::splat(INT32_MIN))));
}

// The clamp of tanh's argument: c = min(u, 16) with a NaN u giving 16, then
// max(c, -16) (simd::min and max take the second operand when the first
// does not compare below / above it, NaN included). No NaN reaches the tanh
// computation after it.
inline f32x8 tanh_clamp(f32x8 u) { return simd::max(simd::min(u, splat(16.0f)), splat(-16.0f)); }

}  // namespace tk::unary
