// Division and modulo kernels: a (x) divided by b (y) with broadcasting,
// four on int32 and four on float32, each with its own rounding of the
// quotient or its own sign rule for the remainder.
//
// Integer division never stops the process: the four integer kernels divide
// through kernels/common/integer_division.h, so that the inputs outside
// their domain give results that keep x = q * y + r in wrapping arithmetic:
//
//   y = 0:                  div 0, rem x, mod x, floor_div 0
//   x = -2147483648, y = -1: div -2147483648 (wrapped), rem 0, mod 0,
//                           floor_div -2147483648
#include "kernels/broadcast/engine.h"
#include "kernels/common/element_types.h"
#include "kernels/common/integer_division.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"

namespace tk::kernels {
namespace {

using simd::f32x8;
using simd::f64x4;
using simd::i32x8;

// ---- integer quotient and remainder -----------------------------------------

using common::quot32;
using common::rem32;

// ((x rem y) + y) rem y, the sum wrapping: the remainder with the sign of y.
inline i32x8 floor_modulo(i32x8 x, i32x8 y) { return rem32(simd::add(rem32(x, y), y), y); }


struct DivI32 : common::IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return quot32(x, y); }
};
struct RemI32 : common::IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return rem32(x, y); }
};
struct ModI32 : common::IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return floor_modulo(x, y); }
};

// The quotient rounded toward -infinity: x quot y, one less where x and y
// differ in sign bit (a zero x counts as positive) and the remainder is not
// zero. 0 for y = 0, and a run whose held divisor is 0 is filled with zeros.
struct FloorDivI32 : common::IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) {
    const i32x8 zero = simd::zero_i32();
    const i32x8 q = quot32(x, y);
    const i32x8 r = simd::sub(x, simd::mul_lo(q, y));
    const i32x8 opposite_signs = simd::gt(zero, simd::bit_xor(x, y));
    const i32x8 below = simd::and_not(simd::eq(r, zero), opposite_signs);
    // Adding the all-ones mask subtracts 1; zero-divisor lanes end as 0.
    return simd::and_not(simd::eq(y, zero), simd::add(q, below));
  }
  static bool fill_held_b(int32_t y, int32_t& out) {
    out = 0;
    return y == 0;
  }
};

// ---- float quotients and remainders -----------------------------------------


// The quotient rounded to float first, then truncated or floored: a quotient
// that rounds up to an integer stays there (3 / 0.1 gives 30).
struct TruncDivF32 : common::FloatOp {
  static f32x8 vector(f32x8 x, f32x8 y) { return simd::trunc(simd::div(x, y)); }
};
struct FloorDivF32 : common::FloatOp {
  static f32x8 vector(f32x8 x, f32x8 y) { return simd::floor(simd::div(x, y)); }
};

// fm(x, y), the truncated remainder (truncated_remainder below): x itself
// when |x| < |y| (false with a NaN); otherwise in double precision Q = trunc(X / Y) and R = X - Q * Y, each
// operation rounded to double (no fused multiply-add), and R rounded to float.
// The remainder is exact while |x / y| < 2^29; beyond, the rounded quotient
// and product show (fm(2^60, 3) = 0).
inline simd::f32x4 truncated_remainder_of_doubles(f64x4 x, f64x4 y) {
  const f64x4 q = simd::trunc(simd::div(x, y));
  return simd::narrow_to_f32(simd::sub(x, simd::mul(q, y)));
}
inline f32x8 truncated_remainder(f32x8 x, f32x8 y) {
  const f32x8 remainder = simd::join(truncated_remainder_of_doubles(simd::widen_lower(x), simd::widen_lower(y)),
                                     truncated_remainder_of_doubles(simd::widen_upper(x), simd::widen_upper(y)));
  return simd::select(simd::lt(simd::abs(x), simd::abs(y)), x, remainder);
}

struct FmodF32 : common::FloatOp {
  static f32x8 vector(f32x8 x, f32x8 y) { return truncated_remainder(x, y); }
};
// fm(y + fm(x, y), y) with the sum rounded to float: the remainder with the
// sign of y. A small remainder of the other sign can vanish in the sum
// (mod(-1e-10, 3) = 0), and an infinite y gives NaN.
//
// Where every lane has 2^-100 <= |y| <= 2^100 and |x| < 2^22 |y| (x finite),
// the same bits come without a division in double precision:
// - fm(x, y) is then the exact remainder (+0 when it is zero): while
//   |x / y| < 2^29 the double quotient truncates to the exact one and the
//   product and difference are exact. Where |x| >= |y| both are normal:
//   |x| = mx 2^(ex - 150), |y| = my 2^(ey - 150) with 24-bit mx, my, and the
//   remainder is 2^(ey - 150) (mx 2^(ex - ey) - k my) for the truncated
//   quotient k. q = trunc(|x| / |y|) in float is k or k + 1 (the quotient is
//   below 2^22, so the rounded one is off by less than 1/4 and not below a
//   whole number the exact one reaches); mx 2^(ex - ey) - q my then lies in
//   (-my, my), so 32-bit wrapping arithmetic gives it exactly, and adding my
//   once when it is negative gives the remainder's integer, exact in float,
//   and scaling by 2^(ey - 150) (a normal power of two) is exact.
// - t = y + fm(x, y) has the sign of y and |y| - |r| <= |t| <= 2 |y|
//   (finite), so fm(t, y) is t when |t| < |y|, +0 when t = 2y (the
//   quotient 2), and otherwise t - y, exact in float (Sterbenz: t and y
//   within a factor of 2), as in double.
inline bool mod_without_division(f32x8 x, f32x8 y) {
  const f32x8 ax = simd::abs(x), ay = simd::abs(y);
  const f32x8 y_in_range = simd::mask_and(simd::ge(ay, simd::splat(0x1p-100f)), simd::le(ay, simd::splat(0x1p100f)));
  const f32x8 ok = simd::mask_and(y_in_range, simd::lt(ax, simd::mul(ay, simd::splat(0x1p22f))));
  return simd::all(ok);
}
inline f32x8 mod_by_remainder(f32x8 x, f32x8 y) {
  const f32x8 zero = simd::zero_f32();
  const f32x8 ax = simd::abs(x), ay = simd::abs(y);
  const i32x8 fraction = simd::splat(int32_t{0x7FFFFF}), implicit_bit = simd::splat(int32_t{0x800000});
  const i32x8 mx = simd::bit_or(simd::bit_and(simd::bits(ax), fraction), implicit_bit);
  const i32x8 my = simd::bit_or(simd::bit_and(simd::bits(ay), fraction), implicit_bit);
  const i32x8 ex = simd::shift_right_logical<23>(simd::bits(ax)), ey = simd::shift_right_logical<23>(simd::bits(ay));
  const i32x8 q = simd::to_i32_trunc(simd::div(ax, ay));
  i32x8 k = simd::sub(simd::shift_left(mx, simd::sub(ex, ey)), simd::mul_lo(q, my));
  k = simd::add(k, simd::bit_and(simd::gt(simd::zero_i32(), k), my));
  const f32x8 scale = simd::from_bits(simd::shift_left<23>(simd::sub(ey, simd::splat(int32_t{23}))));
  const f32x8 magnitude = simd::mul(simd::to_f32(k), scale);
  const f32x8 signed_remainder =
      simd::select(simd::eq(magnitude, zero), zero, simd::bit_or(magnitude, simd::bit_xor(x, ax)));
  const f32x8 r = simd::select(simd::lt(ax, ay), x, signed_remainder);
  const f32x8 t = simd::add(y, r);
  const f32x8 beyond = simd::select(simd::eq(t, simd::add(y, y)), zero, simd::sub(t, y));
  return simd::select(simd::lt(simd::abs(t), ay), t, beyond);
}

struct ModF32 : common::FloatOp {
  static f32x8 vector(f32x8 x, f32x8 y) {
    if (mod_without_division(x, y)) return mod_by_remainder(x, y);
    return truncated_remainder(simd::add(y, truncated_remainder(x, y)), y);
  }
};

}  // namespace

TK_PARALLEL_FOR_BODY(div_i32, BroadcastRecord, broadcast::range_loop<DivI32>)
TK_PARALLEL_FOR_BODY(rem_i32, BroadcastRecord, broadcast::range_loop<RemI32>)
TK_PARALLEL_FOR_BODY(mod_i32, BroadcastRecord, broadcast::range_loop<ModI32>)
TK_PARALLEL_FOR_BODY(floor_div_i32, BroadcastRecord, broadcast::range_loop<FloorDivI32>)
TK_PARALLEL_FOR_BODY(trunc_div_f32, BroadcastRecord, broadcast::range_loop<TruncDivF32>)
TK_PARALLEL_FOR_BODY(floor_div_f32, BroadcastRecord, broadcast::range_loop<FloorDivF32>)
TK_PARALLEL_FOR_BODY(fmod_f32, BroadcastRecord, broadcast::range_loop<FmodF32>)
TK_PARALLEL_FOR_BODY(mod_f32, BroadcastRecord, broadcast::range_loop<ModF32>)

}  // namespace tk::kernels
