// The cube that gelu takes with the power function, pow(x, 3), without the
// power function's dispatch: for y = 3 the power function returns the exact
// double square x x times x, rounded to double and then to float, and that
// product already has every special value the power function lists for
// y = 3 (+-0, +-inf and the sign of x carried, NaN for NaN). A math test
// holds the two equal bit for bit.
#pragma once

#include "kernels/simd/avx2.h"

namespace tk::unary {

inline simd::f32x8 pow_cube(simd::f32x8 x) {
  const simd::f64x4 lower = simd::widen(simd::lower_half(x)), upper = simd::widen(simd::upper_half(x));
  return simd::join(simd::narrow_to_f32(simd::mul(simd::mul(lower, lower), lower)),
                    simd::narrow_to_f32(simd::mul(simd::mul(upper, upper), upper)));
}

}  // namespace tk::unary
