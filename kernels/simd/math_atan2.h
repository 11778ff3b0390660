// Single-precision two-argument arctangent, 8 lanes.
#pragma once
#include "kernels/simd/vector.h"
#include "kernels/simd/math_poly.h"

namespace tk::simd {

// atan2(y, x), float: the angle of the point (x, y) in [-pi, pi]. Error at
// most kAtan2UlpBound ULP on the dense grids of pairs the tests and the
// accuracy sweep use. Cases (IEEE 754 / C99 Annex F; pi, pi/2, pi/4 and
// 3pi/4 are the floats nearest them):
//   x or y NaN: NaN;
//   y = +-0: +-0 for x > 0 or x = +0, +-pi for x < 0 or x = -0;
//   y = +-inf: +-pi/4 for x = +inf, +-3pi/4 for x = -inf, +-pi/2 otherwise;
//   x = +-0 (y finite, not 0): +-pi/2;
//   x = +-inf (y finite, not 0): +-0 for +inf, +-pi for -inf;
//   otherwise the angle, with the sign of y.
inline constexpr double kAtan2UlpBound = 1.0;
//
// All in float lanes: with a = min, b = max of |x| and |y|, r = a / b in
// [0, 1] (both zero counts as 0 / b for the smallest b > 0) and
// atan(r) = r + r z P(z), z = r^2, a near-minimax fit on [0, 1] (error
// below 2^-28 relative). The rounding of r is put back: a - r b is exact
// (a fused product; a and b are scaled up first where b is small), and the
// ratio's error (a / b - r) enters atan as (a - r b) / (b (1 + z)), its
// denominator formed from b / 2 so that it does not overflow. r^3 is
// carried as an exact pair. The angle is K + s atan(r) with K one of 0,
// pi/2, pi and s = +-1 by which magnitude is larger and the sign of x; K is
// carried as hi + lo and K + s r as an exact sum, to which s r^3 P(z) and
// the small rest are added by two fused steps. Equal magnitudes, both
// infinite included, give the floats nearest pi/4 and 3pi/4 directly.
inline f32x8 atan2(f32x8 y, f32x8 x) {
  using namespace detail;
  // P(z) = kC0 + z Q(z).
  static constexpr float kC0 = -0x1.55553ep-2f;
  static constexpr float kQ[] = {0x1.9991fcp-3f,  -0x1.2421b2p-3f, 0x1.c099e0p-4f, -0x1.583438p-4f,
                                 0x1.dac8b2p-5f,  -0x1.fecf02p-6f, 0x1.65a3d2p-7f, -0x1.d62b6ap-10f};
  const f32x8 one = splat(1.0f), inf = splat(__builtin_inff()), sign_bit = splat(-0.0f);
  const f32x8 ay = abs(y), ax = abs(x);
  // A lane with a NaN operand computes garbage that is replaced at the end.
  // Both zero: b is raised to the smallest subnormal, so that r = 0 and
  // a != b, as for any b > 0 (the result is K then). Both infinite: r is NaN,
  // and the lane is one of the equal magnitudes replaced by pi/4 or 3pi/4.
  f32x8 a = min(ax, ay), b = max(max(ay, ax), splat(0x1p-149f));
  // Both scaled up where b is small, so that the residual below is exact
  // (the ratio does not change).
  const f32x8 small = lt(b, splat(0x1p-60f));
  if (any(small)) {
    const f32x8 factor = select(small, splat(0x1p64f), one);
    a = mul(a, factor);
    b = mul(b, factor);
  }
  const f32x8 r = div(a, b);
  const f32x8 z = mul(r, r);
  const f32x8 u = mul(r, z);  // r^3 = u + u_lo
  const f32x8 u_lo = mul_add(r, mul_sub(r, r, z), mul_sub(r, z, u));
  // d = 2 (r b - a) / (b (1 + z)): the residual r b - a is exact (0 for an
  // infinite b, where r = 0 exactly), the denominator formed from b / 2.
  const f32x8 half_b = mul(b, splat(0.5f));
  const f32x8 d = and_not(eq(b, inf), div(mul_sub(r, b, a), mul_add(half_b, z, half_b)));
  // atan(a / b) = r + u P(z) + low, u P(z) = u c0 + w Q(z) with w = u z.
  const f32x8 q = estrin_fused(z, kQ);
  const f32x8 w = mul(u, z);
  const f32x8 low = mul_add(d, splat(-0.5f), mul(u_lo, mul_add(q, z, splat(kC0))));
  const f32x8 swapped = gt(ay, ax);
  const f32x8 x_negative = as_f32_mask(shift_right_arith<31>(bits(x)));
  const f32x8 s = bit_and(bit_xor(swapped, x_negative), sign_bit);  // sign bit of s
  const f32x8 k_hi = select(swapped, splat(0x1.921fb6p0f), bit_and(x_negative, splat(0x1.921fb6p1f)));
  const f32x8 sr = bit_xor(r, s);
  const f32x8 t = add(k_hi, sr);
  const f32x8 e = add(sub(k_hi, t), sr);  // k_hi + sr - t exactly: k_hi = 0 or |k_hi| > |sr|
  // K's low part is k_hi times one ratio: for pi/2 and for pi (2 pi/2 in
  // both parts) it gives exactly the float nearest K - k_hi.
  const f32x8 rest = add(mul_add(k_hi, splat(-0x1.de12cap-26f), e), bit_xor(low, s));
  const f32x8 angle_any = add(t, mul_add(bit_xor(u, s), splat(kC0), mul_add(bit_xor(w, s), q, rest)));
  // Equal magnitudes: the floats nearest pi/4 and 3pi/4.
  const f32x8 diagonal = select(x_negative, splat(0x1.2d97c8p1f), splat(0x1.921fb6p-1f));
  const f32x8 angle = select(eq(a, b), diagonal, angle_any);
  // A NaN operand gives x + y, the same NaN whichever way its lane went
  // through the steps above (on processors where a signalling NaN outranks
  // a quiet one, the steps' NaN would depend on the path).
  return select(either_nan(x, y), add(x, y), bit_or(angle, bit_and(y, sign_bit)));
}

}  // namespace tk::simd
