// Moving a float by whole units in the last place. The kernels built on the
// standard functions (exp, expm1, log, pow, atan2) may differ from the C
// library's in the last place or two; their test references call the C
// library and move each such result by a few steps either way to find every
// value the kernel may rightly give.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace tk::test {

// v moved by k steps away from zero (k > 0) or towards it (k < 0), keeping
// its sign: the magnitude's bit pattern moves by k, held within [0, +inf].
// NaN stays NaN. An infinity is moved only when `finite_argument` says it
// came from finite arguments (an overflow the next float down may also
// round to); an exact infinity of a special case stays.
inline float step_ulps(float v, int k, bool finite_argument = true) {
  if (std::isnan(v) || k == 0) return v;
  if (std::isinf(v) && !finite_argument) return v;
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  const int64_t magnitude = bits & 0x7FFFFFFFu;
  int64_t moved = magnitude + k;
  if (moved < 0) moved = 0;
  if (moved > 0x7F800000) moved = 0x7F800000;
  return std::bit_cast<float>((bits & 0x80000000u) | static_cast<uint32_t>(moved));
}

}  // namespace tk::test
