// gelu's cube (kernels/unary/cube.h) is the power function's pow(x, 3) bit
// for bit: the special values and a sampled sweep of every float32 bit
// pattern, NaNs included.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/math_lanes.h"
#include "common/ulp_error.h"
#include "kernels/unary/cube.h"

namespace tk::test {
namespace {

TEST(GeluCube, IsThePowerFunctionOfThree) {
  std::vector<float> xs = {0.0f, -0.0f, 1.0f, -1.0f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 0x1p-149f, -0x1p-149f, 0x1.fffffep127f,
                           0x1.428a30p42f, 0x1.428a2ep42f, std::numeric_limits<float>::quiet_NaN()};
  for (uint64_t u = 0; u <= 0xffffffffu; u += 509) xs.push_back(float_of_bits(uint32_t(u)));
  std::vector<float> cube(xs.size()), power(xs.size());
  apply_f32([](simd::f32x8 x) { return unary::pow_cube(x); }, xs.data(), cube.data(), xs.size());
  apply_f32([](simd::f32x8 x) { return simd::pow(x, simd::splat(3.0f)); }, xs.data(), power.data(), xs.size());
  int shown = 0;
  for (size_t i = 0; i < xs.size() && shown < 10; ++i)
    if (bits_of_float(cube[i]) != bits_of_float(power[i])) {
      ADD_FAILURE() << std::hexfloat << "x = " << xs[i] << ": cube " << cube[i] << ", pow " << power[i];
      ++shown;
    }
}

}  // namespace
}  // namespace tk::test
