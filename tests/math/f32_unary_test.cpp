// The single-precision one-argument functions, from one table: special
// values, error in ULP against long double libm on a sample of float32
// arguments (every 4099th bit pattern and dense windows around the points
// where each function is delicate), and lane independence.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/math_lanes.h"
#include "common/ulp_error.h"

namespace tk::test {
namespace {

// One table row per function supplies the vector code, a long double reference, an error bound,
// exact special values and windows of bit patterns. Three tests loop over the rows from
// functions(), so a new row is covered by them without further code. The last test stands outside
// the table and compares two vector entries of expm1 with each other instead of with libm.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Special {
  float x;
  float want;  // NaN: any NaN
};

// A run of consecutive bit patterns, first + count excluded. Within one sign these are adjacent
// floats, moving away from zero as the pattern grows, so a window at a negative number runs
// towards more negative values.
struct Window {
  uint32_t first;  // bit pattern
  uint32_t count;
};

// The lambdas in the table also settle which overload is meant, since simd::log and simd::cos
// exist for f64x4 as well.
struct F32Function {
  const char* name;
  simd::f32x8 (*vector)(simd::f32x8);
  long double (*exact)(long double);
  double bound;  // ULP
  std::vector<Special> specials;
  std::vector<Window> windows;
};

const std::vector<F32Function>& functions() {
  // Special values sit on both sides of a threshold where there is one: exp(88.72283f) is still
  // finite and the next float, 88.72284f, gives infinity. Windows written as a pattern minus half
  // the count straddle that pattern, so {0x3f800000 - 1000, 2000} covers 1000 floats below 1 and
  // 1000 from 1 upwards. The cosine of 0x1.921fb6p0f is a small negative number and not zero,
  // because that float lies slightly above pi/2.
  static const std::vector<F32Function> table = {
      {"exp",
       [](simd::f32x8 x) { return simd::exp(x); },
       [](long double x) { return expl(x); },
       simd::kExpUlpBound,
       {{0.0f, 1.0f}, {-0.0f, 1.0f}, {1.0f, 0x1.5bf0a8p1f}, {-1.0f, 0x1.78b564p-2f}, {kInf, kInf},
        {-kInf, 0.0f}, {kNaN, kNaN}, {88.72283f, 0x1.ffff08p127f}, {88.72284f, kInf},
        {1000.0f, kInf}, {-87.33654f, 0x1.00004cp-126f}, {-103.97207f, 0x1p-149f},
        {-103.9721f, 0.0f}, {-200.0f, 0.0f}, {0x1p-149f, 1.0f}, {-0x1p-25f, 1.0f}},
       {{0x42b17200, 256}, {0xc2cff1b0, 256}, {0xc2aeac40, 256}, {0x3f800000 - 1000, 2000},
        {0xbf800000 - 1000, 2000}, {0x33000000 - 2000, 4000}, {0xb3000000 - 2000, 4000}}},
      {"expm1",
       [](simd::f32x8 x) { return simd::expm1(x); },
       [](long double x) { return expm1l(x); },
       simd::kExpm1UlpBound,
       {{0.0f, 0.0f}, {-0.0f, -0.0f}, {kInf, kInf}, {-kInf, -1.0f}, {kNaN, kNaN},
        {0x1p-149f, 0x1p-149f}, {-0x1p-149f, -0x1p-149f}, {-0x1p-25f, -0x1p-25f},
        {88.72283f, 0x1.ffff08p127f}, {88.72284f, kInf}, {-17.32868f, -1.0f}, {-100.0f, -1.0f},
        {1.0f, 0x1.b7e152p0f}, {-1.0f, -0x1.43a54ep-1f}, {0.34f, 0x1.9eaa96p-2f},
        {-0.34f, -0x1.2725aep-2f}},
       {{0x3f333333 - 3000, 6000}, {0xbecccccd - 3000, 6000}, {0x3d317218 - 2000, 4000},
        {0xbd317218 - 2000, 4000}, {0x32ffffff - 2000, 4000}, {0xb2ffffff - 2000, 4000},
        {0x42b17200, 256}, {0x4b800000 - 2000, 4000}, {0x4b000000, 2000}}},
      {"log",
       [](simd::f32x8 x) { return simd::log(x); },
       [](long double x) { return logl(x); },
       simd::kLogUlpBound,
       {{0.0f, -kInf}, {-0.0f, -kInf}, {1.0f, 0.0f}, {-1.0f, kNaN}, {-0x1p-149f, kNaN},
        {kInf, kInf}, {-kInf, kNaN}, {kNaN, kNaN}, {0x1p-149f, -0x1.9d1da0p6f},
        {0x1.fffffep127f, 0x1.62e430p6f}, {2.0f, 0x1.62e430p-1f}},
       {{0x3f800000 - 4000, 8000}, {0x3f3504f3 - 2000, 4000}, {0x00000001, 4000},
        {0x007fffff - 2000, 4000}}},
      {"cos",
       [](simd::f32x8 x) { return simd::cos(x); },
       [](long double x) { return cosl(x); },
       simd::kCosF32UlpBound,
       {{0.0f, 1.0f}, {-0.0f, 1.0f}, {kInf, kNaN}, {-kInf, kNaN}, {kNaN, kNaN},
        {0x1p-149f, 1.0f}, {0x1.921fb6p0f, -0x1.777a5cp-25f}, {0x1.921fb6p1f, -1.0f}},
       {{0x3fc90fdb - 2000, 4000}, {0x40490fdb - 2000, 4000}, {0x49800000 - 2000, 4000},
        {0x47800000 - 2000, 4000}, {0xc7800000 - 2000, 4000}, {0x437ce5f1 - 2000, 4000},
        {0x41a9a10f - 2000, 4000}, {0x3f4ae1fc - 2000, 4000},
        {0xc9800000 - 2000, 4000}, {0x4b000000, 4000},
        {0x4d800000 - 2000, 4000}, {0x7f7fffff - 4000, 4000}, {0xff7fffff - 4000, 4000},
        {0x44000000 - 2000, 4000}, {0xc4000000 - 2000, 4000}, {0xc29216c0 - 2000, 4000}}},
  };
  return table;
}

// Evaluates a single argument through the same helper that the sampled test uses for whole arrays.
float eval(const F32Function& f, float x) {
  float r;
  apply_f32(f.vector, &x, &r, 1);
  return r;
}

TEST(MathF32Unary, SpecialValues) {
  for (const F32Function& f : functions()) {
    for (const Special& s : f.specials) {
      const float got = eval(f, s.x);
      if (std::isnan(s.want)) {
        EXPECT_TRUE(std::isnan(got)) << f.name << "(" << s.x << ") = " << got;
      } else {
        // Bits are compared so that a lost sign of zero fails: expm1(-0) has to be -0.
        EXPECT_EQ(check::bits_of(got), check::bits_of(s.want))
            << f.name << "(" << std::hexfloat << s.x << ") = " << got << ", want " << s.want;
      }
    }
  }
}

TEST(MathF32Unary, SampledErrorWithinBound) {
  for (const F32Function& f : functions()) {
    std::vector<float> xs;
    // The 64-bit counter lets the loop pass 0xffffffff and stop. It yields 1047809 arguments of
    // both signs, NaN patterns and, for log, negative numbers included.
    for (uint64_t u = 0; u <= 0xffffffffu; u += 4099) xs.push_back(check::float_of(uint32_t(u)));
    for (const Window& w : f.windows)
      for (uint32_t i = 0; i < w.count; ++i) xs.push_back(check::float_of(w.first + i));
    std::vector<float> got(xs.size());
    apply_f32(f.vector, xs.data(), got.data(), xs.size());
    double worst = 0;
    float worst_at = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
      const double e = ulp_error(got[i], f.exact(xs[i]));
      // Strictly greater keeps the first of equally bad arguments for the message.
      if (e > worst) {
        worst = e;
        worst_at = xs[i];
      }
    }
    EXPECT_LE(worst, f.bound) << f.name << " worst at " << std::hexfloat << worst_at;
  }
}

// A lane's result does not depend on its lane or its neighbours.
TEST(MathF32Unary, LanesAreIndependent) {
  const float neighbours[] = {0.0f, -0.0f, 3e38f, -1e30f, kNaN, kInf, 0x1p-149f, 12345.678f,
                              -kInf, 1.0f, -88.0f, 100.0f, 0.5f, -2.5f, 1e-30f, 7.0f};
  // The same probes serve every function, so some lie outside a domain: log of -0.75 is NaN, and
  // its bits must still not vary with the lane.
  const float xs[] = {0.5f,   -0.75f, 3.0f,  1e10f,  -1e30f,        0x1p28f,        3e38f,     1e-30f,
                      0.0f,   -0.0f,  80.0f, -90.0f, 0x1.921fb6p0f, 0x1.f9cbe2p+7f, 65535.99f, -0x1p16f,
                      511.99997f, -0x1p9f};
  for (const F32Function& f : functions()) {
    for (float x : xs) {
      const uint32_t alone = check::bits_of(eval(f, x));
      for (int lane = 0; lane < 8; ++lane) {
        for (int k = 0; k < 2; ++k) {
          alignas(32) float in[8], out[8];
          // k picks which half of the 16 neighbours the rotation starts from. In lane 3 with k = 1
          // the vector holds entries 11 to 15 and 0 to 2, and the probe then replaces entry 14.
          for (int j = 0; j < 8; ++j) in[j] = neighbours[(j + lane + 8 * k) % 16];
          in[lane] = x;
          simd::store(out, f.vector(simd::load(in)));
          EXPECT_EQ(check::bits_of(out[lane]), alone) << f.name << "(" << x << ") in lane " << lane;
        }
      }
    }
  }
}

// The entry of expm1 for arguments known to be >= +0 gives expm1's bits on
// such floats (every 211th bit pattern, and every float near 1 and near the
// overflow threshold) and on NaN.
TEST(MathF32Unary, Expm1OfNonnegativeHasExpm1Bits) {
  // Infinity and NaN are added by hand because the loop below stops short of 0x7f800000. Minus
  // zero is left out, as the entry is only specified from +0 upwards.
  std::vector<float> xs = {kNaN, kInf, 0.0f};
  for (uint32_t u = 0; u < 0x7f800000u; u += 211) xs.push_back(check::float_of(u));
  for (uint32_t u = 0x3f800000u - 50000; u < 0x3f800000u + 50000; ++u) xs.push_back(check::float_of(u));
  // These patterns run from 88 up to but not including 89 and contain the overflow threshold,
  // 0x42b17218.
  for (uint32_t u = 0x42b00000u; u < 0x42b20000u; ++u) xs.push_back(check::float_of(u));
  std::vector<float> general(xs.size()), nonnegative(xs.size());
  apply_f32([](simd::f32x8 x) { return simd::expm1(x); }, xs.data(), general.data(), xs.size());
  // Both calls use the same array and count, so each argument has the same position in both runs.
  apply_f32([](simd::f32x8 x) { return simd::expm1_nonnegative(x); }, xs.data(), nonnegative.data(), xs.size());
  // ASSERT stops at the first mismatch; with over ten million arguments, a systematic difference
  // would otherwise flood the log.
  for (size_t i = 0; i < xs.size(); ++i)
    ASSERT_EQ(check::bits_of(nonnegative[i]), check::bits_of(general[i])) << std::hexfloat << xs[i];
}

}  // namespace
}  // namespace tk::test
