// Single-precision two-argument arctangent, 8 lanes.
#pragma once
#include "kernels/simd/avx2.h"
#include "kernels/simd/math_f64.h"

namespace tk::simd {

namespace detail {

// The angle of (x, y) for |x|, |y| widened to double, before the sign of y:
// with a = min, b = max of the magnitudes, atan(a / b) or, for
// a / b > tan(pi/8), pi/4 + atan((a - b) / (a + b)) (a - b and a + b are
// exact: the two are within a factor 2.5), so the arctangent series runs on
// |u| <= tan(pi/8); then pi/2 minus it where |y| > |x|, and pi minus that
// for x with its sign bit set. Both zero counts as 0 / 1, both infinite as
// 1 / 1, which gives 0 or pi and pi/4 or 3pi/4.
inline f64x4 atan2_magnitude(f64x4 ay, f64x4 ax, f64x4 x_negative) {
  // atan(u) = u + u^3 P(u^2), a near-minimax fit on [0, tan(pi/8)^2]
  // (error below 2^-33 relative to atan(u)).
  static constexpr double kP[] = {-0x1.5555554c099a8p-2, 0x1.99997b10270eap-3,
                                  -0x1.248a16707762dp-3, 0x1.c57b9120eab27p-4,
                                  -0x1.6143778c10af3p-4, 0x1.9d86ebba846aap-5};
  const f64x4 one = splat(1.0);
  const f64x4 inf = splat(__builtin_inf());
  f64x4 a = min(ax, ay), b = max(ax, ay);
  const f64x4 both_inf = eq(a, inf);
  a = select(both_inf, one, a);
  b = select(mask_or(both_inf, eq(b, splat(0.0))), one, b);
  const f64x4 reduced = gt(a, mul(b, splat(0x1.a827999fcef32p-2)));  // tan(pi/8)
  const f64x4 u = div(select(reduced, sub(a, b), a), select(reduced, add(a, b), b));
  const f64x4 z = mul(u, u);
  f64x4 angle = add(u, mul(mul(u, z), horner(z, kP)));
  angle = add(select(reduced, splat(0x1.921fb54442d18p-1), splat(0.0)), angle);
  angle = select(gt(ay, ax), sub(splat(0x1.921fb54442d18p0), angle), angle);
  return select(x_negative, sub(splat(0x1.921fb54442d18p1), angle), angle);
}

}  // namespace detail

// atan2(y, x), float: the angle of the point (x, y) in [-pi, pi]. Error below
// 0.51 ULP on the dense sweep of pairs (the angle is formed in double, error
// near 2^-33 relative, and rounded once). Cases (IEEE 754 / C99 Annex F; pi,
// pi/2, pi/4 and 3pi/4 are the floats nearest them):
//   x or y NaN: NaN;
//   y = +-0: +-0 for x > 0 or x = +0, +-pi for x < 0 or x = -0;
//   y = +-inf: +-pi/4 for x = +inf, +-3pi/4 for x = -inf, +-pi/2 otherwise;
//   x = +-0 (y finite, not 0): +-pi/2;
//   x = +-inf (y finite, not 0): +-0 for +inf, +-pi for -inf;
//   otherwise the angle, with the sign of y.
inline f32x8 atan2(f32x8 y, f32x8 x) {
  const f32x8 ay = abs(y), ax = abs(x);
  const f32x8 x_negative = as_f32_mask(shift_right_arith<31>(bits(x)));
  const f64x4 lower = detail::atan2_magnitude(widen(lower_half(ay)), widen(lower_half(ax)),
                                              widen_mask(lower_half(as_i32_mask(x_negative))));
  const f64x4 upper = detail::atan2_magnitude(widen(upper_half(ay)), widen(upper_half(ax)),
                                              widen_mask(upper_half(as_i32_mask(x_negative))));
  const f32x8 angle = join(narrow_to_f32(lower), narrow_to_f32(upper));
  const f32x8 r = bit_or(angle, bit_and(y, splat(-0.0f)));
  return select(mask_or(is_nan(x), is_nan(y)), add(x, y), r);
}

}  // namespace tk::simd
