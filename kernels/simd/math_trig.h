// Single-precision cosine, 8 lanes.
#pragma once
#include <bit>
#include <cstdint>

#include "kernels/simd/vector.h"
#include "kernels/simd/math_exp_log.h"
#include "kernels/simd/math_f64.h"
#include "kernels/simd/math_poly.h"

namespace tk::simd {

// The error bound of cos(f32x8) in ULP, over every float argument.
inline constexpr double kCosF32UlpBound = 1.0;

namespace detail {

// Arguments below this magnitude take the short reduction of cos_f32_short.
inline constexpr float kCosShortBound = 0x1p20f;
// Arguments below this magnitude may take the float path of cos_f32_small.
inline constexpr float kCosFloatBound = 0x1p9f;

// sin(r) for r = q pi/2 - x, with x (a float below 2^20 in magnitude,
// widened exactly) and q an odd integer with |x 2/pi - q| <= 1.07; relative
// error below 2^-34 before the rounding to float.
//
// r = (q P1 - x) + q P2 with P1 the first 33 bits of pi/2 (|q| < 2^20, so
// q P1 is exact, and so is q P1 - x wherever the two are close) and
// P2 = pi/2 - P1 rounded: the absolute error is about q 2^-87 (the rounding
// of q P2 and of P2), against |r| >= 0x1.1fa3bbp-28 for every float below
// 2^29 (the float nearest an odd multiple of pi/2 is x = 0x1.f9cbe2p+7):
// relative error below 2^-44 (measured over all floats of the range against
// a 113-bit reduction).
//
// sin(r) = r S(r^2), S a degree-5 polynomial fitted for relative error
// 2^-34.2 on |r| <= 1.07 pi/2.
inline f64x4 sin_of_reduced(f64x4 x, f64x4 q) {
  const f64x4 r = add(sub(mul(q, splat(0x1.921fb54400000p+0)), x), mul(q, splat(0x1.0b4611a626331p-34)));
  static constexpr double kSin[] = {0x1.ffffffff94349p-1,  -0x1.5555552d82cedp-3, 0x1.111107512f9a8p-7,
                                    -0x1.a01676da5f8dcp-13, 0x1.7147b7af2be2bp-19, -0x1.971ddc9fb1d13p-26};
  return mul(r, horner_fused(mul(r, r), kSin));
}

// cos(x) for |x| < 2^20 (other lanes give unused values). q is the odd
// integer nearest to y = x 2/pi computed in float (y is off by at most
// 0.06, hence the 1.07), and cos(x) = sin(r) for q = 1 mod 4, -sin(r) for
// q = 3 mod 4. Adding 1.5 * 2^24 (where floats are the even integers) to
// y - 1 (exact) rounds it to the nearest even e = q - 1 = 2f and leaves f in
// the low mantissa bits: its last bit is the sign of the result.
inline f32x8 cos_f32_short(f32x8 x) {
  const f32x8 magic = splat(0x1.8p24f);
  const f32x8 y = mul(x, splat(0x1.45f306p-1f));  // 2/pi
  const f32x8 s = add(sub(y, splat(1.0f)), magic);
  const f32x8 q = add(sub(s, magic), splat(1.0f));
  const f32x4 lower = narrow_to_f32(sin_of_reduced(widen(lower_half(x)), widen(lower_half(q))));
  const f32x4 upper = narrow_to_f32(sin_of_reduced(widen(upper_half(x)), widen(upper_half(q))));
  return bit_xor(join(lower, upper), from_bits(shift_left<31>(bits(s))));
}

// The two polynomials of cos_f32_small on n vectors, each step over all of
// them, from r = r_hi + r_lo carried as r_hi and nr_lo = -r_lo, and
// z = r_hi^2 rounded.
//
// sin(r) = r_hi - (nr_lo - r_hi z S(z)): S by Horner's scheme with its
// coefficients negated, so that one fused step takes the low part in.
template <int n>
[[gnu::always_inline]] inline void cos_f32_sines(const f32x8 (&r)[n], const f32x8 (&nr_lo)[n], const f32x8 (&z)[n],
                                                 f32x8 (&out)[n]) {
  static constexpr float kMinusSin[] = {0x1.555556p-3f, -0x1.111162p-7f, 0x1.a045a2p-13f, -0x1.7705acp-19f};
  f32x8 p[n];
  for (int i = 0; i < n; ++i) p[i] = horner_fused(z[i], kMinusSin);
  for (int i = 0; i < n; ++i) out[i] = sub(r[i], mul_add(mul(r[i], z[i]), p[i], nr_lo[i]));
}

// cos(r) = w + (e - r_hi r_lo + z^2 C(z)), w = 1 - r_hi^2/2 rounded once
// and e its rounding error (the fused step forms 1 - w - r_hi^2/2, within
// 2^-48 of e; 1 - w is exact by Sterbenz's lemma), so that the only
// rounding of the leading terms that counts is the last addition.
template <int n>
[[gnu::always_inline]] inline void cos_f32_cosines(const f32x8 (&r)[n], const f32x8 (&nr_lo)[n], const f32x8 (&z)[n],
                                                   f32x8 (&out)[n]) {
  static constexpr float kCos[] = {0x1.55554ap-5f, -0x1.6c0c08p-10f, 0x1.99d83cp-16f};
  const f32x8 one = splat(1.0f);
  f32x8 c[n], h[n], w[n], tail[n];
  for (int i = 0; i < n; ++i) c[i] = horner_fused(z[i], kCos);
  for (int i = 0; i < n; ++i) h[i] = mul(r[i], splat(-0.5f));
  for (int i = 0; i < n; ++i) w[i] = mul_add(r[i], h[i], one);
  for (int i = 0; i < n; ++i) tail[i] = mul_add(r[i], h[i], sub(one, w[i]));
  for (int i = 0; i < n; ++i) tail[i] = mul_add(r[i], nr_lo[i], tail[i]);
  for (int i = 0; i < n; ++i) tail[i] = mul_add(mul(z[i], z[i]), c[i], tail[i]);
  for (int i = 0; i < n; ++i) out[i] = add(w[i], tail[i]);
}

// cos(a) for a = |x| < 2^9 in float lanes, 8 per operation. q is the integer
// nearest y = |x| 2/pi, the product and the addition of 1.5 * 2^23 + 1
// fused into one rounding (so q is off by at most 2^-15 below 2^9 and
// |r| <= 0.786 for r = |x| - q pi/2); the addition leaves q + 1 in the low
// mantissa bits (1.5 * 2^23 is a multiple of 4).
//
// pi/2 = P1 + P2 + P3 + (about 2^-65), P1 the float nearest pi/2 (its last
// bit 2^-23), P2 15 bits (2^-25 to 2^-39) and P3 24 bits. The three fused
// steps:
//   r1 = |x| - q P1 is exact: q >= 1 only for |x| >= 1/2, where |x| lies on
//     the grid of 2^-24 like q P1, and |r1| < 1;
//   r_hi = r1 - q P2 rounded once; q P2 has at most 24 bits (q < 2^9), so
//     r1 - r_hi is exact (by Sterbenz's lemma where |q P2| <= |r1|/2; else
//     both lie on the grid of ulp(r_hi) or r_hi is exact and the difference
//     is q P2 itself), and so is r1 - r_hi - q P2, the rounding error;
//   nr_lo = (r_hi - r1 + q P2) - q P3, carried negated, rounded once.
// The reduced argument's error is below q 2^-64 + 2^-48 |r| in all, against
// |r| >= 0x1.1fa3bbp-28 for every float below 2^9 (at 0x1.f9cbe2p+7): below
// 2^-28 relative, so no argument needs a longer reduction here. (Lanes at or
// above 2^9, NaN and +-inf give unused values; see cos_group.)
//
// Then per lane, by q's parity, sin(r) or cos(r) (above), cos(x) being
// cos(r), -sin(r), -cos(r), sin(r) for q = 0, 1, 2, 3 mod 4. S and C are
// fitted on |r| <= 0.8 (relative error 2^-32.2 for sin, absolute 2^-32.9 for
// cos, float coefficients included).
//
// The function works on n vectors at once, each step over all of them
// before the next, so that their independent chains interleave in program
// order; every lane goes through the same operations whatever n is.
template <int n>
[[gnu::always_inline]] inline void cos_f32_small(const f32x8 (&a)[n], f32x8 (&out)[n]) {
  const f32x8 magic = splat(0x1.8p23f + 1.0f);
  f32x8 s[n], q[n], r1[n], r[n], nr_lo[n], z[n];
  for (int i = 0; i < n; ++i) s[i] = mul_add(a[i], splat(0x1.45f306p-1f), magic);  // 2/pi
  for (int i = 0; i < n; ++i) q[i] = sub(s[i], magic);
  for (int i = 0; i < n; ++i) r1[i] = mul_add(q[i], splat(-0x1.921fb6p0f), a[i]);
  for (int i = 0; i < n; ++i) r[i] = mul_add(q[i], splat(0x1.777cp-25f), r1[i]);
  for (int i = 0; i < n; ++i) nr_lo[i] = mul_add(q[i], splat(-0x1.777cp-25f), sub(r[i], r1[i]));
  for (int i = 0; i < n; ++i) nr_lo[i] = mul_add(q[i], splat(0x1.a308d4p-41f), nr_lo[i]);
  for (int i = 0; i < n; ++i) z[i] = mul(r[i], r[i]);

  f32x8 even[n];  // bit 0 of q + 1 spread over the lane: true for even q
  for (int i = 0; i < n; ++i) even[i] = as_f32_mask(shift_right_arith<31>(shift_left<31>(bits(s[i]))));
  f32x8 all_even = even[0], any_even = even[0];
  for (int i = 1; i < n; ++i) {
    all_even = mask_and(all_even, even[i]);
    any_even = mask_or(any_even, even[i]);
  }
  // Neighbouring arguments mostly share their quadrant's parity, so a group
  // of vectors whose lanes all need the same polynomial evaluates only that
  // one; every lane still goes through exactly the operations of its own
  // polynomial, so the bits are the same as when both are evaluated.
  f32x8 value[n];
  if (all(all_even)) {
    cos_f32_cosines<n>(r, nr_lo, z, value);
  } else if (!any(any_even)) {
    cos_f32_sines<n>(r, nr_lo, z, value);
  } else {
    f32x8 sine[n];
    cos_f32_cosines<n>(r, nr_lo, z, value);
    cos_f32_sines<n>(r, nr_lo, z, sine);
    for (int i = 0; i < n; ++i) value[i] = select(even[i], value[i], sine[i]);
  }
  for (int i = 0; i < n; ++i) {
    // Bit 1 of q + 1 is set for q = 1, 2 mod 4, where the result is negated:
    // moved to the sign bit, it is the sign to apply (a value, not a mask).
    const i32x8 negative = bit_and(shift_left<30>(bits(s[i])), splat(int32_t(0x80000000)));
    out[i] = bit_xor(value[i], from_bits(negative));
  }
}

// cos(x) with the short double reduction below 2^20 and the full double
// cosine beyond (and for NaN and +-inf); each lane's path depends only on its
// own argument. Error at most 0.5 ULP plus about 2^-9 ULP (0.5008 measured
// over all floats, at -0x1.c1d248p+19): below 1 ULP of double before the one
// rounding to float.
inline f32x8 cos_f32_double(f32x8 x) {
  const f32x8 fast = cos_f32_short(x);
  const f32x8 short_lanes = lt(abs(x), splat(kCosShortBound));  // false for NaN
  if (all(short_lanes)) return fast;
  const f32x4 exact_lower = narrow_to_f32(cos(widen(lower_half(x))));
  const f32x4 exact_upper = narrow_to_f32(cos(widen(upper_half(x))));
  return select(short_lanes, fast, join(exact_lower, exact_upper));
}

// Lanes at or above 2^9, +-inf and NaN: one integer comparison of the bits
// of |x|, an all-ones lane mask.
inline f32x8 beyond_float_path(f32x8 a) {
  return as_f32_mask(gt(bits(a), splat(std::bit_cast<int32_t>(kCosFloatBound) - 1)));
}

// cos of a vector of which some lanes may need the double path: the float
// path for all of it (the bits of any group it is in), then those lanes
// again by cos_f32_double. Out of line, with the vectors in registers, so
// that the rare case does not crowd the loops around cos.
[[gnu::noinline, gnu::cold]] inline f32x8 cos_f32_mixed(f32x8 x, f32x8 a) {
  const f32x8 in[1] = {a};
  f32x8 out[1];
  cos_f32_small<1>(in, out);
  const f32x8 beyond = beyond_float_path(a);
  return any(beyond) ? select(beyond, cos_f32_double(x), out[0]) : out[0];
}

// cos of n vectors: the float path for all of them together unless a lane
// of one needs the double path (decided before, so that no mask stays live
// through the float path); a lane's bits are those of the path its own
// argument takes either way.
template <int n>
[[gnu::always_inline]] inline void cos_group(const f32x8 (&x)[n], f32x8 (&c)[n]) {
  f32x8 a[n];
  for (int i = 0; i < n; ++i) a[i] = abs(x[i]);
  f32x8 any_beyond = beyond_float_path(a[0]);
  for (int i = 1; i < n; ++i) any_beyond = mask_or(any_beyond, beyond_float_path(a[i]));
  if (any(any_beyond)) [[unlikely]] {
    for (int i = 0; i < n; ++i) c[i] = cos_f32_mixed(x[i], a[i]);
  } else {
    cos_f32_small<n>(a, c);
  }
}

}  // namespace detail

// cos(x), float. Error at most kCosF32UlpBound (1 ULP) for every finite
// argument, huge ones included (0.8245 measured over all floats, at
// 0x1.c39594p+8). Below 2^9 in magnitude a lane takes the float path
// cos_f32_small; lanes at or above 2^9, NaN and +-inf take the double path
// cos_f32_double. Which path a lane takes depends only on its own argument,
// so its bits do not depend on its neighbours. cos(+-0) = 1; NaN for NaN and
// +-inf.
inline f32x8 cos(f32x8 x) {
  const f32x8 in[1] = {x};
  f32x8 out[1];
  detail::cos_group<1>(in, out);
  return out[0];
}

// cos(x0) and cos(x1), each lane's bits those of cos above: the two chains
// interleaved, for loops that have two vectors to take at a time.
[[gnu::always_inline]] inline void cos(f32x8 x0, f32x8 x1, f32x8& c0, f32x8& c1) {
  const f32x8 in[2] = {x0, x1};
  f32x8 out[2];
  detail::cos_group<2>(in, out);
  c0 = out[0];
  c1 = out[1];
}

}  // namespace tk::simd
