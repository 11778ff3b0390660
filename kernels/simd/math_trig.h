// Single-precision cosine, 8 lanes.
#pragma once
#include <bit>
#include <cstdint>

#include "kernels/simd/vector.h"
#include "kernels/simd/math_exp_log.h"
#include "kernels/simd/math_f64.h"

namespace tk::simd {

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
  return mul(r, horner(mul(r, r), kSin));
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
// them: sin(r) = r + (r_lo + r z S(z)) and cos(r) = 1 - z/2 + (z^2 C(z) -
// r r_lo), S and C by Estrin's scheme on z and z^2 (see below).
template <int n>
[[gnu::always_inline]] inline void cos_f32_sines(const f32x8 (&r)[n], const f32x8 (&r_lo)[n], const f32x8 (&z)[n],
                                                 const f32x8 (&z2)[n], f32x8 (&out)[n]) {
  static constexpr float kSin[] = {-0x1.555556p-3f, 0x1.111162p-7f, -0x1.a045a2p-13f, 0x1.7705acp-19f};
  for (int i = 0; i < n; ++i) {
    const f32x8 s01 = add(splat(kSin[0]), mul(splat(kSin[1]), z[i]));
    const f32x8 s23 = add(splat(kSin[2]), mul(splat(kSin[3]), z[i]));
    out[i] = add(s01, mul(s23, z2[i]));
  }
  for (int i = 0; i < n; ++i) out[i] = add(r[i], add(r_lo[i], mul(mul(r[i], z[i]), out[i])));
}

template <int n>
[[gnu::always_inline]] inline void cos_f32_cosines(const f32x8 (&r)[n], const f32x8 (&r_lo)[n], const f32x8 (&z)[n],
                                                   const f32x8 (&z2)[n], f32x8 (&out)[n]) {
  static constexpr float kCos[] = {0x1.55554ap-5f, -0x1.6c0c08p-10f, 0x1.99d83cp-16f};
  for (int i = 0; i < n; ++i) {
    const f32x8 c01 = add(splat(kCos[0]), mul(splat(kCos[1]), z[i]));
    out[i] = add(c01, mul(splat(kCos[2]), z2[i]));
  }
  for (int i = 0; i < n; ++i) {
    const f32x8 h = mul(z[i], splat(0.5f));
    const f32x8 w = sub(splat(1.0f), h);
    const f32x8 e = sub(sub(splat(1.0f), w), h);
    out[i] = add(w, add(e, sub(mul(z2[i], out[i]), mul(r[i], r_lo[i]))));
  }
}

// cos(|x|) for |x| < 2^9 in float lanes, 8 per operation. q is the integer
// nearest y = |x| 2/pi computed in float (off by at most 2^-15 below 2^9, so
// |r| <= 0.786 for r = |x| - q pi/2). Adding 1.5 * 2^23 + 1 rounds y to an
// integer nearest to it and leaves q + 1 in the low mantissa bits (1.5 * 2^23
// is a multiple of 4). pi/2 = P1 + P2 + P3 with P1 holding 15 bits (to
// 2^-14) and P2 10 bits (2^-15 to 2^-24): q < 2^9, so q P1 and q P2 are
// exact, and so are both subtractions (the first by Sterbenz's lemma, the
// second because the remainder, below 1, lies on the grid of 2^-24 that
// q P1, q P2 and |x| share, |x| being at least 1/2 wherever q >= 1). The
// last step r = t - q P3 is carried as r + r_lo, exact. The remaining error,
// the rounding of P3 and of q P3, is below q 2^-49. Against |r| >= q 2^-19
// that is below 2^-30 relative, so a lane closer to a multiple of pi/2 than
// that is flagged in `unserved` (as are lanes at or above 2^9, NaN and
// +-inf: one integer comparison of the bits of |x|) and left to the double
// path.
//
// Then per lane, by q's parity, sin(r) = r + (r_lo + r z S(z)) or
// cos(r) = 1 - z/2 + (z^2 C(z) - r r_lo) (z = r^2 rounded), cos(x) being
// cos(r), -sin(r), -cos(r), sin(r) for q = 0, 1, 2, 3 mod 4. In the cosine
// 1 - z/2 is carried as w + e (exact), so besides the final addition only
// the rounding of z (below 2^-26 after the halving, a quarter of an ULP of
// the result) counts. S and C are fitted on |r| <= 0.8 (relative error
// 2^-32.2 for sin, absolute 2^-32.9 for cos, float coefficients included)
// and evaluated by Estrin's scheme on z and z^2, the two short chains
// instead of one long one. The sine's worst case is near |r| = 0.786, where
// its small terms add about 0.38 ULP of roundings to the final one.
//
// The function works on n vectors at once, each step over all of them
// before the next, so that their independent chains interleave in program
// order (the chain of one vector is far longer than the out-of-order window
// can hide); every lane goes through the same operations whatever n is.
template <int n>
[[gnu::always_inline]] inline void cos_f32_small(const f32x8 (&x)[n], f32x8 (&out)[n], f32x8 (&unserved)[n]) {
  const f32x8 magic = splat(0x1.8p23f + 1.0f);
  f32x8 a[n], s[n], q[n], t[n], tail[n], r[n], r_lo[n], z[n], z2[n];
  for (int i = 0; i < n; ++i) a[i] = abs(x[i]);
  for (int i = 0; i < n; ++i) s[i] = add(mul(a[i], splat(0x1.45f306p-1f)), magic);  // 2/pi
  for (int i = 0; i < n; ++i) q[i] = sub(s[i], magic);
  for (int i = 0; i < n; ++i) t[i] = sub(a[i], mul(q[i], splat(0x1.921cp0f)));
  for (int i = 0; i < n; ++i) t[i] = sub(t[i], mul(q[i], splat(0x1.da8p-15f)));
  for (int i = 0; i < n; ++i) tail[i] = mul(q[i], splat(0x1.110b46p-26f));
  for (int i = 0; i < n; ++i) r[i] = sub(t[i], tail[i]);
  for (int i = 0; i < n; ++i) r_lo[i] = sub(sub(t[i], r[i]), tail[i]);
  // |r| < q 2^-19 compared on the bits: those of q 2^-19 are q's less 19 in
  // the exponent field (negative for q = 0, so never true there).
  for (int i = 0; i < n; ++i) {
    const i32x8 big = gt(bits(a[i]), splat(std::bit_cast<int32_t>(kCosFloatBound) - 1));  // beyond, +-inf, NaN
    const i32x8 near = gt(sub(bits(q[i]), splat(int32_t{19 << 23})), bits(abs(r[i])));
    unserved[i] = from_bits(bit_or(big, near));
  }
  for (int i = 0; i < n; ++i) z[i] = mul(r[i], r[i]);
  for (int i = 0; i < n; ++i) z2[i] = mul(z[i], z[i]);

  f32x8 even[n];  // sign set for even q: bit 0 of q + 1 moved to the sign
  for (int i = 0; i < n; ++i) even[i] = from_bits(shift_left<31>(bits(s[i])));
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
    cos_f32_cosines<n>(r, r_lo, z, z2, value);
  } else if (!any(any_even)) {
    cos_f32_sines<n>(r, r_lo, z, z2, value);
  } else {
    f32x8 sine[n];
    cos_f32_cosines<n>(r, r_lo, z, z2, value);
    cos_f32_sines<n>(r, r_lo, z, z2, sine);
    for (int i = 0; i < n; ++i) value[i] = select(even[i], value[i], sine[i]);
  }
  for (int i = 0; i < n; ++i) {
    // Bit 1 of q + 1 is set for q = 1, 2 mod 4, where the result is negated.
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

// The lanes flagged in `unserved` again by the double path; out of line, so
// that the rare case does not crowd the registers of the loops around cos.
[[gnu::noinline, gnu::cold]] inline f32x8 cos_f32_redo(f32x8 x, f32x8 fast, f32x8 unserved) {
  return select(unserved, cos_f32_double(x), fast);
}

// cos of n vectors: the float path for all of them together, then the
// lanes it left over, vector by vector.
template <int n>
[[gnu::always_inline]] inline void cos_group(const f32x8 (&x)[n], f32x8 (&c)[n]) {
  f32x8 unserved[n];
  cos_f32_small<n>(x, c, unserved);
  f32x8 any_unserved = unserved[0];
  for (int i = 1; i < n; ++i) any_unserved = mask_or(any_unserved, unserved[i]);
  if (any(any_unserved)) [[unlikely]] {
    for (int i = 0; i < n; ++i)
      if (any(unserved[i])) c[i] = cos_f32_redo(x[i], c[i], unserved[i]);
  }
}

}  // namespace detail

// cos(x), float. Error at most 1 ULP for every finite argument, huge ones
// included (0.8871 measured over all floats, at -0x1.242d8p+6). Below 2^9
// in magnitude a lane takes the float path cos_f32_small unless its argument
// lies too close to a multiple of pi/2 for the float reduction; those lanes,
// and all at or above 2^9, NaN and +-inf, take the double path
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
