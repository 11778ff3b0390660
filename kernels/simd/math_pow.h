// Single-precision power function, 8 lanes.
#pragma once
#include "kernels/simd/avx2.h"
#include "kernels/simd/math_exp_log.h"

namespace tk::simd {

namespace detail {

// log2 of 2^k (1 + f) in double for float f in [sqrt(1/2) - 1, sqrt(2) - 1):
// 2 atanh(s) / ln2 with s = f / (2 + f), series to s^15 (truncation below
// 2^-44 relative).
inline f64x4 log2_parts(f64x4 f, f64x4 k) {
  static constexpr double kOdd[] = {0x1.5555555555555p-1, 0x1.999999999999ap-2,
                                    0x1.2492492492492p-2, 0x1.c71c71c71c71cp-3,
                                    0x1.745d1745d1746p-3, 0x1.3b13b13b13b14p-3,
                                    0x1.1111111111111p-3};  // 2 / (2j + 1)
  const f64x4 s = div(f, add(splat(2.0), f));
  const f64x4 z = mul(s, s);
  const f64x4 l = add(add(s, s), mul(mul(s, z), horner(z, kOdd)));
  return add(k, mul(l, splat(0x1.71547652b82fep0)));
}

// 2^t for t in [-160, 160] in double, given n = round(8t) (as a double and
// in the matching half of the int32 vector m = n >> 3) and 2^(j/8) for
// j = n & 7 as floats hi + lo: relative error below 2^-36.
inline f64x4 exp2_parts(f64x4 t, f64x4 n, i32x4 m, f32x4 t_hi, f32x4 t_lo) {
  static constexpr double kC[] = {0x1p-1, 0x1.5555555555555p-3, 0x1.5555555555555p-5,
                                  0x1.1111111111111p-7};  // 1 / (j + 2)!
  const f64x4 v = mul(sub(mul(t, splat(8.0)), n), splat(0x1.62e42fefa39efp-4));  // exact difference
  const f64x4 q = add(v, mul(mul(v, v), horner(v, kC)));
  const f64x4 table = add(widen(t_hi), widen(t_lo));
  const f64x4 p = add(table, mul(table, q));
  return from_bits_f64(add_i64(bits(p), shift_left_i64<52>(widen_i64(m))));
}

}  // namespace detail

// pow(x, y), float. Error below 0.51 ULP on the dense sweep of pairs: log2|x|
// (relative error below 2^-44), y log2|x| and 2^(y log2|x|) (below 2^-36)
// are carried in double and the result rounded once. y = 2 and y = 3 are the
// exact products x x and (x x) x in double, rounded once.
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
inline f32x8 pow(f32x8 x, f32x8 y) {
  const f32x8 ax = abs(x);
  const f32x8 integral = eq(trunc(y), y);
  const f32x8 odd = mask_and(
      integral, as_f32_mask(eq(bit_and(to_i32_trunc(y), splat(int32_t{1})), splat(int32_t{1}))));
  const f32x8 negative_result = mask_and(odd, lt(x, zero_f32()));  // -0 excluded; see below
  const f32x8 product = mask_or(eq(y, splat(2.0f)), eq(y, splat(3.0f)));

  f32x8 r = zero_f32();
  if (!all(product)) {
    const f32x8 subnormal = lt(ax, splat(0x1p-126f));
    const f32x8 as = select(subnormal, mul(ax, splat(0x1p23f)), ax);
    const i32x8 u = sub(bits(as), splat(int32_t{0x3f3504f3}));
    const i32x8 k = sub(shift_right_arith<23>(u),
                        bit_and(as_i32_mask(subnormal), splat(int32_t{23})));
    const f32x8 f = sub(from_bits(add(bit_and(u, splat(int32_t{0x7fffff})), splat(int32_t{0x3f3504f3}))),
                        splat(1.0f));
    const f64x4 limit = splat(160.0), minus_limit = splat(-160.0);
    const f64x4 t0 = min(max(mul(widen(lower_half(y)),
                                 detail::log2_parts(widen(lower_half(f)), widen(lower_half(k)))),
                             minus_limit),
                         limit);
    const f64x4 t1 = min(max(mul(widen(upper_half(y)),
                                 detail::log2_parts(widen(upper_half(f)), widen(upper_half(k)))),
                             minus_limit),
                         limit);
    const f64x4 n0 = round_nearest(mul(t0, splat(8.0)));
    const f64x4 n1 = round_nearest(mul(t1, splat(8.0)));
    const i32x8 n = join(round_to_i32(n0), round_to_i32(n1));
    const i32x8 j = bit_and(n, splat(int32_t{7}));
    const i32x8 m = shift_right_arith<3>(n);
    const f32x8 t_hi = permute(detail::exp2_eighths_hi(), j);
    const f32x8 t_lo = permute(detail::exp2_eighths_lo(), j);
    const f32x4 p0 = narrow_to_f32(
        detail::exp2_parts(t0, n0, lower_half(m), lower_half(t_hi), lower_half(t_lo)));
    const f32x4 p1 = narrow_to_f32(
        detail::exp2_parts(t1, n1, upper_half(m), upper_half(t_hi), upper_half(t_lo)));
    r = join(p0, p1);
    r = bit_xor(r, bit_and(negative_result, splat(-0.0f)));
    r = select(and_not(integral, lt(x, zero_f32())), splat(__builtin_nanf("")), r);
  }
  if (any(product)) {
    const f64x4 x0 = widen(lower_half(x)), x1 = widen(upper_half(x));
    const f64x4 c0 = mul(mul(x0, x0), select(eq(widen(lower_half(y)), splat(3.0)), x0, splat(1.0)));
    const f64x4 c1 = mul(mul(x1, x1), select(eq(widen(upper_half(y)), splat(3.0)), x1, splat(1.0)));
    r = select(product, join(narrow_to_f32(c0), narrow_to_f32(c1)), r);
  }

  const f32x8 inf = splat(__builtin_inff());
  const f32x8 x_zero_or_inf = mask_or(eq(ax, zero_f32()), eq(ax, inf));
  const f32x8 y_inf = eq(abs(y), inf);
  const f32x8 nan = mask_or(is_nan(x), is_nan(y));
  const f32x8 one = splat(1.0f);
  if (any(mask_or(mask_or(x_zero_or_inf, y_inf), mask_or(nan, eq(y, zero_f32()))))) {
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
  }
  return select(mask_or(eq(x, one), eq(y, zero_f32())), one, r);
}

}  // namespace tk::simd
