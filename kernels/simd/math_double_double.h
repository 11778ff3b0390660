// Exact-error building blocks for the last steps of the math functions: a
// value carried as an unevaluated sum hi + lo of two doubles. Plain double
// operations only (no fused multiply-add): the product's error comes from
// Veltkamp's split.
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

// a = hi + lo with hi holding the upper 26 significant bits, lo the rest
// (|a| < 2^995).
inline Pair split(f64x4 a) {
  const f64x4 c = mul(a, splat(134217729.0));  // 2^27 + 1
  const f64x4 hi = sub(c, sub(c, a));
  return {hi, sub(a, hi)};
}

// a * b = hi + lo exactly (Dekker), barring overflow and underflow.
inline Pair two_prod(f64x4 a, f64x4 b) {
  const f64x4 p = mul(a, b);
  const Pair sa = split(a);
  const Pair sb = split(b);
  const f64x4 e = add(add(add(sub(mul(sa.hi, sb.hi), p), mul(sa.hi, sb.lo)), mul(sa.lo, sb.hi)),
                      mul(sa.lo, sb.lo));
  return {p, e};
}

}  // namespace tk::simd::dd
