// Truncating int32 division and remainder that never trap, on one value and
// on eight lanes, for every kernel that divides integers (the division
// kernels, index arithmetic, coordinates of flat indexes).
//
// x86 division traps on a zero divisor and on -2147483648 / -1, and neither
// may stop the process. No valid record asks for either; the results chosen
// for them keep x = q * y + r in wrapping arithmetic:
//
//   y = 0:                    quotient 0, remainder x
//   x = -2147483648, y = -1:  quotient -2147483648 (wrapped), remainder 0
//
// The one-value and the vector forms give the same bits for every input.
#pragma once
#include <stdint.h>

#include "kernels/simd/scalar.h"
#include "kernels/simd/vector.h"

namespace tk::common {

// x quot y, truncated toward zero.
inline int32_t quot32(int32_t x, int32_t y) {
  if (y == 0) return 0;
  if (y == -1) return simd::wrapping_sub(0, x);
  return x / y;
}

// x rem y = x - (x quot y) * y, with the sign of x.
inline int32_t rem32(int32_t x, int32_t y) {
  if (y == 0) return x;
  if (y == -1) return 0;
  return x % y;
}

// The same per lane: divided in double precision (exact, see
// simd::div_trunc_nonzero) with a divisor of 1 in zero lanes, whose
// quotient is then cleared.
inline simd::i32x8 quot32(simd::i32x8 x, simd::i32x8 y) {
  const simd::i32x8 zero_divisor = simd::eq(y, simd::zero_i32());
  const simd::i32x8 safe_divisor = simd::bit_or(y, simd::to_01(zero_divisor));  // 0 -> 1
  return simd::and_not(zero_divisor, simd::div_trunc_nonzero(x, safe_divisor));
}
inline simd::i32x8 rem32(simd::i32x8 x, simd::i32x8 y) {
  return simd::sub(x, simd::mul_lo(quot32(x, y), y));
}

}  // namespace tk::common
