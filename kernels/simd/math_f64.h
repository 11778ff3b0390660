// Double-precision natural logarithm, cosine and sine, four lanes at a time.
#pragma once
#include "kernels/simd/vector.h"
#include "kernels/simd/math_double_double.h"
#include "kernels/simd/math_exp_log.h"
#include "kernels/simd/math_poly.h"

namespace tk::simd {

// ---- log --------------------------------------------------------------------

// The error bound of log(f64x4) and log_of_float in ULP of double.
inline constexpr double kLogF64UlpBound = 0.54;

// log(x), double. Error below kLogF64UlpBound (0.54 ULP; the last step is
// one rounding of a double-double sum; 0.5308 measured over the float32
// values in (0, 1)). For every float32 r in (0, 1) the result rounded to
// float32 equals libm's log(r) rounded to float32 (the accuracy sweep checks
// all of them). Special values: log(+-0) = -inf, log(x < 0) = NaN,
// log(+inf) = +inf, log(NaN) = NaN, log(1) = +0; subnormals are exact inputs.
//
// x = 2^k m with m in [sqrt(1/2), sqrt(2)), f = m - 1 (exact),
// log(1 + f) = 2 atanh(s) with s = f / (2 + f), |s| < 0.1716:
// 2s is carried as a double-double and the odd series
// 2s^3/3 + 2s^5/5 + ... (its share is below 1%) is added to its low part.
inline f64x4 log(f64x4 x) {
  const f64x4 zero = splat(0.0);
  const f64x4 subnormal = lt(x, splat(0x1p-1022));
  const f64x4 xs = select(subnormal, mul(x, splat(0x1p54)), x);
  // Adding the bits of 1 - sqrt(1/2) carries the exponent up by one exactly
  // for m >= sqrt(2); then m takes the mantissa back relative to sqrt(1/2).
  const i64x4 v = add_i64(bits(xs), splat_i64(0x3ff0000000000000 - 0x3fe6a09e667f3bcd));
  const i64x4 biased = shift_right_logical_i64<52>(v);
  f64x4 k = sub(from_bits_f64(bit_or(biased, splat_i64(0x4330000000000000))),
                splat(0x1p52 + 1023.0));
  k = sub(k, select(subnormal, splat(54.0), zero));
  const f64x4 m = from_bits_f64(
      add_i64(bit_and(v, splat_i64(0x000fffffffffffff)), splat_i64(0x3fe6a09e667f3bcd)));
  const f64x4 f = sub(m, splat(1.0));

  // s = f / (2 + f) as s_hi + s_lo.
  const dd::Pair d = dd::fast_two_sum(splat(2.0), f);
  const f64x4 s_hi = div(f, d.hi);
  const dd::Pair p = dd::two_prod(s_hi, d.hi);
  const f64x4 s_lo = div(sub(sub(sub(f, p.hi), p.lo), mul(s_hi, d.lo)), d.hi);

  static constexpr double kOdd[] = {
      0x1.5555555555555p-1, 0x1.999999999999ap-2, 0x1.2492492492492p-2, 0x1.c71c71c71c71cp-3,
      0x1.745d1745d1746p-3, 0x1.3b13b13b13b14p-3, 0x1.1111111111111p-3, 0x1.e1e1e1e1e1e1ep-4,
      0x1.af286bca1af28p-4, 0x1.8618618618618p-4, 0x1.642c8590b2164p-4};  // 2 / (2j + 1)
  const f64x4 z = mul(s_hi, s_hi);
  const f64x4 tail = mul(mul(s_hi, z), detail::horner_fused(z, kOdd));

  const f64x4 ln2_hi = splat(0x1.62e42fefa3800p-1);  // 42 bits: k ln2_hi is exact
  const f64x4 ln2_lo = splat(0x1.ef35793c76730p-45);
  const dd::Pair top = dd::two_sum(mul(k, ln2_hi), add(s_hi, s_hi));
  const f64x4 low = add(add(add(s_lo, s_lo), tail), mul(k, ln2_lo));
  f64x4 r = add(top.hi, add(top.lo, low));

  r = select(eq(x, splat(__builtin_inf())), x, r);
  r = select(eq(x, zero), splat(-__builtin_inf()), r);
  r = select(lt(x, zero), splat(__builtin_nan("")), r);
  return select(is_nan(x), add(x, x), r);
}

// ---- log of float32 values -------------------------------------------------
//
// log(r) in double for r a float32 value (the normal sampler's ln r): the
// same bound as log above, error below kLogF64UlpBound ULP of double (0.5327
// measured over the float32 values in (0, 1)), and for every float32 r in
// (0, 1) the result rounded to float32 equals libm's log(r) rounded to
// float32 (the accuracy sweep checks all of them; five of those logs lie
// within one double ULP of a float32 rounding boundary, so the result must
// be the correctly rounded double there). Special values as
// log: log(+-0) = -inf, log(r < 0) = NaN, log(+inf) = +inf, log(NaN) = NaN,
// log(1) = +0; subnormal floats are exact inputs.
//
// The same reduction as log, done on the float bits of eight lanes at once:
// r = 2^k m, m in [sqrt(1/2), sqrt(2)), f = m - 1 exact in float, and
// log(1 + f) = 2 atanh(s), s = f / d, d = 2 + f. Because f and d are that
// short, s needs no double division: with a float reciprocal y0 of d, the
// products f y0 and y0 d are exact, and s = s_a + s_lo, s_a = f y0, from
// the exact 1 - y0 d to about 2^-66 (see log_of_reduced).
namespace detail {

// fn(0), ..., fn(n - 1), unrolled. The steps below are written for n
// independent half vectors side by side, so that the emitted code
// interleaves them: one log is a chain of dependent operations longer than
// the processor's reorder window reaches, and only independent work placed
// next to it fills the waits.
template <int n, typename F>
[[gnu::always_inline]] inline void each(F&& fn) {
#pragma GCC unroll 16
  for (int j = 0; j < n; ++j) fn(j);
}

// log(1 + f) + k ln 2 per half vector from f = m - 1 (float values), k and
// y0, a float reciprocal of 2 + f.
template <int n>
[[gnu::always_inline]] inline void log_of_reduced(const f64x4 (&f)[n], const f64x4 (&k)[n], const f64x4 (&y0)[n],
                                                  f64x4 (&out)[n]) {
  // 2 atanh(s) - 2s = s z G(z), G(z) = 2/3 + 2/5 z + 2/7 z^2 + ..., z = s^2
  // <= 0.02944: G by its degree-7 interpolant at the Chebyshev points of
  // that interval, within 2^-54.5 of G (the rounding of 2/3 dominates), which
  // is below 2^-60 of the result; Estrin's scheme for a shorter chain.
  static constexpr double kSeries[] = {
      0x1.5555555555555p-1, 0x1.9999999999a38p-2, 0x1.2492492476c8bp-2, 0x1.c71c720160332p-3,
      0x1.745cf90196560p-3, 0x1.3b1c35fbecd93p-3, 0x1.0fbe84f5caccap-3, 0x1.0c044ccf380aap-3};
  const f64x4 one = splat(1.0), two = splat(2.0);
  f64x4 e[n], s_a[n], s_lo[n], z[n], sz[n], hi[n], lo[n];
  // With d = 2 + f (exact: f has at most 24 significant bits), y0 d is
  // exact (24 + 26 bits) and so is e = 1 - y0 d, |e| < 2^-22; s_a = f y0 is
  // exact too (24 + 24 bits), and s = f / d = s_a / (1 - e) =
  // s_a + s_a (e + e^2) + O(2^-66 s).
  each<n>([&](int j) { e[j] = mul_add(y0[j], sub(splat(-2.0), f[j]), one); });
  each<n>([&](int j) { s_a[j] = mul(f[j], y0[j]); });
  each<n>([&](int j) { s_lo[j] = mul(s_a[j], mul_add(e[j], e[j], e[j])); });
  each<n>([&](int j) {
    const f64x4 s = add(s_a[j], s_lo[j]);
    z[j] = mul(s, s);
    sz[j] = mul(s, z[j]);
  });
  // The low terms: 2 s_lo + k ln2_lo + s z G(z).
  each<n>([&](int j) {
    const f64x4 low = mul_add(k[j], splat(0x1.ef35793c76730p-45), add(s_lo[j], s_lo[j]));
    lo[j] = mul_add(sz[j], estrin_fused(z[j], kSeries), low);
  });
  // k ln2_hi is exact and at least as large as 2 s_a unless k = 0, so the
  // rounding of the head sum is recovered exactly (Fast2Sum, the doubling
  // fused into both of its sums).
  each<n>([&](int j) {
    const f64x4 k_ln2 = mul(k[j], splat(0x1.62e42fefa3800p-1));
    hi[j] = mul_add(s_a[j], two, k_ln2);
    out[j] = add(hi[j], add(mul_add(s_a[j], two, sub(k_ln2, hi[j])), lo[j]));
  });
}

// The lanes that are zero, negative, subnormal, infinite or NaN, all at
// once: a lane is ordinary when 2^-126 <= r < inf.
inline f32x8 unusual_for_log(f32x8 r) {
  return mask_or(lt(r, splat(0x1p-126f)), is_nan(sub(r, splat(__builtin_inff()))));
}

inline f64x4 log_specials(f64x4 x, f64x4 result) {
  const f64x4 zero = splat(0.0);
  result = select(eq(x, splat(__builtin_inf())), x, result);
  result = select(eq(x, zero), splat(-__builtin_inf()), result);
  result = select(lt(x, zero), splat(__builtin_nan("")), result);
  return select(is_nan(x), add(x, x), result);
}

}  // namespace detail

// log of the float32 lanes of n vectors r[v]: lanes 0-3 of r[v] to
// lower[v], lanes 4-7 to upper[v]. Each lane's result depends on that lane
// alone, whatever n and its neighbours.
template <int n>
[[gnu::always_inline]] inline void log_of_float(const f32x8 (&r)[n], f64x4 (&lower)[n], f64x4 (&upper)[n]) {
  f32x8 unusual = detail::unusual_for_log(r[0]);
  detail::each<n - 1>([&](int v) { unusual = mask_or(unusual, detail::unusual_for_log(r[v + 1])); });
  const bool any_unusual = any(unusual);
  f32x8 rs[n], k_adjust[n];
  detail::each<n>([&](int v) {
    rs[v] = r[v];
    k_adjust[v] = zero_f32();
  });
  if (any_unusual) [[unlikely]] {  // subnormals are scaled into the normal range
    detail::each<n>([&](int v) {
      const f32x8 tiny = lt(r[v], splat(0x1p-126f));
      rs[v] = select(tiny, mul(r[v], splat(0x1p25f)), r[v]);
      k_adjust[v] = select(tiny, splat(25.0f), zero_f32());
    });
  }
  f64x4 f[2 * n], k[2 * n], y0[2 * n], out[2 * n];
  detail::each<n>([&](int v) {
    // Adding the bits of 1 - sqrt(1/2) carries the exponent up by one
    // exactly for m >= sqrt(2); then m takes the mantissa back relative to
    // sqrt(1/2).
    const i32x8 bits_v = add(bits(rs[v]), splat(int32_t{0x3f800000 - 0x3f3504f3}));
    const f32x8 kv = sub(to_f32(sub(shift_right_arith<23>(bits_v), splat(int32_t{127}))), k_adjust[v]);
    const f32x8 m = from_bits(add(bit_and(bits_v, splat(int32_t{0x007fffff})), splat(int32_t{0x3f3504f3})));
    const f32x8 fv = sub(m, splat(1.0f));
    const f32x8 y0v = div(splat(1.0f), add(splat(2.0f), fv));
    f[2 * v] = widen_lower(fv);
    f[2 * v + 1] = widen_upper(fv);
    k[2 * v] = widen_lower(kv);
    k[2 * v + 1] = widen_upper(kv);
    y0[2 * v] = widen_lower(y0v);
    y0[2 * v + 1] = widen_upper(y0v);
  });
  detail::log_of_reduced(f, k, y0, out);
  detail::each<n>([&](int v) {
    lower[v] = out[2 * v];
    upper[v] = out[2 * v + 1];
  });
  if (any_unusual) [[unlikely]] {
    detail::each<n>([&](int v) {
      lower[v] = detail::log_specials(widen_lower(r[v]), lower[v]);
      upper[v] = detail::log_specials(widen_upper(r[v]), upper[v]);
    });
  }
}

// The same for one vector.
inline void log_of_float(f32x8 r, f64x4& lower, f64x4& upper) {
  const f32x8 rs[1] = {r};
  f64x4 lo[1], hi[1];
  log_of_float(rs, lo, hi);
  lower = lo[0];
  upper = hi[0];
}

// The same for four float32 values held as doubles (x must hold float32
// values: they are narrowed exactly).
inline f64x4 log_of_float(f64x4 x) {
  const f32x4 r = narrow_to_f32(x);
  f64x4 lower, upper;
  log_of_float(join(r, r), lower, upper);
  return select(is_nan(x), add(x, x), lower);
}

// ---- log of float32 values, rounded to float32 -------------------------------
//
// log_of_float(r) rounded to float32, bit for bit, for every float32 r. Most
// vectors of r in [2^-126, 1) (the normal sampler's) settle the rounding in
// float lanes: ln r carried as a float pair hi + lo within kLogPairError of
// it (relative), so that where hi + lo - kLogPairError |hi| and
// hi + lo + kLogPairError |hi| round to the same float, ln r rounds to it
// too, and so does log_of_float's double, which is nearer ln r than that. A
// vector with a lane whose two ends round apart (about one vector in 45) or
// that lies outside [2^-126, 1) takes log_of_float itself. The accuracy
// sweep checks every float32 r.
namespace detail {

// ln c for the eighths of kEighthsInverse (c = 1 / kEighthsInverse[j]) as
// hi + lo, hi on a grid of 2^-16, and ln 2 as hi + lo with hi on the same
// grid, so that k ln2_hi + hi is exact for every exponent k of a float.
inline constexpr float kLnEighthsHi[8] = {-0x1.369cp-2f, -0x1.c6d0p-3f, -0x1.2ce8p-3f, -0x1.3b90p-4f,
                                          0.0f,          0x1.8cc0p-4f,  0x1.a280p-3f,  0x1.349cp-2f};
inline constexpr float kLnEighthsLo[8] = {0x1.681814p-20f, 0x1.b6c9d2p-19f,  -0x1.cba894p-22f, 0x1.8e11eep-18f,
                                          0.0f,            0x1.0a5a5p-18f,   -0x1.d95ebcp-18f, -0x1.b3e65ap-19f};
inline constexpr float kLn2Hi = 0x1.62e4p-1f;
inline constexpr float kLn2Lo = 0x1.7f7d1cp-20f;

// Bound of |hi + lo - ln r| / |ln r| for log_pair over r in [2^-126, 1)
// (2^-33.38 measured; the rounding of x P(x) and of 1/3 dominate). Above 1
// the sum of ln c and ln(1 + x) cancels more (2^-31.4 near 1.04).
inline constexpr float kLogPairError = 0x1p-33f;

struct FloatPair {
  f32x8 hi, lo;
};

// ln r as hi + lo for positive normal floats r (other lanes give unused
// values). r = 2^k m, m in [sqrt(1/2), sqrt(2)), m (1/c) = 1 + x with x =
// x_hi + e exactly, |x| < 0.0568 (reduce_to_eighth), and
// ln(1 + x) = x - x^2/2 + x^3 P(x), P a near-minimax fit
// (below 2^-34 relative to ln(1 + x)). x^2 = s_hi + s_lo; the terms
// k ln2_hi + ln c_hi (exact), x_hi and -s_hi/2 are summed by fast two-sums
// (each larger than the next, or zero), the small rest added to lo.
inline FloatPair log_pair(f32x8 r) {
  static constexpr float kP[] = {0x1.555556p-2f, -0x1.ffffcap-3f, 0x1.999968p-3f, -0x1.565e5p-3f, 0x1.257dd6p-3f};
  const Mantissa split = split_mantissa(r, true);
  const f32x8 k = split.k;
  const EighthReduction reduced = reduce_to_eighth(split, kLnEighthsHi, kLnEighthsLo);
  const f32x8 x_hi = reduced.r_hi, e = reduced.e, x = reduced.r, s_hi = reduced.s_hi, s_lo = reduced.s_lo;
  const f32x8 ln_c_hi = reduced.log_c_hi, ln_c_lo = reduced.log_c_lo;
  // x^2 (-1/2 + x P(x)) = b_hi + b_lo, b_hi = -s_hi / 2 exactly.
  const f32x8 q = mul(x, horner_fused(x, kP));
  const f32x8 b_hi = mul(s_hi, splat(-0.5f));
  const f32x8 b_lo = mul_add(s_hi, q, mul(s_lo, sub(q, splat(0.5f))));
  const f32x8 head = mul_add(k, splat(kLn2Hi), ln_c_hi);  // exact
  const f32x8 mid = add(x_hi, b_hi);
  const f32x8 mid_lo = sub(b_hi, sub(mid, x_hi));
  const f32x8 hi = add(head, mid);
  const f32x8 hi_lo = sub(mid, sub(hi, head));
  const f32x8 lo = add(add(hi_lo, mid_lo), add(add(e, b_lo), mul_add(k, splat(kLn2Lo), ln_c_lo)));
  return {hi, lo};
}

// hi + lo of log_pair rounded to float32, and the lanes where that is the
// rounding of ln r: where both ends of the pair's error round alike and r
// lies in [2^-126, 1).
struct SettledLog {
  f32x8 value;
  f32x8 settled;
};
inline SettledLog log_rounded_in_float(f32x8 r) {
  const FloatPair l = log_pair(r);
  const f32x8 margin = mul(l.hi, splat(kLogPairError));
  const f32x8 one_end = add(l.hi, add(l.lo, margin));
  const f32x8 other_end = add(l.hi, sub(l.lo, margin));
  // r's bits moved so that [2^-126, 1) is the bottom of the int32 order: a
  // lane is outside it (zero, subnormal, 1 or more, negative, NaN) exactly
  // where the moved bits compare above.
  const int32_t low = 0x00800000, high = 0x3f800000;
  const i32x8 moved = add(bits(r), splat(int32_t(0x80000000u - low)));
  const f32x8 outside = as_f32_mask(gt(moved, splat(int32_t(0x80000000u + (high - low) - 1))));
  return {one_end, and_not(outside, eq(one_end, other_end))};
}

}  // namespace detail

inline f32x8 log_of_float_rounded(f32x8 r) {
  const detail::SettledLog l = detail::log_rounded_in_float(r);
  if (!all(l.settled)) [[unlikely]] {
    f64x4 lower, upper;
    log_of_float(r, lower, upper);
    return join(narrow_to_f32(lower), narrow_to_f32(upper));
  }
  return l.value;
}

// ---- cos, sin ---------------------------------------------------------------
//
// Argument reduction: |x| = (k + t) pi/2 with t in about [-1/2, 1/2], carried
// as the double-double t pi/2, and k mod 4.

namespace detail {

struct Reduced {
  dd::Pair r;      // |x| - k pi/2, |r| <= pi/4 (+ a hair)
  f64x4 quadrant;  // k mod 4, as 0, 1, 2 or 3
};

inline f64x4 mod4(f64x4 v) { return mul_add(floor(mul(v, splat(0.25))), splat(-4.0), v); }

// |x| < 2^28: Cody-Waite with pi/2 = P1 + P2 + P3 (+ about 2^-135), P1
// the double nearest pi/2 (its last bit 2^-52), P2 25 bits (2^-54 to 2^-78)
// and P3 53 bits, in fused steps:
//   t = |x| - k P1 is exact: k >= 1 only for |x| >= 1/2, where |x| lies on
//     the grid of 2^-53 like k P1, and |t| < 1;
//   hi = t - k P2 rounded once; k P2 is a double (k < 2^28), so t - hi is
//     exact (by Sterbenz's lemma where |k P2| <= |t|/2; else both lie on the
//     grid of ulp(hi) or hi is exact), and so is t - hi - k P2, the
//     rounding error of hi;
//   lo = (t - hi - k P2) - k P3, rounded once.
// The pair is not renormalised (|lo| may reach a few ulp(hi) when k P3 is
// large); the kernels take lo in to first order, and lo^2 is below 2^-100.
// Its error is below k 2^-135 + 2^-53 |lo|.
inline Reduced reduce_medium(f64x4 ax) {
  const f64x4 k = round_nearest(mul(ax, splat(0x1.45f306dc9c883p-1)));
  const f64x4 minus_p2 = splat(-0x1.1a6263p-54);
  const f64x4 t = mul_add(k, splat(-0x1.921fb54442d18p+0), ax);
  const f64x4 hi = mul_add(k, minus_p2, t);
  const f64x4 lo = mul_add(k, splat(-0x1.8a2e03707344ap-81), mul_add(k, minus_p2, sub(t, hi)));
  return {{hi, lo}, mod4(k)};
}

// (hi + lo) + v as a renormalised double-double.
inline dd::Pair add_to(dd::Pair a, f64x4 v) {
  const dd::Pair s = dd::two_sum(a.hi, v);
  return dd::two_sum(s.hi, add(s.lo, a.lo));
}

// The bits of 2/pi in 24-bit pieces: 2/pi = sum over j of
// kTwoOverPi[j + 2] 2^(-24 (j + 1)); two zero pieces in front.
inline constexpr double kTwoOverPi[52] = {
    0,        0,        10680707, 7228996,  1387004,  2578385,  16069853, 12639074, 9804092,
    4427841,  16666979, 11263675, 12935607, 2387514,  4345298,  14681673, 3074569,  13734428,
    16653803, 1880361,  10960616, 8533493,  3062596,  8710556,  7349940,  6258241,  3772886,
    3769171,  3798172,  8675211,  12450088, 3874808,  9961438,  366607,   15675153, 9132554,
    7151469,  3571407,  2607881,  12013382, 4155038,  6285869,  7677882,  13102053, 15825725,
    473591,   9065106,  15363067, 6271263,  9264392,  5636912,  4652155};

// 2^28 <= |x| (finite; other lanes give unused values): Payne-Hanek.
// With e the exponent of |x| and J = floor((e - 6) / 24), y = |x| 2^(24 - 24 J)
// has its last bit at 2^s, s in [-22, 1], and |x| 2/pi = sum over i of
// y a_i 2^(-24 i) (mod 4) with a_i = kTwoOverPi[J + i]; the pieces before J
// contribute multiples of 4. y = yh + yl (26 + 27 bits) makes every product
// with a 24-bit piece exact; the large products are reduced mod 4 exactly and
// summed exactly, the small ones added as a double-double.
inline Reduced reduce_huge(f64x4 ax) {
  const f64x4 safe = select(ge(ax, splat(0x1p28)), ax, splat(0x1p28));  // inf, NaN stay in range
  const i64x4 biased = shift_right_logical_i64<52>(bits(safe));
  const f64x4 e = sub(from_bits_f64(bit_or(biased, splat_i64(0x4330000000000000))),
                      splat(0x1p52 + 1023.0));
  const f64x4 j = floor(div(sub(e, splat(6.0)), splat(24.0)));
  // 2^(24 - 24 J): the biased exponent 1047 - 24 J, built in the bits.
  const f64x4 biased_scale = add(sub(splat(1047.0), mul(j, splat(24.0))), splat(0x1p52));
  const f64x4 scale = from_bits_f64(
      shift_left_i64<52>(bit_and(bits(biased_scale), splat_i64(0x000fffffffffffff))));
  const f64x4 y = mul(safe, scale);
  const f64x4 yh = from_bits_f64(bit_and(bits(y), splat_i64(~int64_t{0x7ffffff})));
  const f64x4 yl = sub(y, yh);

  const i32x4 index = round_to_i32(j);
  f64x4 a[7];
  for (int i = 0; i < 7; ++i)
    a[i] = gather(kTwoOverPi + i, index);
  const f64x4 w1 = splat(0x1p-24), w2 = splat(0x1p-48), w3 = splat(0x1p-72), w4 = splat(0x1p-96),
              w5 = splat(0x1p-120), w6 = splat(0x1p-144);
  // yh a_0 is a multiple of 2^(s + 27) >= 2^5: nothing mod 4.
  const f64x4 l0 = mod4(mul(yl, a[0]));
  const f64x4 h1 = mod4(mul(mul(yh, a[1]), w1));
  const f64x4 l1 = mod4(mul(mul(yl, a[1]), w1));
  const f64x4 h2 = mod4(mul(mul(yh, a[2]), w2));
  const f64x4 sum = mod4(add(add(add(l0, h1), l1), h2));  // bits 2^3 .. 2^(s-24): exact
  const f64x4 l2 = mod4(mul(mul(yl, a[2]), w2));
  const f64x4 h3 = mod4(mul(mul(yh, a[3]), w3));
  // The rest as a renormalised double-double, the integer part taken off
  // once the terms above 2^-20 are in: the accumulated error stays near
  // 2^-106 while the sum cancels down to the fraction.
  dd::Pair acc = dd::two_sum(sum, l2);
  acc = add_to(acc, h3);
  const f64x4 k = round_nearest(acc.hi);
  acc = dd::two_sum(sub(acc.hi, k), acc.lo);
  acc = add_to(acc, mul(mul(yl, a[3]), w3));
  acc = add_to(acc, mul(mul(yh, a[4]), w4));
  acc = add_to(acc, mul(mul(yl, a[4]), w4));
  acc = add_to(acc, mul(mul(yh, a[5]), w5));
  const f64x4 tiny =
      add(add(mul(mul(yl, a[6]), w6), mul(mul(yh, a[6]), w6)), mul(mul(yl, a[5]), w5));
  const dd::Pair t = add_to(acc, tiny);
  // r = t pi/2.
  const dd::Pair p = dd::two_prod(t.hi, splat(0x1.921fb54442d18p+0));
  const f64x4 lo = add(p.lo, add(mul(t.hi, splat(0x1.1a62633145c07p-54)),
                                 mul(t.lo, splat(0x1.921fb54442d18p+0))));
  return {dd::two_sum(p.hi, lo), mod4(k)};
}

inline Reduced reduce(f64x4 ax) {
  Reduced red = reduce_medium(ax);
  const f64x4 huge = ge(ax, splat(0x1p28));
  if (any(huge)) {  // each lane takes the path of its own magnitude
    const Reduced h = reduce_huge(ax);
    red.r.hi = select(huge, h.r.hi, red.r.hi);
    red.r.lo = select(huge, h.r.lo, red.r.lo);
    red.quadrant = select(huge, h.quadrant, red.quadrant);
  }
  return red;
}

// sin(r) for |r| <= pi/4 + 2^-20, r = hi + lo: r - r^3/6 with the cube and
// its sixth carried exactly (the rounding of this term would otherwise cost
// a quarter ULP), plus the series from r^5 to r^17 (truncation below 2^-63
// relative) and the first-order effect of lo.
inline f64x4 sin_kernel(dd::Pair r) {
  static constexpr double kSin[] = {
      0x1.1111111111111p-7,  -0x1.a01a01a01a01ap-13, 0x1.71de3a556c734p-19,
      -0x1.ae64567f544e4p-26, 0x1.6124613a86d09p-33, -0x1.ae7f3e733b81fp-41,
      0x1.952c77030ad4ap-49};  // (-1)^j / (2j + 5)!
  const f64x4 minus_sixth = splat(-0x1.5555555555555p-3);
  const f64x4 minus_sixth_rest = splat(-0x1.5555555555555p-57);  // -1/6 - minus_sixth
  const dd::Pair z = dd::two_prod(r.hi, r.hi);
  const dd::Pair cube = dd::two_prod(r.hi, z.hi);
  const f64x4 cube_lo = mul_add(r.hi, z.lo, cube.lo);
  const dd::Pair third = dd::two_prod(cube.hi, minus_sixth);
  // lo (1 - z/2) + r^5 (...), then the low parts of the cube's sixth.
  const f64x4 lo = mul_add(mul(r.lo, splat(-0.5)), z.hi, r.lo);
  const f64x4 fifth_on = mul_add(mul(cube.hi, z.hi), horner_fused(z.hi, kSin), lo);
  const f64x4 small = add(mul_add(cube_lo, minus_sixth, mul_add(cube.hi, minus_sixth_rest, third.lo)), fifth_on);
  const dd::Pair head = dd::fast_two_sum(r.hi, third.hi);  // |r^3/6| < |r|
  return add(head.hi, add(head.lo, small));
}

// cos(r) for |r| <= pi/4 + 2^-20: 1 - r^2/2 with r^2 exact and the rounding
// of 1 - r^2/2 recovered, plus the series from r^4 to r^18.
inline f64x4 cos_kernel(dd::Pair r) {
  static constexpr double kCos[] = {
      0x1.5555555555555p-5,  -0x1.6c16c16c16c17p-10, 0x1.a01a01a01a01ap-16,
      -0x1.27e4fb7789f5cp-22, 0x1.1eed8eff8d898p-29, -0x1.93974a8c07c9dp-37,
      0x1.ae7f3e733b81fp-45, -0x1.6827863b97d97p-53};  // (-1)^j / (2j + 4)!
  const dd::Pair z = dd::two_prod(r.hi, r.hi);
  const f64x4 minus_half = splat(-0.5);
  const f64x4 w = mul_add(z.hi, minus_half, splat(1.0));
  const f64x4 w_error = mul_add(z.hi, minus_half, sub(splat(1.0), w));  // exact
  const f64x4 small = sub(mul_add(z.lo, minus_half, w_error), mul(r.hi, r.lo));
  return add(w, mul_add(mul(z.hi, z.hi), horner_fused(z.hi, kCos), small));
}

// sin(r) or cos(r) as the value for quadrant n = 0, 1, 2, 3: sin(r),
// cos(r), -sin(r), -cos(r).
inline f64x4 by_quadrant(f64x4 n, f64x4 sin_r, f64x4 cos_r) {
  const f64x4 odd = mask_or(eq(n, splat(1.0)), eq(n, splat(3.0)));
  const f64x4 v = select(odd, cos_r, sin_r);
  const f64x4 negative = ge(n, splat(2.0));
  return bit_xor(v, bit_and(negative, splat(-0.0)));
}

struct SinCos {
  f64x4 sin, cos;
};

// sin and cos of |x| from one reduction (cos x = sin(x + pi/2): one quadrant
// on).
inline SinCos sin_cos_of_abs(f64x4 ax) {
  const Reduced red = reduce(ax);
  const f64x4 s = sin_kernel(red.r);
  const f64x4 c = cos_kernel(red.r);
  return {by_quadrant(red.quadrant, s, c), by_quadrant(mod4(add(red.quadrant, splat(1.0))), s, c)};
}

inline f64x4 nan_if_not_finite(f64x4 x, f64x4 ax, f64x4 v) {
  return select(mask_or(is_nan(x), eq(ax, splat(__builtin_inf()))), splat(__builtin_nan("")), v);
}

}  // namespace detail

// The error bounds of cos(f64x4) and sin(f64x4) in ULP, for every float32
// argument widened.
inline constexpr double kCosF64UlpBound = 1.0;
inline constexpr double kSinF64UlpBound = 1.0;

// cos(x), double. Error below kCosF64UlpBound (1 ULP) for every float32
// argument widened (0.6382 measured over all of them, at 0x1.fd50cep+27,
// and no float32 rounding differs from libm's) and every double below 2^28
// in magnitude; the
// Payne-Hanek reduction beyond that carries an absolute error near 2^-105 in
// the reduced argument, which meets the bound unless x lies within about
// 2^-50 of a multiple of pi/2 (the exhaustive float32 sweep meets it).
// cos(+-0) = 1; NaN for NaN and +-inf.
inline f64x4 cos(f64x4 x) {
  const f64x4 ax = abs(x);
  return detail::nan_if_not_finite(x, ax, detail::sin_cos_of_abs(ax).cos);
}

// sin(x), double. Error below kSinF64UlpBound (1 ULP) on the same arguments
// as cos (0.6450 measured over all float32 arguments, at 0x1.e3a0cep+27; no
// float32 rounding differs from libm's). sin(+-0) = +-0 (sin is odd: it is computed on |x| and the sign put
// back); NaN for NaN and +-inf.
inline f64x4 sin(f64x4 x) {
  const f64x4 ax = abs(x);
  const f64x4 r = detail::sin_cos_of_abs(ax).sin;
  return detail::nan_if_not_finite(x, ax, bit_xor(r, bit_and(x, splat(-0.0))));
}

// sin(x) and cos(x) from one reduction: the bits of sin and cos above.
inline void sin_cos(f64x4 x, f64x4& sin_x, f64x4& cos_x) {
  const f64x4 ax = abs(x);
  const detail::SinCos r = detail::sin_cos_of_abs(ax);
  sin_x = detail::nan_if_not_finite(x, ax, bit_xor(r.sin, bit_and(x, splat(-0.0))));
  cos_x = detail::nan_if_not_finite(x, ax, r.cos);
}

}  // namespace tk::simd
