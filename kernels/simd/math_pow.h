// Single-precision power function, 8 lanes.
#pragma once
#include "kernels/simd/vector.h"
#include "kernels/simd/math_exp_log.h"
#include "kernels/simd/math_poly.h"

namespace tk::simd {

namespace detail {

// For the eighths of [sqrt(1/2), sqrt(2)) (kEighthsInverse): log2 c as
// hi + lo, hi on a grid of 2^-15 so that k + hi is exact for every exponent
// k of a float.
inline constexpr float kLog2EighthsHi[8] = {-0x1.c02p-2f, -0x1.481p-2f, -0x1.b22p-3f, -0x1.c74p-4f,
                                            0.0f,         0x1.1e3p-3f,  0x1.2dep-2f,  0x1.bd38p-2f};
inline constexpr float kLog2EighthsLo[8] = {0x1.95900ep-17f, -0x1.595b4ap-17f, 0x1.fde72p-19f,  0x1.930498p-18f,
                                            0.0f,            0x1.34ee1ep-17f,  -0x1.84da78p-20f, 0x1.736434p-18f};

// The base of a power, prepared: log2|x| as hi + lo (meaningful where x is
// finite and not zero), whether every lane's |x| is a normal float, and
// whether every lane is a positive one.
struct PowBase {
  f32x8 x;
  f32x8 log_hi;
  f32x8 log_lo;
  bool normal_magnitudes;
  bool ordinary;
};

// |x| = 2^k m with m in [sqrt(1/2), sqrt(2)) (subnormals scaled first),
// log2 m = log2 c + log2(1 + r), r = m (1/c) - 1 held exactly as
// r_hi + e (a fused product error and an exact subtraction), |r| < 0.0568,
// and log2(1 + r) = C1 r + C2 r^2 + r^3 P(r) with C1 = 1/ln2,
// C2 = -1/(2 ln2) as float pairs and P a near-minimax fit (error below
// 2^-35 relative). The products C1 r and C2 r^2 are carried as exact pairs
// and the three leading terms k + log2 c, C1 r, C2 r^2 summed by fast
// two-sums (each larger than the next, or zero), so log2|x| comes out with
// a relative error near 2^-34.
inline PowBase pow_base(f32x8 x) {
  static constexpr float kP[] = {0x1.ec709ep-2f, -0x1.71544ep-2f, 0x1.2776a2p-2f, -0x1.edf04p-3f, 0x1.a76c6ap-3f};
  const f32x8 c1_hi = splat(0x1.715476p+0f), c1_lo = splat(0x1.4ae0cp-26f);
  const f32x8 c2_hi = splat(-0x1.715476p-1f), c2_lo = splat(-0x1.4ae0cp-27f);
  const f32x8 ax = abs(x);
  const bool normal_magnitudes = all(mask_and(ge(ax, splat(0x1p-126f)), lt(ax, splat(__builtin_inff()))));
  const bool ordinary = normal_magnitudes && !any(x);  // any() reads the sign bits
  const Mantissa split = split_mantissa(ax, normal_magnitudes);
  const f32x8 kf = split.k;
  const EighthReduction reduced = reduce_to_eighth(split, kLog2EighthsHi, kLog2EighthsLo);
  const f32x8 r_hi = reduced.r_hi, e = reduced.e, r = reduced.r, s_hi = reduced.s_hi, s_lo = reduced.s_lo;
  const f32x8 log_c_hi = reduced.log_c_hi, log_c_lo = reduced.log_c_lo;
  // C1 r = a_hi + a_lo, a_hi = C1_hi r_hi.
  const f32x8 a_hi = mul(r_hi, c1_hi);
  const f32x8 a_lo = mul_add(r_hi, c1_lo, mul_add(e, c1_hi, mul_sub(r_hi, c1_hi, a_hi)));
  // r^2 = s_hi + s_lo and C2 r^2 + r^3 P(r) = r^2 (C2_hi + q) = b_hi + b_lo.
  const f32x8 q = mul_add(r, horner_fused(r, kP), c2_lo);
  const f32x8 b_hi = mul(s_hi, c2_hi);
  const f32x8 b_lo = mul_add(s_hi, q, mul_add(s_lo, add(c2_hi, q), mul_sub(s_hi, c2_hi, b_hi)));
  const f32x8 head = add(kf, log_c_hi);  // exact
  const f32x8 mid = add(a_hi, b_hi);
  const f32x8 mid_lo = sub(b_hi, sub(mid, a_hi));
  const f32x8 hi = add(head, mid);
  const f32x8 hi_lo = sub(mid, sub(hi, head));
  const f32x8 lo = add(add(hi_lo, mid_lo), add(add(a_lo, b_lo), log_c_lo));
  return {x, hi, lo, normal_magnitudes, ordinary};
}

// The exponent of a power, prepared: the lanes where it is 2 or 3 (exact
// products), and whether every lane is finite.
struct PowExponent {
  f32x8 y;
  f32x8 product;
  bool all_product;
  bool any_product;
  bool finite;
};

[[gnu::always_inline]] inline PowExponent pow_exponent(f32x8 y) {
  const f32x8 product = mask_or(eq(y, splat(2.0f)), eq(y, splat(3.0f)));
  return {y, product, all(product), any(product), all(lt(abs(y), splat(__builtin_inff())))};
}

// x x for y = 2 (rounded once) and x^3 for y = 3, other lanes x x. The
// cube is p x + e x with p + e = x x exactly (a fused pair), summed by one
// fused step after e x is rounded (below 2^-48 relative to x^3), so it is
// the correctly rounded cube unless x^3 lies within 2^-48 relative of a
// halfway point. Outside 2^-34 <= |x| < 2^40 (below, e x would lose bits to
// underflow that matter beside the cube's last place; above, p x may
// overflow to an infinity that e x turns into NaN) and for infinities and
// NaN, the cube is (x x) x in double, rounded once.
inline f32x8 square_or_cube(f32x8 x, f32x8 y) {
  const f32x8 p = mul(x, x);
  f32x8 cube = mul_add(p, x, mul(mul_sub(x, x, p), x));
  // |x|'s bits moved so that the range is the bottom of the int32 order:
  // a lane is outside it exactly where the moved bits compare above.
  const int32_t low = 0x2e800000, high = 0x53800000;  // 2^-34, 2^40
  const i32x8 moved = add(bit_and(bits(x), splat(int32_t{0x7fffffff})), splat(int32_t(0x80000000u - low)));
  const f32x8 outside = as_f32_mask(gt(moved, splat(int32_t(0x80000000u + (high - low) - 1))));
  if (any(outside)) {
    const f64x4 x0 = widen(lower_half(x)), x1 = widen(upper_half(x));
    const f32x8 in_double = join(narrow_to_f32(mul(mul(x0, x0), x0)), narrow_to_f32(mul(mul(x1, x1), x1)));
    cube = select(outside, in_double, cube);
  }
  return select(eq(y, splat(3.0f)), cube, p);
}

// |x|^y = 2^t, t = y log2|x| = t_hi + t_lo (the product of y with the hi
// part an exact fused pair), then as exp: 8t = 8m + j + 8v rounded once,
// v = t_hi - n/8 exact plus t_lo, |v| <= 1/16 and a hair, and
// 2^t = 2^m 2^(j/8) (1 + v E(v)), E a near-minimax fit (error below 2^-31
// relative). Where every lane is ordinary and |t| <= 125 the result is
// normal and 2^m goes into the exponent bits; otherwise t is clamped (to 0
// or inf beyond) and 2^m applied as two factors, which gives the same bits
// wherever the result is normal. Then the special cases of pow; where every
// lane's |x| is normal and y finite, with every result normal, only the sign
// of a negative base is left of them.
//
// Always inlined: called out of line, the prepared base and exponent go
// through memory and the stack is realigned on every call, which cost a
// held-base power (a softmax's exp) five times its arithmetic.
[[gnu::always_inline]] inline f32x8 pow_of_parts(const PowBase& b, const PowExponent& ey) {
  static constexpr float kE[] = {0x1.62e43p-1f, 0x1.ebfbep-3f, 0x1.c6bbb2p-5f, 0x1.3b2fdep-7f};
  const f32x8 x = b.x, y = ey.y;
  f32x8 t_hi = mul(y, b.log_hi);
  f32x8 t_lo = mul_add(y, b.log_lo, mul_sub(y, b.log_hi, t_hi));
  f32x8 t = add(t_hi, t_lo);
  const bool normal_results = b.normal_magnitudes && ey.finite && all(le(abs(t), splat(125.0f)));
  const bool normal = normal_results && b.ordinary;
  if (!normal_results) {
    // NaNs become bounds here; the special cases below replace them.
    t_hi = min(max(t_hi, splat(-160.0f)), splat(160.0f));
    t_lo = min(max(t_lo, splat(-1.0f)), splat(1.0f));
    t = add(t_hi, t_lo);
  }
  const f32x8 shift = splat(kRoundingShift);
  const f32x8 s = mul_add(t, splat(8.0f), shift);
  const f32x8 n = sub(s, shift);
  const f32x8 v = add(mul_add(n, splat(-0.125f), t_hi), t_lo);
  const f32x8 q = mul(v, horner_fused(v, kE));
  const i32x8 j = bits(s);  // the permutes read n mod 8 from its low three bits
  const f32x8 table_hi = permute(table_lanes(kExp2EighthsHi), j);
  const f32x8 table_lo = permute(table_lanes(kExp2EighthsLo), j);
  const f32x8 w = add(table_hi, mul_add(table_hi, q, table_lo));
  f32x8 r = normal_results ? from_bits(add(bits(w), eighths_exponent(s))) : scale_by_eighths_exponent(w, s);
  if (normal) return ey.any_product ? select(ey.product, square_or_cube(x, y), r) : r;

  const f32x8 integral = eq(trunc(y), y);
  const f32x8 odd = mask_and(
      integral, as_f32_mask(eq(bit_and(to_i32_trunc(y), splat(int32_t{1})), splat(int32_t{1}))));
  const f32x8 negative_base = lt(x, zero_f32());  // -0 excluded; see below
  r = bit_xor(r, bit_and(mask_and(odd, negative_base), splat(-0.0f)));
  r = select(and_not(integral, negative_base), splat(__builtin_nanf("")), r);
  if (ey.any_product) r = select(ey.product, square_or_cube(x, y), r);
  if (normal_results) return r;  // y = 0 gave 1 above, x = 1 cannot be negative

  const f32x8 inf = splat(__builtin_inff());
  const f32x8 ax = abs(x);
  const f32x8 x_zero_or_inf = mask_or(eq(ax, zero_f32()), eq(ax, inf));
  const f32x8 y_inf = eq(abs(y), inf);
  const f32x8 nan = either_nan(x, y);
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

}  // namespace detail

// pow(x, y), float: error at most kPowUlpBound ULP on the dense grids of
// pairs the tests and the accuracy sweep use. log2|x| is carried as a float
// pair to about 2^-34 relative, y log2|x| as a pair, and 2^(y log2|x|)
// rounded once from a value carried to about 2^-28 relative where the
// result is normal (a subnormal result is rounded twice). y = 2 and y = 3
// are the products x x and x x x, each rounded once from a value carried
// exactly or to 2^-48 relative; they also meet every special case below.
inline constexpr double kPowUlpBound = 0.8;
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
// A vector of positive normal x and finite y whose results are normal (the
// usual case) needs none of the case analysis: |x|^y is the result there,
// x = 1 and y = 0 included.
//
// The forms on a prepared base (pow_base) or exponent (pow_exponent) do
// the same computation with that side's part
// done once, for an operand that is the same over many vectors; they give
// the same bits as pow(x, y). These entries are always inlined, so that a
// constant exponent of 2 or 3 leaves only the product in the caller.
using detail::pow_base;
using detail::pow_exponent;
using detail::PowBase;
using detail::PowExponent;

[[gnu::always_inline]] inline f32x8 pow(const PowBase& b, f32x8 y) {
  const detail::PowExponent e = detail::pow_exponent(y);
  if (e.all_product) return detail::square_or_cube(b.x, y);
  return detail::pow_of_parts(b, e);
}
[[gnu::always_inline]] inline f32x8 pow(f32x8 x, const PowExponent& e) {
  if (e.all_product) return detail::square_or_cube(x, e.y);
  return detail::pow_of_parts(detail::pow_base(x), e);
}
[[gnu::always_inline]] inline f32x8 pow(f32x8 x, f32x8 y) { return pow(x, detail::pow_exponent(y)); }

}  // namespace tk::simd
