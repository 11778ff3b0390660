// Single-precision exponential, exponential minus one and logarithm, 8 lanes.
#pragma once
#include "kernels/simd/vector.h"
#include "kernels/simd/math_poly.h"

namespace tk::simd {

namespace detail {

// 2^(j/8), j = 0..7, as float hi + lo (hi nearest, lo the rest).
inline constexpr float kExp2EighthsHi[8] = {0x1p0f,        0x1.172b84p0f, 0x1.306fe0p0f, 0x1.4bfdaep0f,
                                            0x1.6a09e6p0f, 0x1.8ace54p0f, 0x1.ae89fap0f, 0x1.d5818ep0f};
inline constexpr float kExp2EighthsLo[8] = {0.0f,           -0x1.c15742p-27f, 0x1.4636e2p-25f, -0x1.593abcp-25f,
                                            0x1.9fcef4p-26f, 0x1.15506ep-27f,  -0x1.a94b14p-26f, -0x1.822dbcp-27f};
// The eight entries of a table times `scale` (a power of two, so exact).
inline f32x8 table_lanes(const float (&t)[8], float scale = 1.0f) {
  return f32x8_of(t[0] * scale, t[1] * scale, t[2] * scale, t[3] * scale, t[4] * scale, t[5] * scale, t[6] * scale,
                  t[7] * scale);
}

// The reduction shared by exp, expm1 and pow: for t (|t| < 2^21) the float
// s = t + 1.5 2^23 rounded once holds n = round(t) in its low mantissa bits:
// bits(s) = bits(1.5 2^23) + n, so n mod 8 is bits(s) & 7, and n << 20 is
// bits(s) << 20 (the constant's low twelve bits are zero).
inline constexpr float kRoundingShift = 0x1.8p23f;

// ln2/8 = kLn2Eighth1 + kLn2Eighth2 + (below 2^-56): the first is the
// float nearest, so for |n| < 2^11 the fused x - n kLn2Eighth1 is exact
// wherever |x - n ln2/8| < 2^-4 (both are multiples of 2^-28 there).
inline constexpr float kLn2Eighth1 = 0x1.62e430p-4f;
inline constexpr float kLn2Eighth2 = -0x1.05c610p-32f;
inline constexpr float kEightOverLn2 = 0x1.715476p+3f;

// (m << 23) for m = n >> 3 from the rounding shift's s: the exponent field
// of 2^m, added to the bits of a value in [2^-1, 2) (wrapping in 32 bits).
inline i32x8 eighths_exponent(f32x8 s) {
  return and_not(splat(int32_t{7 << 20}), shift_left<20>(bits(s)));
}

// 2^e for an int32 e in [-126, 127], built in the exponent bits.
inline f32x8 pow2i(i32x8 e) { return from_bits(shift_left<23>(add(e, splat(int32_t{127})))); }

// v 2^m for v in [1/2, 2) and m the exponent of eighths_exponent(s), with
// m in [-160, 160]: as two exact power-of-two factors, so that a result
// below the normal range is rounded once from v and above it is +inf.
inline f32x8 scale_by_eighths_exponent(f32x8 v, f32x8 s) {
  const i32x8 m = shift_right_arith<3>(sub(bits(s), bits(splat(kRoundingShift))));
  const i32x8 m1 = shift_right_arith<1>(m);
  return mul(mul(v, pow2i(m1)), pow2i(sub(m, m1)));
}

// x = 2^k m with m in [sqrt(1/2), sqrt(2)), for x >= 0 (other lanes give
// unused values): u is the offset of x's bits from those of sqrt(1/2), so
// k is its top bits and m its low 23 on top of sqrt(1/2)'s. A subnormal x
// is scaled by 2^23 first, unless every lane is known to be normal.
struct Mantissa {
  f32x8 m;
  f32x8 k;
  i32x8 u;
};
inline Mantissa split_mantissa(f32x8 x, bool all_normal) {
  f32x8 xs = x;
  i32x8 k_adjust = zero_i32();
  if (!all_normal) {
    const f32x8 subnormal = lt(x, splat(0x1p-126f));
    xs = select(subnormal, mul(x, splat(0x1p23f)), x);
    k_adjust = bit_and(as_i32_mask(subnormal), splat(int32_t{23}));
  }
  const i32x8 u = sub(bits(xs), splat(int32_t{0x3f3504f3}));
  const f32x8 k = to_f32(sub(shift_right_arith<23>(u), k_adjust));
  const f32x8 m = from_bits(add(bit_and(u, splat(int32_t{0x7fffff})), splat(int32_t{0x3f3504f3})));
  return {m, k, u};
}

// The eighths of [sqrt(1/2), sqrt(2)) that a mantissa m lies in (its index
// is the top three bits of m's offset from sqrt(1/2), u >> 20): 1/c, the
// float nearest 2 over the eighth's two ends (1 for the eighth that holds
// 1), so that m (1/c) - 1 is within 0.0568 of 0.
inline constexpr float kEighthsInverse[8] = {0x1.5ab742p+0f, 0x1.3fa85cp+0f, 0x1.28845ep+0f, 0x1.14802ap+0f,
                                             0x1p+0f,        0x1.d0bb08p-1f, 0x1.a16018p-1f, 0x1.7ac74ap-1f};

// The reduction of the table-driven logarithms: for m's eighth (the index
// whose low three bits the permutes read), m (1/c) = 1 + x with x = r_hi + e
// exactly (a fused product error and an exact subtraction), |x| < 0.0568,
// r = r_hi + e rounded, x^2 = s_hi + s_lo to about 2^-48 relative, and the
// eighth's entries of a table of log c as hi + lo.
struct EighthReduction {
  f32x8 r_hi, e, r, s_hi, s_lo;
  f32x8 log_c_hi, log_c_lo;
};
inline EighthReduction reduce_to_eighth(const Mantissa& split, const float (&log_c_hi)[8],
                                        const float (&log_c_lo)[8]) {
  const i32x8 eighth = shift_right_logical<20>(split.u);
  const f32x8 inverse = permute(table_lanes(kEighthsInverse), eighth);
  const f32x8 p = mul(split.m, inverse);
  const f32x8 e = mul_sub(split.m, inverse, p);
  const f32x8 r_hi = sub(p, splat(1.0f));  // exact: p is within 0.06 of 1
  const f32x8 r = add(r_hi, e);
  const f32x8 s_hi = mul(r_hi, r_hi);
  const f32x8 s_lo = mul_add(add(r_hi, r), e, mul_sub(r_hi, r_hi, s_hi));
  return {r_hi, e, r, s_hi, s_lo, permute(table_lanes(log_c_hi), eighth), permute(table_lanes(log_c_lo), eighth)};
}

}  // namespace detail

// ---- exp --------------------------------------------------------------------
//
// exp(x), float: error at most kExpUlpBound ULP over all float32 inputs (the
// accuracy sweep; the largest errors are for subnormal results, which are
// rounded twice, to 24 bits and then to the subnormal spacing; normal
// results are rounded once from a value carried to about 2^-29 relative).
// exp(+-0) = 1, exp(+inf) = +inf, exp(-inf) = +0, exp(NaN) = NaN; overflows
// to +inf above 88.72284, underflows through the subnormals to +0 below
// -103.97208.
inline constexpr double kExpUlpBound = 0.8;
//
// x = (8m + j) ln2/8 + r, |r| <= ln2/16 (a hair more where the product
// x 8/ln2 rounds n the other way), r = x - n L1 - n L2 with the first step
// exact; exp(x) = 2^m 2^(j/8) e^r, the eighth powers of 2 an 8-entry
// register table (a lane permute) and e^r - 1 = r + r^2 P(r), P a
// near-minimax fit (error below 2^-31 relative). When every lane has
// |x| <= 87.33 (normal results), 2^m goes straight into the exponent bits;
// otherwise the arguments are clamped and 2^m is applied as two exact
// power-of-two factors. Both give the same bits wherever the result is
// normal, so a lane's result does not depend on its neighbours.
inline f32x8 exp(f32x8 x) {
  using namespace detail;
  static constexpr float kP[] = {0x1p-1f, 0x1.555b9cp-3f, 0x1.555984p-5f};
  const bool ordinary = all(le(abs(x), splat(87.33f)));
  const f32x8 xc = ordinary ? x : min(max(x, splat(-104.0f)), splat(89.0f));  // beyond: 0 or inf
  const f32x8 shift = splat(kRoundingShift);
  const f32x8 s = mul_add(xc, splat(kEightOverLn2), shift);
  const f32x8 n = sub(s, shift);
  const f32x8 r = mul_add(n, splat(-kLn2Eighth2), mul_add(n, splat(-kLn2Eighth1), xc));
  const f32x8 q = mul_add(mul(r, r), horner_fused(r, kP), r);  // e^r - 1
  const i32x8 j = bits(s);  // the permutes read n mod 8 from its low three bits
  const f32x8 t_hi = permute(table_lanes(kExp2EighthsHi), j);
  const f32x8 t_lo = permute(table_lanes(kExp2EighthsLo), j);
  const f32x8 v = add(t_hi, mul_add(t_hi, q, t_lo));
  if (ordinary) return from_bits(add(bits(v), eighths_exponent(s)));
  return select(is_nan(x), add(x, x), scale_by_eighths_exponent(v, s));
}

// ---- expm1 ------------------------------------------------------------------
//
// expm1(x) = e^x - 1, float: error at most kExpm1UlpBound ULP over all
// float32 inputs (the accuracy sweep). expm1(+-0) = +-0,
// expm1(+inf) = +inf, expm1(-inf) = -1, expm1(NaN) = NaN; tiny x
// (subnormals included) gives x; overflows to +inf above 88.72284; -1 below
// -17.32868.
inline constexpr double kExpm1UlpBound = 0.56;
//
// One path for every lane: the reduction of exp, x = n ln2/8 + r with
// r = r_hi - n L2 (r_hi = x - n L1 exact), n = 8m + j, and
// e^x - 1 = 2^m (T (1 + q) - 2^-m) with T = 2^(j/8) = T_hi + T_lo,
// q = e^r - 1 = r_hi + (c - n L2), c = e^r - 1 - r. Where the result is
// small the terms T_hi - 2^-m and T_hi r_hi nearly cancel, so both are
// formed exactly (the product as a fused pair, the difference and its sum
// with the product by fast two-sums, the larger term first); what is left,
// T_hi (c - n L2) + T_lo (1 + q) and the low parts, is small beside the
// result, and one rounding of the whole dominates. The values are kept 4
// times larger (2^(m-2) applied at the end) so that 2^(2-m) stays a normal
// float for every m the clamped argument gives.
namespace detail {
// expm1 of every x, or (nonnegative) of x >= +0 and NaN only, where m >= 0
// and x = -0 cannot occur: the same operations less those that have no
// effect there, so the same bits.
template <bool nonnegative>
[[gnu::always_inline]] inline f32x8 expm1_of(f32x8 x) {
  // Beyond the clamp the result is -1 or +inf anyway. The bound goes first
  // in max and min, so a NaN x stays NaN.
  const f32x8 xc = nonnegative ? min(splat(88.75f), x) : min(splat(88.75f), max(splat(-25.0f), x));
  const f32x8 shift = splat(kRoundingShift);
  const f32x8 s = mul_add(xc, splat(kEightOverLn2), shift);
  const f32x8 nf = sub(s, shift);
  const f32x8 r_hi = mul_add(nf, splat(-kLn2Eighth1), xc);  // exact
  const f32x8 n_l2 = mul(nf, splat(kLn2Eighth2));
  const f32x8 r = sub(r_hi, n_l2);
  // c = r^2 P(r), P a near-minimax fit of (e^r - 1 - r) / r^2 (error below
  // 2^-39 relative to e^r).
  static constexpr float kP[] = {0x1p-1f, 0x1.555556p-3f, 0x1.555ae8p-5f, 0x1.11144p-7f};
  const f32x8 c = mul(mul(r, r), horner_fused(r, kP));
  const f32x8 q_rest = sub(c, n_l2);  // q - r_hi
  const i32x8 j = bits(s);  // the permutes read n mod 8 from its low three bits
  const i32x8 m_exponent = eighths_exponent(s);  // m in the exponent field
  const f32x8 t_hi = permute(table_lanes(kExp2EighthsHi, 4.0f), j);
  const f32x8 t_lo = permute(table_lanes(kExp2EighthsLo, 4.0f), j);
  const f32x8 p1 = mul(t_hi, r_hi);
  const f32x8 p2 = mul_sub(t_hi, r_hi, p1);  // t_hi r_hi = p1 + p2 exactly
  // a = t_hi - 2^(2-m) exactly, by the fast two-sum with the larger term
  // first: t_hi for m >= 0, 2^(2-m) for m < 0.
  const f32x8 minus_u = from_bits(sub(splat(int32_t((129u << 23) | 0x80000000u)), m_exponent));  // -2^(2-m)
  f32x8 larger = t_hi, smaller = minus_u;
  if (!nonnegative) {
    const f32x8 m_negative = as_f32_mask(shift_right_arith<31>(m_exponent));
    larger = select(m_negative, minus_u, t_hi);
    smaller = select(m_negative, t_hi, minus_u);
  }
  const f32x8 a_hi = add(larger, smaller);
  const f32x8 a_lo = sub(smaller, sub(a_hi, larger));
  // b = a_hi + p1 exactly (|a_hi| >= |p1| or a_hi = 0: the fast form).
  const f32x8 b_hi = add(a_hi, p1);
  const f32x8 b_lo = sub(p1, sub(b_hi, a_hi));
  f32x8 rest = mul_add(t_hi, q_rest, mul_add(t_lo, add(r, c), t_lo));
  rest = add(add(add(rest, p2), a_lo), b_lo);
  const f32x8 y = mul(add(b_hi, rest), from_bits(add(m_exponent, splat(int32_t{125 << 23}))));  // 2^(m-2)
  // A NaN x has flowed through every step; the sum is +0 for x = -0.
  return nonnegative ? y : select(eq(x, zero_f32()), x, y);
}
}  // namespace detail

inline f32x8 expm1(f32x8 x) { return detail::expm1_of<false>(x); }
// expm1(x) for x >= +0 or NaN (other lanes give unused values), with the
// bits of expm1(x) and a few operations fewer: the tanh computation's 2|c|.
inline f32x8 expm1_nonnegative(f32x8 x) { return detail::expm1_of<true>(x); }

// ---- log --------------------------------------------------------------------
//
// log(x), float: error at most kLogUlpBound ULP over all float32 inputs
// (the accuracy sweep). log(+-0) = -inf, log(x < 0) = NaN,
// log(+inf) = +inf, log(NaN) = NaN, log(1) = +0; subnormals are exact
// inputs.
inline constexpr double kLogUlpBound = 0.78;
//
// x = 2^k m, m in [sqrt(1/2), sqrt(2)) taken from the bits (f = m - 1 is
// exact), then log(1 + f) = 2 atanh(s) with s = f / (2 + f), |s| < 0.1716,
// written as f - f^2/2 + s (f^2/2 + R), R = 2s^2/3 + 2s^4/5 + ... (series
// to s^8, truncation below 2^-29 relative). k ln2 is k L1 (exact: L1 holds
// 16 bits) plus k L2; k L1 + f is carried as an exact pair (a fast
// two-sum: |k L1| > |f| unless k = 0) and f^2/2 as an exact fused pair,
// so that the parts computed in float are small beside the result, which is
// rounded once from their sum with k L1 + f. A vector of positive normal
// finite x needs none of the special cases.
inline f32x8 log(f32x8 x) {
  using namespace detail;
  const f32x8 inf = splat(__builtin_inff());
  const f32x8 ordinary = mask_and(ge(x, splat(0x1p-126f)), lt(x, inf));
  const bool all_ordinary = all(ordinary);
  const Mantissa split = split_mantissa(x, all_ordinary);
  const f32x8 kf = split.k, m = split.m;
  const f32x8 f = sub(m, splat(1.0f));
  const f32x8 a = mul(kf, splat(0x1.62e4p-1f));  // k L1, exact
  const f32x8 head = add(a, f);
  const f32x8 head_lo = sub(f, sub(head, a));
  const f32x8 half_f = mul(splat(0.5f), f);
  const f32x8 h2 = mul(half_f, f);
  const f32x8 h2_lo = mul_sub(half_f, f, h2);  // f^2/2 = h2 + h2_lo exactly
  const f32x8 s = div(f, add(splat(2.0f), f));
  const f32x8 z = mul(s, s);
  static constexpr float kOdd[] = {0x1.555556p-1f, 0x1.99999ap-2f, 0x1.24924ap-2f,
                                   0x1.c71c72p-3f};  // 2 / (2j + 1)
  const f32x8 r = mul(z, horner_fused(z, kOdd));
  const f32x8 low = mul_add(kf, splat(0x1.7f7d1cp-20f), sub(head_lo, h2_lo));
  const f32x8 tail = sub(mul_add(s, add(h2, r), low), h2);
  f32x8 y = add(head, tail);
  if (all_ordinary) return y;
  const f32x8 zero = zero_f32();
  y = select(eq(x, inf), x, y);
  y = select(eq(x, zero), splat(-__builtin_inff()), y);
  return select(ge(x, zero), y, splat(__builtin_nanf("")));  // NaN for x < 0 and for NaN
}

}  // namespace tk::simd
