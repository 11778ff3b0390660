// Single-precision power function, 8 lanes.
#pragma once
#include "kernels/simd/vector.h"
#include "kernels/simd/math_estrin.h"
#include "kernels/simd/math_exp_log.h"

namespace tk::simd {

namespace detail {

// log2 of 2^k m in double for a float m in [sqrt(1/2), sqrt(2)), from the
// eighth of that interval that m lies in (its index is the top three bits
// of m's offset from sqrt(1/2)): with 1/c the float nearest 2 over the
// eighth's two ends (1 for the eighth that holds 1) and log2 c as floats
// hi + lo, log2 m = log2 c + log2(1 + r), r = m (1/c) - 1 exact in double,
// |r| < 0.0568, and log2(1 + r) = r L(r) with L a near-minimax fit (error
// below 2^-37 relative). No division.
inline f32x8 log2_eighths_inverse() {
  return lanes(0x1.5ab742p+0f, 0x1.3fa85cp+0f, 0x1.28845ep+0f, 0x1.14802ap+0f, 0x1p+0f, 0x1.d0bb08p-1f,
               0x1.a16018p-1f, 0x1.7ac74ap-1f);
}
inline f32x8 log2_eighths_hi() {
  return lanes(-0x1.c01cd4p-2f, -0x1.4812b2p-2f, -0x1.b21e02p-3f, -0x1.c739b4p-4f, 0.0f, 0x1.1e34d4p-3f,
               0x1.2ddf9ep-2f, 0x1.bd3974p-2f);
}
inline f32x8 log2_eighths_lo() {
  return lanes(-0x1.bfc96ep-27f, -0x1.6d28p-27f, -0x1.8df7d8p-31f, 0x1.25d6dep-32f, 0.0f, -0x1.1e2d78p-29f,
               0x1.92c3ap-27f, -0x1.379768p-27f);
}
[[gnu::always_inline]] inline f64x4 log2_parts(f64x4 m, f64x4 k, f32x4 inverse, f32x4 log_hi, f32x4 log_lo) {
  static constexpr double kL[] = {0x1.71547652b80e9p+0,  -0x1.7154765866b87p-1, 0x1.ec709dd9177cdp-2,
                                  -0x1.71540814bf8d1p-2, 0x1.27763e491712ep-2,  -0x1.ee87120238235p-3,
                                  0x1.a82dfac36bf26p-3};
  const f64x4 r = sub(mul(m, widen(inverse)), splat(1.0));
  const f64x4 head = add(k, add(widen(log_hi), widen(log_lo)));
  return add(head, mul(r, estrin(r, kL)));
}

// 2^t for t in [-160, 160] in double, given n = round(8t) (as a double and
// in the matching half of the int32 vector m = n >> 3) and 2^(j/8) for
// j = n & 7 as floats hi + lo: 2^(j/8) (1 + q) with q = 2^v - 1,
// v = t - n/8 in [-1/16, 1/16] (exact), q = v ln2 + v^2 Q(v), Q a
// near-minimax fit (error below 2^-32 relative to 2^v).
[[gnu::always_inline]] inline f64x4 exp2_parts(f64x4 t, f64x4 n, i32x4 m, f32x4 t_hi, f32x4 t_lo) {
  static constexpr double kQ[] = {0x1.ebfbe0cc050adp-3, 0x1.c6ba136040335p-5, 0x1.3b1e9a9052d3bp-7};
  const f64x4 v = sub(t, mul(n, splat(0.125)));
  const f64x4 q = add(mul(v, splat(0x1.62e42fefa39efp-1)), mul(mul(v, v), estrin(v, kQ)));
  const f64x4 table = add(widen(t_hi), widen(t_lo));
  const f64x4 p = add(table, mul(table, q));
  return from_bits_f64(add_i64(bits(p), shift_left_i64<52>(widen_i64(m))));
}

// |x|^y for every x and finite y, in double and rounded once: meaningful
// where x is finite and not zero (x = +-1 gives exactly 1).
[[gnu::always_inline]] inline f32x8 pow_of_magnitude(f32x8 x, f32x8 y) {
  const f32x8 ax = abs(x);
  const f32x8 subnormal = lt(ax, splat(0x1p-126f));
  const f32x8 as = select(subnormal, mul(ax, splat(0x1p23f)), ax);
  const i32x8 u = sub(bits(as), splat(int32_t{0x3f3504f3}));
  const i32x8 k = sub(shift_right_arith<23>(u), bit_and(as_i32_mask(subnormal), splat(int32_t{23})));
  const f32x8 mantissa = from_bits(add(bit_and(u, splat(int32_t{0x7fffff})), splat(int32_t{0x3f3504f3})));
  const i32x8 eighth = bit_and(shift_right_logical<20>(u), splat(int32_t{7}));
  const f32x8 inverse = permute(log2_eighths_inverse(), eighth);
  const f32x8 log_hi = permute(log2_eighths_hi(), eighth);
  const f32x8 log_lo = permute(log2_eighths_lo(), eighth);
  const f64x4 limit = splat(160.0), minus_limit = splat(-160.0);
  const f64x4 l0 = log2_parts(widen(lower_half(mantissa)), widen(lower_half(k)), lower_half(inverse),
                              lower_half(log_hi), lower_half(log_lo));
  const f64x4 l1 = log2_parts(widen(upper_half(mantissa)), widen(upper_half(k)), upper_half(inverse),
                              upper_half(log_hi), upper_half(log_lo));
  const f64x4 t0 = min(max(mul(widen(lower_half(y)), l0), minus_limit), limit);
  const f64x4 t1 = min(max(mul(widen(upper_half(y)), l1), minus_limit), limit);
  const f64x4 n0 = round_nearest(mul(t0, splat(8.0)));
  const f64x4 n1 = round_nearest(mul(t1, splat(8.0)));
  const i32x8 n = join(round_to_i32(n0), round_to_i32(n1));
  const i32x8 j = bit_and(n, splat(int32_t{7}));
  const i32x8 m = shift_right_arith<3>(n);
  const f32x8 t_hi = permute(exp2_eighths_hi(), j);
  const f32x8 t_lo = permute(exp2_eighths_lo(), j);
  const f32x4 p0 = narrow_to_f32(exp2_parts(t0, n0, lower_half(m), lower_half(t_hi), lower_half(t_lo)));
  const f32x4 p1 = narrow_to_f32(exp2_parts(t1, n1, upper_half(m), upper_half(t_hi), upper_half(t_lo)));
  return join(p0, p1);
}

// x x for y = 2 and (x x) x for y = 3, exact in double and rounded once;
// other lanes x x.
inline f32x8 square_or_cube(f32x8 x, f32x8 y) {
  const f64x4 x0 = widen(lower_half(x)), x1 = widen(upper_half(x));
  const f64x4 c0 = mul(mul(x0, x0), select(eq(widen(lower_half(y)), splat(3.0)), x0, splat(1.0)));
  const f64x4 c1 = mul(mul(x1, x1), select(eq(widen(upper_half(y)), splat(3.0)), x1, splat(1.0)));
  return join(narrow_to_f32(c0), narrow_to_f32(c1));
}

}  // namespace detail

// pow(x, y), float. Error below 0.51 ULP on the dense sweep of pairs: log2|x|
// (relative error below 2^-37), y log2|x| and 2^(y log2|x|) (below 2^-32)
// are carried in double and the result rounded once. y = 2 and y = 3 are the
// exact products x x and (x x) x in double, rounded once; they also meet
// every special case below.
//
// Special cases, in order of precedence (IEEE 754 / C99 Annex F; an odd
// integer is an integral y with |y| < 2^24 whose value is odd, every finite y
// with |y| >= 2^24 is an even integer):
//   y = +-0 gives 1 (also for a NaN x); x = +1 gives 1 (also for a NaN y);
//   a NaN x or y gives NaN;
//   x = +-0: y < 0 gives +inf (-inf for x = -0 and an odd y), y > 0 gives +0
//     (-0 for x = -0 and an odd y);
//   x = +-inf: y < 0 gives +0 (-0 for x = -inf and an odd y), y > 0 gives
//     +inf (-inf for x = -inf and an odd y);
//   y = +-inf: 1 for x = -1; +0 for |x| < 1 and y = +inf or |x| > 1 and
//     y = -inf; +inf otherwise;
//   otherwise |x|^y, overflowing to +inf and underflowing to +0, negative for
//   x < 0 and an odd y, NaN for x < 0 and a y that is not an integer.
//
// A vector of positive normal x and finite y (the usual case) needs none of
// the case analysis: |x|^y is the result there, x = 1 and y = 0 included.
inline f32x8 pow(f32x8 x, f32x8 y) {
  const f32x8 product = mask_or(eq(y, splat(2.0f)), eq(y, splat(3.0f)));
  if (all(product)) return detail::square_or_cube(x, y);
  f32x8 r = detail::pow_of_magnitude(x, y);
  const bool some_product = any(product);

  const f32x8 inf = splat(__builtin_inff());
  const f32x8 ordinary = mask_and(mask_and(ge(x, splat(0x1p-126f)), lt(x, inf)), lt(abs(y), inf));
  if (all(ordinary)) return some_product ? select(product, detail::square_or_cube(x, y), r) : r;

  const f32x8 integral = eq(trunc(y), y);
  const f32x8 odd = mask_and(
      integral, as_f32_mask(eq(bit_and(to_i32_trunc(y), splat(int32_t{1})), splat(int32_t{1}))));
  const f32x8 negative_base = lt(x, zero_f32());  // -0 excluded; see below
  r = bit_xor(r, bit_and(mask_and(odd, negative_base), splat(-0.0f)));
  r = select(and_not(integral, negative_base), splat(__builtin_nanf("")), r);
  if (some_product) r = select(product, detail::square_or_cube(x, y), r);

  const f32x8 ax = abs(x);
  const f32x8 x_zero_or_inf = mask_or(eq(ax, zero_f32()), eq(ax, inf));
  const f32x8 y_inf = eq(abs(y), inf);
  const f32x8 nan = mask_or(is_nan(x), is_nan(y));
  const f32x8 one = splat(1.0f);
  // y = +-inf, x finite and not 0: 1 for |x| = 1, else 0 or inf.
  const f32x8 inf_if = select(bit_xor(lt(ax, one), gt(y, zero_f32())), inf, zero_f32());
  r = select(y_inf, select(eq(ax, one), one, inf_if), r);
  // x = +-0 or +-inf: 0 or inf, negative for a negative x and an odd y.
  const f32x8 big = mask_or(mask_and(eq(ax, zero_f32()), lt(y, zero_f32())),
                            mask_and(eq(ax, inf), gt(y, zero_f32())));
  const f32x8 magnitude = select(big, inf, zero_f32());
  const f32x8 sign = bit_and(mask_and(odd, bit_xor(x, ax)), splat(-0.0f));  // x's sign bit if odd
  r = select(x_zero_or_inf, bit_or(magnitude, sign), r);
  r = select(nan, add(x, y), r);
  return select(mask_or(eq(x, one), eq(y, zero_f32())), one, r);
}

}  // namespace tk::simd
