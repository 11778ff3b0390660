// Error of a computed float or double against a reference value carried in
// long double, in units in the last place of the result type at the
// reference value (subnormal spacing below the normal range; an infinite
// result counts as 2^128 or 2^1024 with its sign).
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "check/words.h"

namespace tk::test {

inline double ulp_error(float got, long double exact) {
  if (std::isnan(exact)) return std::isnan(got) ? 0.0 : std::numeric_limits<double>::infinity();
  if (std::isnan(got)) return std::numeric_limits<double>::infinity();
  long double g = got;
  if (std::isinf(got)) g = std::copysign(std::ldexp(1.0L, 128), (long double)got);
  // From FLT_MAX + half an ULP on, the correctly rounded result is infinite.
  long double e = exact;
  if (std::fabs(exact) >= std::ldexp(1.0L, 128) - std::ldexp(1.0L, 103))
    e = std::copysign(std::ldexp(1.0L, 128), exact);
  int exponent = 0;
  std::frexp(e, &exponent);  // |e| in [2^(exponent-1), 2^exponent)
  const long double ulp = std::ldexp(1.0L, std::max(exponent - 24, -149));
  return static_cast<double>(std::fabs(g - e) / ulp);
}

inline double ulp_error(double got, long double exact) {
  if (std::isnan(exact)) return std::isnan(got) ? 0.0 : std::numeric_limits<double>::infinity();
  if (std::isnan(got)) return std::numeric_limits<double>::infinity();
  if (std::isinf(exact) || std::isinf(got))
    return got == exact ? 0.0 : std::numeric_limits<double>::infinity();
  int exponent = 0;
  std::frexp(exact, &exponent);
  const long double ulp = std::ldexp(1.0L, std::max(exponent - 53, -1074));
  return static_cast<double>(std::fabs((long double)got - exact) / ulp);
}

// The bits of a double (those of a float are check::bits_of).
inline uint64_t bits_of_double(double f) { return std::bit_cast<uint64_t>(f); }

}  // namespace tk::test
