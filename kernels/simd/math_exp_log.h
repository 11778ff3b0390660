// Single-precision exponential, exponential minus one and logarithm, 8 lanes.
#pragma once
#include "kernels/simd/avx2.h"
#include "kernels/simd/math_f64.h"

namespace tk::simd {

namespace detail {

// Horner evaluation in float, one rounding per step.
template <int n>
inline f32x8 horner(f32x8 z, const float (&c)[n]) {
  f32x8 p = splat(c[n - 1]);
  for (int i = n - 2; i >= 0; --i) p = add(mul(p, z), splat(c[i]));
  return p;
}

// 2^(j/8), j = 0..7, as float hi + lo (hi nearest, lo the rest).
inline f32x8 exp2_eighths_hi() {
  return lanes(0x1p0f, 0x1.172b84p0f, 0x1.306fe0p0f, 0x1.4bfdaep0f, 0x1.6a09e6p0f, 0x1.8ace54p0f,
               0x1.ae89fap0f, 0x1.d5818ep0f);
}
inline f32x8 exp2_eighths_lo() {
  return lanes(0.0f, -0x1.c15742p-27f, 0x1.4636e2p-25f, -0x1.593abcp-25f, 0x1.9fcef4p-26f,
               0x1.15506ep-27f, -0x1.a94b14p-26f, -0x1.822dbcp-27f);
}

// x = (8m + j) ln2/8 + r with |r| <= ln2/16 (a hair more where the product
// rounds n the other way): n = 8m + j, r = x - n L1 - n L2, L1 holding 12
// bits so n L1 is exact for |n| < 2048 and x - n L1 is exact.
struct ExpReduced {
  f32x8 r;
  i32x8 n;
};
inline ExpReduced exp_reduce(f32x8 x) {
  const f32x8 n = round_nearest(mul(x, splat(0x1.715476p+3f)));
  const f32x8 r = sub(sub(x, mul(n, splat(0x1.62ep-4f))), mul(n, splat(0x1.0bfbe8p-18f)));
  return {r, to_i32_nearest(n)};
}

// e^r - 1 for |r| <= ln2/16 + a hair: Taylor to r^4 (truncation below
// 2^-29 relative to e^r).
inline f32x8 expm1_small(f32x8 r) {
  static constexpr float kC[] = {0x1p-1f, 0x1.555556p-3f, 0x1.555556p-5f};
  return add(r, mul(mul(r, r), horner(r, kC)));
}

// 2^e for an int32 e in [-126, 127], built in the exponent bits.
inline f32x8 pow2i(i32x8 e) { return from_bits(shift_left<23>(add(e, splat(int32_t{127})))); }


// a + b = hi + lo exactly (Knuth), in float.
struct FloatPair {
  f32x8 hi;
  f32x8 lo;
};
inline FloatPair two_sum(f32x8 a, f32x8 b) {
  const f32x8 s = add(a, b);
  const f32x8 bb = sub(s, a);
  return {s, add(sub(a, sub(s, bb)), sub(b, bb))};
}
// x * x = hi + lo exactly (Dekker with a 12 + 12 bit split), barring
// underflow.
inline FloatPair square(f32x8 x) {
  const f32x8 c = mul(x, splat(4097.0f));
  const f32x8 xh = sub(c, sub(c, x));
  const f32x8 xl = sub(x, xh);
  const f32x8 p = mul(x, x);
  const f32x8 e = add(add(sub(mul(xh, xh), p), mul(add(xh, xh), xl)), mul(xl, xl));
  return {p, e};
}

// log(1 + f) for float f in [sqrt(1/2) - 1, sqrt(2) - 1), in double:
// 2 atanh(s), s = f / (2 + f), |s| < 0.1716, series to s^11 (truncation
// below 2^-34 relative), plus k ln2.
inline f64x4 log_parts(f64x4 f, f64x4 k) {
  static constexpr double kOdd[] = {0x1.5555555555555p-1, 0x1.999999999999ap-2,
                                    0x1.2492492492492p-2, 0x1.c71c71c71c71cp-3,
                                    0x1.745d1745d1746p-3};  // 2 / (2j + 1)
  const f64x4 s = div(f, add(splat(2.0), f));
  const f64x4 z = mul(s, s);
  const f64x4 l = add(add(s, s), mul(mul(s, z), horner(z, kOdd)));
  return add(mul(k, splat(0x1.62e42fefa39efp-1)), l);
}

}  // namespace detail

// ---- exp --------------------------------------------------------------------
//
// exp(x), float. Error below 0.8 ULP over all float32 inputs (0.78 measured
// by the accuracy sweep, for a subnormal result: those are rounded twice, to
// 24 bits and then to the subnormal spacing; normal results are rounded once
// from a value carried to about 2^-28 relative).
// exp(+-0) = 1, exp(+inf) = +inf, exp(-inf) = +0, exp(NaN) = NaN; overflows
// to +inf above 88.72284, underflows through the subnormals to +0 below
// -103.97208.
//
// exp(x) = 2^m 2^(j/8) e^r: the eighth powers of 2 are an 8-entry register
// table (a lane permute). When every lane has |x| <= 87.33 (normal results),
// 2^m goes straight into the exponent bits; otherwise the arguments are
// clamped and 2^m is applied as two exact power-of-two factors, so that a
// subnormal result is rounded only once. Both give the same bits wherever
// the result is normal, so a lane's result does not depend on its
// neighbours.
inline f32x8 exp(f32x8 x) {
  const bool ordinary = all(le(abs(x), splat(87.33f)));
  const f32x8 xc = ordinary ? x : min(max(x, splat(-104.0f)), splat(89.0f));  // beyond: 0 or inf
  const detail::ExpReduced red = detail::exp_reduce(xc);
  const i32x8 j = bit_and(red.n, splat(int32_t{7}));
  const f32x8 t_hi = permute(detail::exp2_eighths_hi(), j);
  const f32x8 t_lo = permute(detail::exp2_eighths_lo(), j);
  const f32x8 q = detail::expm1_small(red.r);
  const f32x8 v = add(t_hi, add(mul(t_hi, q), t_lo));
  const i32x8 m = shift_right_arith<3>(red.n);
  if (ordinary) return from_bits(add(bits(v), shift_left<23>(m)));
  const i32x8 m1 = shift_right_arith<1>(m);
  const f32x8 y = mul(mul(v, detail::pow2i(m1)), detail::pow2i(sub(m, m1)));
  return select(is_nan(x), add(x, x), y);
}

// ---- expm1 ------------------------------------------------------------------
//
// expm1(x) = e^x - 1, float. Error below 0.76 ULP over all float32 inputs
// (measured by the accuracy sweep). expm1(+-0) = +-0, expm1(+inf) = +inf,
// expm1(-inf) = -1, expm1(NaN) = NaN; |x| < 2^-25 (subnormals included)
// gives x; overflows to +inf above 88.72284; -1 below -17.32868.
//
// Small x (-0.4 to 0.7): x + x^2/2 + x^3 P(x) with x^2/2 exact and the
// first sum carried exactly, so one rounding dominates. Larger |x|: the
// reduction of exp with h = 2^(m-1), S = h 2^(j/8) (exact) and
// Q = h 2^(j/8) (e^r - 1), then 2 ((S - 1/2) + Q) with S - 1/2 carried
// exactly. (h rather than 2^m keeps 2^128 finite; the doubling is exact.)
inline f32x8 expm1(f32x8 x) {
  const f32x8 ax = abs(x);
  const f32x8 large = mask_or(gt(x, splat(0.7f)), lt(x, splat(-0.4f)));
  f32x8 y = zero_f32();
  if (!all(large)) {
    // x^3 (1/6 + x/24 + ... + x^7/10!): truncation below 2^-33 relative.
    static constexpr float kC[] = {0x1.555556p-3f, 0x1.555556p-5f, 0x1.111112p-7f, 0x1.6c16c2p-10f,
                                   0x1.a01a02p-13f, 0x1.a01a02p-16f, 0x1.71de3ap-19f, 0x1.27e4fcp-22f};
    const detail::FloatPair sq = detail::square(x);
    const detail::FloatPair head = detail::two_sum(x, mul(splat(0.5f), sq.hi));
    const f32x8 cube = mul(mul(x, sq.hi), detail::horner(x, kC));
    y = add(head.hi, add(head.lo, add(mul(splat(0.5f), sq.lo), cube)));
  }
  if (any(large)) {
    const f32x8 xc = min(max(x, splat(-25.0f)), splat(89.0f));
    const detail::ExpReduced red = detail::exp_reduce(xc);
    const i32x8 j = bit_and(red.n, splat(int32_t{7}));
    const i32x8 m = shift_right_arith<3>(red.n);
    const f32x8 t_hi = permute(detail::exp2_eighths_hi(), j);
    const f32x8 t_lo = permute(detail::exp2_eighths_lo(), j);
    const f32x8 q = detail::expm1_small(red.r);
    const f32x8 h = detail::pow2i(sub(m, splat(int32_t{1})));
    const f32x8 big_s = mul(h, t_hi);
    const f32x8 big_q = mul(h, add(mul(t_hi, q), t_lo));
    // S - 1/2 exactly as a + e, then a + (e + Q): one rounding dominates.
    const detail::FloatPair head = detail::two_sum(big_s, splat(-0.5f));
    const f32x8 t = mul(add(head.hi, add(head.lo, big_q)), splat(2.0f));
    y = select(large, t, y);
  }
  y = select(lt(ax, splat(0x1p-25f)), x, y);
  return select(is_nan(x), add(x, x), y);
}

// ---- log --------------------------------------------------------------------
//
// log(x), float. Error below 0.51 ULP over all float32 inputs: the value is
// computed in double (error below 2^-33 relative) and rounded once.
// log(+-0) = -inf, log(x < 0) = NaN, log(+inf) = +inf, log(NaN) = NaN,
// log(1) = +0; subnormals are exact inputs.
//
// x = 2^k m, m in [sqrt(1/2), sqrt(2)) taken from the bits (f = m - 1 is
// exact in float), then log(1 + f) + k ln2 in double lanes.
inline f32x8 log(f32x8 x) {
  const f32x8 subnormal = lt(x, splat(0x1p-126f));
  const f32x8 xs = select(subnormal, mul(x, splat(0x1p23f)), x);
  const i32x8 u = sub(bits(xs), splat(int32_t{0x3f3504f3}));
  const i32x8 k = sub(shift_right_arith<23>(u),
                      bit_and(as_i32_mask(subnormal), splat(int32_t{23})));
  const f32x8 m = from_bits(add(bit_and(u, splat(int32_t{0x7fffff})), splat(int32_t{0x3f3504f3})));
  const f32x8 f = sub(m, splat(1.0f));
  const f32x4 lower = narrow_to_f32(detail::log_parts(widen(lower_half(f)), widen(lower_half(k))));
  const f32x4 upper = narrow_to_f32(detail::log_parts(widen(upper_half(f)), widen(upper_half(k))));
  f32x8 y = join(lower, upper);
  const f32x8 zero = zero_f32();
  y = select(eq(x, splat(__builtin_inff())), x, y);
  y = select(eq(x, zero), splat(-__builtin_inff()), y);
  y = select(lt(x, zero), splat(__builtin_nanf("")), y);
  return select(is_nan(x), add(x, x), y);
}

}  // namespace tk::simd
