// The single-precision two-argument functions pow and atan2: every special
// case of their definitions (a table), error in ULP against long double libm
// on a grid of pairs, and lane independence.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/math_lanes.h"
#include "common/ulp_error.h"

namespace tk::test {
namespace {

// Each function under test is described by one F32Binary record holding the vector code, a long
// double reference, an error bound and a table of exact answers. The tests take the records from
// functions(), so the same three checks run on pow and on atan2. Single pairs go through eval(),
// while the sampled test sends whole arrays built by grid() to apply_f32. The lane test calls the
// vector function directly on hand-filled vectors and uses eval() only for the reference bits.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Case {
  // Arguments in call order: base and exponent for pow, ordinate and abscissa for atan2.
  float a, b;
  float want;  // NaN: any NaN
};

// The lambdas stored here capture nothing, so they convert to plain function pointers. Both take
// their arguments in the same order, which lets a test pass one pair to either.
struct F32Binary {
  const char* name;
  simd::f32x8 (*vector)(simd::f32x8, simd::f32x8);
  long double (*exact)(long double, long double);
  double bound;  // ULP
  std::vector<Case> cases;
};

// With a negative or minus-zero base, the sign of the result depends on whether the exponent is an
// odd integer. 16777215 is 2^24 - 1, the largest odd float, so -0 to the power -16777215 is -inf,
// whereas 0x1p24 and every finite float above it is even. At the bottom of the range, 2^-149 is
// the smallest subnormal, and 2^-150 lies halfway between it and zero and rounds to the even
// neighbour, zero.
const F32Binary kPow{
    "pow",
    [](simd::f32x8 x, simd::f32x8 y) { return simd::pow(x, y); },
    [](long double x, long double y) { return powl(x, y); },
    simd::kPowUlpBound,
    {
        // y = +-0: 1, even for a NaN x.
        {kNaN, 0.0f, 1.0f}, {kNaN, -0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}, {-kInf, -0.0f, 1.0f},
        {-3.0f, 0.0f, 1.0f},
        // x = +1: 1, even for a NaN y.
        {1.0f, kNaN, 1.0f}, {1.0f, kInf, 1.0f}, {1.0f, -kInf, 1.0f}, {1.0f, -7.5f, 1.0f},
        // NaN.
        {kNaN, 1.0f, kNaN}, {2.0f, kNaN, kNaN}, {-1.0f, kNaN, kNaN}, {kNaN, kNaN, kNaN},
        {kNaN, 3.0f, kNaN}, {kNaN, 2.0f, kNaN},
        // x = +-0.
        {0.0f, -1.0f, kInf}, {-0.0f, -1.0f, -kInf}, {-0.0f, -2.0f, kInf}, {-0.0f, -0.5f, kInf},
        {0.0f, -kInf, kInf}, {-0.0f, -kInf, kInf}, {0.0f, 3.0f, 0.0f}, {-0.0f, 3.0f, -0.0f},
        {-0.0f, 2.0f, 0.0f}, {-0.0f, 0.5f, 0.0f}, {0.0f, kInf, 0.0f}, {-0.0f, kInf, 0.0f},
        {-0.0f, 0x1p24f, 0.0f}, {-0.0f, -16777215.0f, -kInf},
        // x = +-inf.
        {kInf, -1.0f, 0.0f}, {-kInf, -3.0f, -0.0f}, {-kInf, -2.0f, 0.0f}, {-kInf, -0.5f, 0.0f},
        {kInf, 0.5f, kInf}, {-kInf, 3.0f, -kInf}, {-kInf, 2.0f, kInf}, {-kInf, 0.5f, kInf},
        {-kInf, 1.0f, -kInf}, {kInf, kInf, kInf}, {kInf, -kInf, 0.0f}, {-kInf, kInf, kInf},
        {-kInf, -kInf, 0.0f},
        // y = +-inf.
        {-1.0f, kInf, 1.0f}, {-1.0f, -kInf, 1.0f}, {0.5f, kInf, 0.0f}, {-0.5f, kInf, 0.0f},
        {0.5f, -kInf, kInf}, {2.0f, -kInf, 0.0f}, {-2.0f, -kInf, 0.0f}, {2.0f, kInf, kInf},
        {-2.0f, kInf, kInf}, {0x1.fffffep-1f, kInf, 0.0f}, {0x1.000002p0f, -kInf, 0.0f},
        // Negative x.
        {-8.0f, 1.0f / 3.0f, kNaN}, {-2.0f, 0.5f, kNaN}, {-1.0f, 16777215.0f, -1.0f},
        {-1.0f, 0x1p24f, 1.0f}, {-2.0f, 0x1p24f, kInf}, {-2.0f, 3.0f, -8.0f},
        {-2.0f, -3.0f, -0.125f}, {-2.0f, 2.0f, 4.0f}, {-2.0f, -1.0f, -0.5f}, {-0.5f, 5.0f, -0.03125f},
        {-3.0f, 1e30f, kInf}, {-0.5f, 1e30f, 0.0f}, {-0.5f, -0x1p25f, kInf},
        // Ordinary values, overflow and underflow.
        {2.0f, 10.0f, 1024.0f}, {4.0f, 0.5f, 2.0f}, {2.0f, -1.0f, 0.5f}, {10.0f, 2.0f, 100.0f},
        {3.0f, 3.0f, 27.0f}, {2.0f, 128.0f, kInf}, {2.0f, -149.0f, 0x1p-149f},
        {2.0f, -150.0f, 0.0f}, {2.0f, 127.0f, 0x1p127f}, {0x1p-149f, 1.0f, 0x1p-149f},
        {0x1p-148f, 0.5f, 0x1p-74f}, {0x1p-149f, 0.5f, 0x1.6a09e6p-75f}, {16777216.0f, 2.0f, 0x1p48f}, {1e20f, 3.0f, kInf},
        {1e-20f, 3.0f, 0.0f}, {-1e20f, 3.0f, -kInf}, {-1e-20f, 3.0f, -0.0f},
        {0x1.000002p0f, 0x1p30f, kInf}, {0x1.fffffep-1f, 0x1p40f, 0.0f}, {0x1.fffffep-1f, 0x1p30f, 0x1.969d14p-93f},
    }};

// Each literal is the float nearest to the true multiple of pi. The table is compared bit for bit,
// so a neighbouring float would fail.
constexpr float kPi = 0x1.921fb6p1f, kHalfPi = 0x1.921fb6p0f, kQuarterPi = 0x1.921fb6p-1f,
                kThreeQuarterPi = 0x1.2d97c8p1f;

// atan2(a, b): a is the ordinate y, b the abscissa x.
const F32Binary kAtan2{
    "atan2",
    [](simd::f32x8 y, simd::f32x8 x) { return simd::atan2(y, x); },
    [](long double y, long double x) { return atan2l(y, x); },
    simd::kAtan2UlpBound,
    {
        {kNaN, 0.0f, kNaN}, {0.0f, kNaN, kNaN}, {kNaN, kNaN, kNaN}, {kInf, kNaN, kNaN},
        {kNaN, -kInf, kNaN}, {1.0f, kNaN, kNaN},
        // y = +-0.
        {0.0f, 0.0f, 0.0f}, {-0.0f, 0.0f, -0.0f}, {0.0f, -0.0f, kPi}, {-0.0f, -0.0f, -kPi},
        {0.0f, 5.0f, 0.0f}, {-0.0f, 5.0f, -0.0f}, {0.0f, -5.0f, kPi}, {-0.0f, -5.0f, -kPi},
        {0.0f, kInf, 0.0f}, {-0.0f, -kInf, -kPi}, {0.0f, 0x1p-149f, 0.0f}, {-0.0f, -0x1p-149f, -kPi},
        // y = +-inf.
        {kInf, kInf, kQuarterPi}, {-kInf, kInf, -kQuarterPi}, {kInf, -kInf, kThreeQuarterPi},
        {-kInf, -kInf, -kThreeQuarterPi}, {kInf, 7.0f, kHalfPi}, {-kInf, 7.0f, -kHalfPi},
        {kInf, -7.0f, kHalfPi}, {-kInf, 0.0f, -kHalfPi}, {kInf, -0.0f, kHalfPi},
        // x = +-0.
        {5.0f, 0.0f, kHalfPi}, {5.0f, -0.0f, kHalfPi}, {-5.0f, 0.0f, -kHalfPi},
        {-5.0f, -0.0f, -kHalfPi}, {0x1p-149f, 0.0f, kHalfPi},
        // x = +-inf.
        {3.0f, kInf, 0.0f}, {-3.0f, kInf, -0.0f}, {3.0f, -kInf, kPi}, {-3.0f, -kInf, -kPi},
        {3e38f, kInf, 0.0f},
        // Ordinary values.
        {1.0f, 1.0f, kQuarterPi}, {1.0f, -1.0f, kThreeQuarterPi}, {-1.0f, -1.0f, -kThreeQuarterPi},
        {-1.0f, 1.0f, -kQuarterPi}, {2.0f, -1.0f, 0x1.0468a8p1f}, {1e-30f, 1.0f, 0x1.4484c0p-100f},
        {1.0f, 1e30f, 0x1.4484c0p-100f}, {3e38f, 1e-45f, kHalfPi}, {0x1p-149f, 0x1p-149f, kQuarterPi},
        {3e38f, 3e38f, kQuarterPi}, {-3e38f, -3e38f, -kThreeQuarterPi}, {0x1p-149f, 1.0f, 0x1p-149f},
        {0x1p-149f, 4.0f, 0.0f}, {-0x1p-149f, -1.0f, -kPi},
    }};

// Sends one pair through the array helper with a count of 1. The lane test takes the bits it
// returns as its reference.
float eval(const F32Binary& f, float a, float b) {
  float r;
  apply_f32(f.vector, &a, &b, &r, 1);
  return r;
}

// Holds pointers, so the records and their case tables are not copied. A record added here is
// picked up by all three tests, but grid() treats any name other than "pow" like atan2.
const std::vector<const F32Binary*>& functions() {
  static const std::vector<const F32Binary*> table = {&kPow, &kAtan2};
  return table;
}

TEST(MathF32Binary, SpecialCases) {
  for (const F32Binary* f : functions()) {
    for (const Case& c : f->cases) {
      const float got = eval(*f, c.a, c.b), want = c.want;
      // NaN compares unequal to itself and its sign and payload are left open here, so only
      // NaN-ness is checked.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << f->name << "(" << c.a << ", " << c.b << ") = " << got;
      } else {
        // Comparing bits tells the two zeros apart, which a float comparison would not: atan2(-0,
        // 5) has to be -0, not +0.
        EXPECT_EQ(check::bits_of(got), check::bits_of(want))
            << f->name << "(" << std::hexfloat << c.a << ", " << c.b << ") = " << got << ", want "
            << want;
      }
    }
  }
}

// Pairs from a grid over all bit patterns and a dense grid where results are
// ordinary numbers.
std::vector<std::pair<float, float>> grid(const F32Binary& f) {
  std::vector<std::pair<float, float>> pairs;
  // The counters are 64 bits wide because a uint32_t could never exceed 0xffffffff and the loop
  // would not end. The steps give 2048 values of a times 128 of b, 262144 pairs, and their odd low
  // parts vary the low mantissa bits too. Infinities, NaNs and subnormals fall within the range.
  for (uint64_t a = 0; a <= 0xffffffffu; a += 0x200011)
    for (uint64_t b = 0; b <= 0xffffffffu; b += 0x2000023)
      pairs.push_back({check::float_of(uint32_t(a)), check::float_of(uint32_t(b))});
  // The name is a C string, so it is compared as text through string_view rather than by pointer.
  if (std::string_view(f.name) == "pow") {
    for (uint32_t a = 0x3c000000; a < 0x43000000; a += 0x10001)  // 2^-7 .. 128
      for (float b = -40.0f; b <= 40.0f; b += 0.8173f) pairs.push_back({check::float_of(a), b});
    // Close to 1 the base's logarithm is tiny, and an exponent of up to 1e7 in magnitude
    // multiplies any error in it, which makes this the hard region for pow.
    for (uint32_t a = 0x3f7f0000; a < 0x3f810000; a += 0x101)  // around 1
      for (float b = -1e7f; b <= 1e7f; b += 65537.5f) pairs.push_back({check::float_of(a), b});
    // Negative bases, from -0 up to but not including -inf in magnitude. The integer exponents
    // exercise even and odd signs, while 0.5 gives NaN for each base except -0, where the result
    // is +0.
    for (uint32_t a = 0; a < 0x7f800000; a += 0x8009)
      for (float b : {2.0f, 3.0f, -1.0f, 0.5f, -2.0f}) pairs.push_back({-check::float_of(a), b});
  } else {
    // The two steps differ by 2, so the mantissas of a and b drift apart instead of repeating the
    // same ratios. Only the ordinate changes sign here; negative abscissas come from the coarse
    // grid above.
    for (uint32_t a = 0x3c000000; a < 0x43000000; a += 0x40001)
      for (uint32_t b = 0x3c000000; b < 0x43000000; b += 0x40003)
        for (float s : {1.0f, -1.0f}) pairs.push_back({s * check::float_of(a), check::float_of(b)});
  }
  return pairs;
}

TEST(MathF32Binary, SampledErrorWithinBound) {
  for (const F32Binary* f : functions()) {
    const auto pairs = grid(*f);
    std::vector<float> a(pairs.size()), b(pairs.size()), got(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) std::tie(a[i], b[i]) = pairs[i];
    // One call over the whole array, so pairs adjacent in the grid are evaluated together.
    apply_f32(f->vector, a.data(), b.data(), got.data(), pairs.size());
    double worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
      // Floats widen to long double exactly, so the reference sees the same arguments as the
      // vector code.
      const double e = ulp_error(got[i], f->exact(a[i], b[i]));
      if (e > worst) {
        worst = e;
        at = i;
      }
    }
    EXPECT_LE(worst, f->bound) << f->name << " worst at (" << std::hexfloat << a[at] << ", "
                               << b[at] << ")";
  }
}

// A lane's result does not depend on its lane or on its neighbours, which
// here take the other evaluation paths (exact products, special cases), or
// are all ordinary pairs, so that the whole vector takes the shortest path,
// or ordinary but for negative bases (pow's path with only the base's sign
// left of the special cases).
TEST(MathF32Binary, LanesAreIndependent) {
  // The third member is a filler in these arrays, because the expected bits come from eval() and
  // not from the table.
  const Case mixed[] = {{2.0f, 3.0f, 0}, {kNaN, 0.0f, 0}, {-0.0f, -1.0f, 0}, {1.5f, 2.0f, 0},
                        {0.7f, kInf, 0}, {1e30f, -5.5f, 0}, {-3.0f, 0.25f, 0}, {5.0f, 1.0f, 0}};
  const Case ordinary[] = {{1.5f, 0.25f, 0}, {0.3f, -7.0f, 0}, {12.0f, 1.5f, 0}, {0.9f, 40.0f, 0},
                           {2e-3f, -0.1f, 0}, {3e5f, 0.01f, 0}, {1.0f, 9.0f, 0}, {7.0f, -2.5f, 0}};
  const Case signed_bases[] = {{-1.5f, 3.0f, 0},  {-0.3f, -7.0f, 0}, {-12.0f, 1.5f, 0}, {0.9f, 40.0f, 0},
                               {-2e-3f, -1.0f, 0}, {3e5f, 0.01f, 0}, {-1.0f, 9.0f, 0},  {-7.0f, -2.0f, 0}};
  // Some probes are special themselves, so they are also tried among ordinary neighbours: for pow,
  // (-0, -3) gives -inf and (-0.8, -2.5) gives NaN. Others are delicate but ordinary, such as 1 +
  // 2^-23 raised to 2^20, which is about exp(1/8).
  const Case xs[] = {{2.5f, 1.7f, 0},  {-2.0f, 3.0f, 0},  {0.3f, 2.0f, 0},   {-0.0f, -3.0f, 0},
                     {7.0f, -0.5f, 0}, {1e-3f, 11.0f, 0}, {kInf, -2.0f, 0},  {0.9f, 100.0f, 0},
                     {1.0f, 0.0f, 0},  {0x1.000002p0f, 0x1p20f, 0},          {3.0f, -0x1.2p6f, 0},
                     {-1.25f, 5.0f, 0}, {-0.8f, -2.5f, 0}, {-3.0f, 0.0f, 0}, {-1.1f, -11.0f, 0}};
  for (const F32Binary* f : functions()) {
    for (const Case* neighbours : {mixed, ordinary, signed_bases}) {
      for (const Case& x : xs) {
        // Taken as bits, so a NaN result must keep the same sign and payload in every lane, which
        // is stricter than the special-case test.
        const uint32_t alone = check::bits_of(eval(*f, x.a, x.b));
        for (int lane = 0; lane < 8; ++lane) {
          alignas(32) float a[8], b[8], out[8];
          for (int j = 0; j < 8; ++j) {
            // The neighbours rotate with the lane, so they change position as well. The probe then
            // overwrites entry 2 * lane mod 8: in lane 3 it replaces neighbour 6, and the other
            // seven remain.
            a[j] = neighbours[(j + lane) % 8].a;
            b[j] = neighbours[(j + lane) % 8].b;
          }
          a[lane] = x.a;
          b[lane] = x.b;
          simd::store(out, f->vector(simd::load(a), simd::load(b)));
          EXPECT_EQ(check::bits_of(out[lane]), alone) << f->name << "(" << x.a << ", " << x.b << ")";
        }
      }
    }
  }
}

}  // namespace
}  // namespace tk::test
