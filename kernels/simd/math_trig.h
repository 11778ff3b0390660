// Single-precision cosine, 8 lanes.
#pragma once
#include "kernels/simd/avx2.h"
#include "kernels/simd/math_f64.h"

namespace tk::simd {

// cos(x), float. Error at most 0.5 ULP plus about 2^-29 (each half is the
// double-precision cosine, below 1 ULP of double, of the argument widened
// exactly, rounded once to float), so below 1 ULP for every finite argument,
// huge ones included. cos(+-0) = 1; NaN for NaN and +-inf.
inline f32x8 cos(f32x8 x) {
  const f32x4 lower = narrow_to_f32(cos(widen(lower_half(x))));
  const f32x4 upper = narrow_to_f32(cos(widen(upper_half(x))));
  return join(lower, upper);
}

}  // namespace tk::simd
