// Exact-error building blocks for the last steps of the math functions: a
// value carried as an unevaluated sum hi + lo of two doubles. The product's
// error is one fused multiply-add.
#pragma once
#include "kernels/simd/vector.h"

namespace tk::simd::dd {

struct Pair {
  f64x4 hi;
  f64x4 lo;
};

// a + b = hi + lo exactly (Knuth), any magnitudes.
inline Pair two_sum(f64x4 a, f64x4 b) {
  const f64x4 s = add(a, b);
  const f64x4 bb = sub(s, a);
  const f64x4 e = add(sub(a, sub(s, bb)), sub(b, bb));
  return {s, e};
}

// a + b = hi + lo exactly, for |a| >= |b| or a = 0 (Dekker).
inline Pair fast_two_sum(f64x4 a, f64x4 b) {
  const f64x4 s = add(a, b);
  return {s, sub(b, sub(s, a))};
}

// a * b = hi + lo exactly, barring overflow and underflow: the fused
// a * b - hi is the rounding error of hi, which is representable.
inline Pair two_prod(f64x4 a, f64x4 b) {
  const f64x4 p = mul(a, b);
  return {p, detail::mul_add(a, b, bit_xor(p, splat(-0.0)))};
}

}  // namespace tk::simd::dd
