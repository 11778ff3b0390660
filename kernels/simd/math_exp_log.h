// Single-precision exponential, exponential minus one and logarithm, 8 lanes.
#pragma once
#include "kernels/simd/vector.h"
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
// expm1(x) = e^x - 1, float. Error below 0.56 ULP over all float32 inputs
// (0.5579 measured by the accuracy sweep, at 0x1.6662d2p-5, next to the
// first step of n). expm1(+-0) = +-0, expm1(+inf) = +inf,
// expm1(-inf) = -1, expm1(NaN) = NaN; tiny x (subnormals included) gives x;
// overflows to +inf above 88.72284; -1 below -17.32868.
//
// One path for every lane: the reduction of exp, x = n ln2/8 + r with
// r = r_hi + r_lo (r_hi = x - n L1 exact), n = 8m + j, and
// e^x - 1 = 2^m (T (1 + q) - 2^-m) with T = 2^(j/8), q = e^r - 1. Where the
// result is small the terms T - 2^-m and T q nearly cancel, so both are
// formed exactly: T is split into T_hi of 12 bits and the rest T_lo, r_hi
// into two 12-bit parts, so T_hi r_hi is two exact products; T_hi - 2^-m
// and its sum with the larger product are carried as exact pairs. What is
// left, T_hi (q - r_hi) + T_lo (1 + q) and the low parts, is small beside
// the result, and one rounding of the whole dominates. The values are kept
// 4 times larger (2^(m-2) applied at the end) so that 2^(2-m) stays a
// normal float for every m the clamped argument gives.
namespace detail {
// 4 2^(j/8) rounded to 12 significant bits, and the rest rounded to float.
inline f32x8 exp2_eighths_x4_hi12() {
  return lanes(0x1p2f, 0x1.172p2f, 0x1.306p2f, 0x1.4cp2f, 0x1.6ap2f, 0x1.8acp2f, 0x1.ae8p2f, 0x1.d58p2f);
}
inline f32x8 exp2_eighths_x4_lo() {
  return lanes(0.0f, 0x1.7078fap-11f, 0x1.fc1464p-11f, -0x1.29564ep-13f, 0x1.3cccfep-11f, 0x1.ca8456p-11f,
               0x1.3f32b6p-11f, 0x1.8dcfbap-14f);
}
}  // namespace detail

inline f32x8 expm1(f32x8 x) {
  // Beyond the clamp the result is -1 or +inf anyway. The bound goes first
  // in max and min, so a NaN x stays NaN.
  const f32x8 xc = min(splat(88.75f), max(splat(-25.0f), x));
  const f32x8 nf = round_nearest(mul(xc, splat(0x1.715476p+3f)));
  const i32x8 n = to_i32_nearest(nf);
  const f32x8 r_hi = sub(xc, mul(nf, splat(0x1.62ep-4f)));  // exact (see exp_reduce)
  const f32x8 n_l2 = mul(nf, splat(0x1.0bfbe8p-18f));
  const f32x8 r = sub(r_hi, n_l2);
  // c = e^r - 1 - r: r^2 (1/2 + r/6 + r^2/24 + r^3/120), truncation below
  // 2^-32 relative to r.
  static constexpr float kC[] = {0x1p-1f, 0x1.555556p-3f, 0x1.555556p-5f, 0x1.111112p-7f};
  const f32x8 c = mul(mul(r, r), detail::horner(r, kC));
  const f32x8 q_rest = sub(c, n_l2);                        // q - r_hi
  const f32x8 one_plus_q = add(add(splat(1.0f), r), c);
  const i32x8 j = bit_and(n, splat(int32_t{7}));
  const i32x8 m_exponent = shift_left<23>(shift_right_arith<3>(n));  // m in the exponent field
  const f32x8 t_hi = permute(detail::exp2_eighths_x4_hi12(), j);
  const f32x8 t_lo = permute(detail::exp2_eighths_x4_lo(), j);
  // r_hi = r_h + r_l, r_h its leading 12 bits and r_l the other 12, so
  // t_hi r_hi = p1 + p2 exactly.
  const f32x8 r_h = from_bits(bit_and(bits(r_hi), splat(int32_t(0xfffff000u))));
  const f32x8 r_l = sub(r_hi, r_h);
  const f32x8 p1 = mul(t_hi, r_h);
  const f32x8 p2 = mul(t_hi, r_l);
  // a = t_hi - 2^(2-m) exactly, by the fast two-sum with the larger term
  // first: t_hi for m >= 0, 2^(2-m) for m < 0.
  const f32x8 minus_u = from_bits(sub(splat(int32_t((129u << 23) | 0x80000000u)), m_exponent));  // -2^(2-m)
  const f32x8 m_negative = as_f32_mask(shift_right_arith<31>(m_exponent));
  const f32x8 larger = select(m_negative, minus_u, t_hi);
  const f32x8 smaller = select(m_negative, t_hi, minus_u);
  const f32x8 a_hi = add(larger, smaller);
  const f32x8 a_lo = sub(smaller, sub(a_hi, larger));
  // b = a_hi + p1 exactly (|a_hi| >= |p1| or a_hi = 0: the fast form).
  const f32x8 b_hi = add(a_hi, p1);
  const f32x8 b_lo = sub(p1, sub(b_hi, a_hi));
  f32x8 rest = add(mul(t_hi, q_rest), mul(t_lo, one_plus_q));
  rest = add(add(add(rest, p2), a_lo), b_lo);
  const f32x8 y = mul(add(b_hi, rest), from_bits(add(m_exponent, splat(int32_t{125 << 23}))));  // 2^(m-2)
  // A NaN x has flowed through every step; the sum is +0 for x = -0.
  return select(eq(x, zero_f32()), x, y);
}

// ---- log --------------------------------------------------------------------
//
// log(x), float. Error below 0.86 ULP over all float32 inputs (0.8580
// measured by the accuracy sweep, at 0x1.665aa6p-1). log(+-0) = -inf,
// log(x < 0) = NaN, log(+inf) = +inf, log(NaN) = NaN, log(1) = +0;
// subnormals are exact inputs.
//
// x = 2^k m, m in [sqrt(1/2), sqrt(2)) taken from the bits (f = m - 1 is
// exact), then log(1 + f) = 2 atanh(s) with s = f / (2 + f), |s| < 0.1716,
// written as f - (f^2/2 - s (f^2/2 + R)), R = 2s^2/3 + 2s^4/5 + ...
// (series to s^8, truncation below 2^-29 relative): the part computed from
// the rounded s is a small fraction of the result, and f, exact, carries
// the rest. k ln2 is k L1 (exact: L1 holds 16 bits) plus k L2, added last
// and first.
inline f32x8 log(f32x8 x) {
  const f32x8 subnormal = lt(x, splat(0x1p-126f));
  const f32x8 xs = select(subnormal, mul(x, splat(0x1p23f)), x);
  const i32x8 u = sub(bits(xs), splat(int32_t{0x3f3504f3}));
  const i32x8 k = sub(shift_right_arith<23>(u),
                      bit_and(as_i32_mask(subnormal), splat(int32_t{23})));
  const f32x8 m = from_bits(add(bit_and(u, splat(int32_t{0x7fffff})), splat(int32_t{0x3f3504f3})));
  const f32x8 f = sub(m, splat(1.0f));
  const f32x8 s = div(f, add(splat(2.0f), f));
  const f32x8 z = mul(s, s);
  static constexpr float kOdd[] = {0x1.555556p-1f, 0x1.99999ap-2f, 0x1.24924ap-2f,
                                   0x1.c71c72p-3f};  // 2 / (2j + 1)
  const f32x8 r = mul(z, detail::horner(z, kOdd));
  const f32x8 half_f2 = mul(mul(splat(0.5f), f), f);
  const f32x8 kf = to_f32(k);
  const f32x8 inner = add(mul(s, add(half_f2, r)), mul(kf, splat(0x1.7f7d1cp-20f)));
  f32x8 y = sub(mul(kf, splat(0x1.62e4p-1f)), sub(sub(half_f2, inner), f));
  const f32x8 zero = zero_f32();
  y = select(eq(x, splat(__builtin_inff())), x, y);
  y = select(eq(x, zero), splat(-__builtin_inff()), y);
  return select(ge(x, zero), y, splat(__builtin_nanf("")));  // NaN for x < 0 and for NaN
}

}  // namespace tk::simd
