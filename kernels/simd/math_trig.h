// Single-precision cosine, 8 lanes.
#pragma once
#include "kernels/simd/avx2.h"
#include "kernels/simd/math_f64.h"

namespace tk::simd {

namespace detail {

// Arguments below this magnitude take the short reduction of cos_f32_short.
inline constexpr float kCosShortBound = 0x1p20f;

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

}  // namespace detail

// cos(x), float. Error at most 0.5 ULP plus about 2^-9 ULP (0.5008 measured
// over all floats, at -0x1.c1d248p+19) for every finite
// argument, huge ones included. Below 2^20 in magnitude the argument is
// reduced in double precision against a two-part pi/2 and a sine polynomial
// evaluated in double (cos_f32_short); beyond that (and for NaN and +-inf) a
// lane takes the double-precision cosine of math_f64.h with its full
// reduction, below 1 ULP of double. Each lane's path depends only on its own
// argument, so its bits do not depend on its neighbours. Both round once to
// float. cos(+-0) = 1; NaN for NaN and +-inf.
inline f32x8 cos(f32x8 x) {
  const f32x8 fast = detail::cos_f32_short(x);
  const f32x8 short_lanes = lt(abs(x), splat(detail::kCosShortBound));  // false for NaN
  if (all(short_lanes)) return fast;
  const f32x4 exact_lower = narrow_to_f32(cos(widen(lower_half(x))));
  const f32x4 exact_upper = narrow_to_f32(cos(widen(upper_half(x))));
  return select(short_lanes, fast, join(exact_lower, exact_upper));
}

}  // namespace tk::simd
