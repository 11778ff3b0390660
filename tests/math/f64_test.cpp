// The double-precision logarithm, cosine and sine: special values, error in
// ULP against long double libm on a sample of arguments (float32 values
// widened, as the callers use them, and arbitrary doubles), agreement with
// libm after rounding to float32, and lane independence.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/math_lanes.h"
#include "common/ulp_error.h"

namespace tk::test {
namespace {

// Tests the double-precision vector functions on special values, on large samples and for
// independence between lanes. The sampling tests build a list of arguments with float_sample,
// add_window or a random generator and hand it to check_sample, which measures the worst error
// against long double and, on request, compares the results with libm's after both are rounded to
// float32. The generators have fixed seeds, so the samples do not change from run to run.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Two references serve different ends: exact measures the error in ULP, while libm is used only
// for the agreement after rounding to float32.
struct F64Function {
  const char* name;
  simd::f64x4 (*vector)(simd::f64x4);
  double (*libm)(double);
  long double (*exact)(long double);
  double bound;  // ULP
};

const F64Function kLog{"log", [](simd::f64x4 x) { return simd::log(x); },
                       [](double x) { return std::log(x); },
                       [](long double x) { return logl(x); }, simd::kLogF64UlpBound};
// The normal sampler's log: float32 arguments only.
const F64Function kLogOfFloat{"log_of_float", [](simd::f64x4 x) { return simd::log_of_float(x); },
                              [](double x) { return std::log(x); },
                              [](long double x) { return logl(x); }, simd::kLogF64UlpBound};
const F64Function kCos{"cos", [](simd::f64x4 x) { return simd::cos(x); },
                       [](double x) { return std::cos(x); },
                       [](long double x) { return cosl(x); }, simd::kCosF64UlpBound};
const F64Function kSin{"sin", [](simd::f64x4 x) { return simd::sin(x); },
                       [](double x) { return std::sin(x); },
                       [](long double x) { return sinl(x); }, simd::kSinF64UlpBound};

// Evaluates one argument as an array of length 1.
double eval(const F64Function& f, double x) {
  double r;
  apply_f64(f.vector, &x, &r, 1);
  return r;
}

TEST(MathF64, SpecialValues) {
  // The reference lets one array mix rows for different functions; the records are constants at
  // namespace scope and outlive it.
  struct Row {
    const F64Function& f;
    double x;
    double want;  // NaN: any NaN
  };
  // The extremes follow the argument type. kLog is tried at 2^-1074, the smallest double, where
  // the result is -1074 * ln 2, about -744.4; kLogOfFloat stops at 2^-149, the smallest float,
  // with about -103.3. The smallest negative values must already give NaN, although -0 gives -inf.
  // The sine must return -0 and tiny arguments unchanged.
  const Row rows[] = {
      {kLog, 0.0, -kInf},
      {kLog, -0.0, -kInf},
      {kLog, -1.0, kNaN},
      {kLog, -0x1p-1074, kNaN},
      {kLog, -kInf, kNaN},
      {kLog, kInf, kInf},
      {kLog, kNaN, kNaN},
      {kLog, 1.0, 0.0},
      {kLog, 2.0, 0x1.62e42fefa39efp-1},
      {kLog, 0x1p-1074, -0x1.74385446d71c3p+9},
      {kLog, 0x1.fffffffffffffp1023, 0x1.62e42fefa39efp+9},
      {kLogOfFloat, 0.0, -kInf},
      {kLogOfFloat, -0.0, -kInf},
      {kLogOfFloat, -1.0, kNaN},
      {kLogOfFloat, -0x1p-149, kNaN},
      {kLogOfFloat, -kInf, kNaN},
      {kLogOfFloat, kInf, kInf},
      {kLogOfFloat, kNaN, kNaN},
      {kLogOfFloat, 1.0, 0.0},
      {kLogOfFloat, 2.0, 0x1.62e42fefa39efp-1},
      {kLogOfFloat, 0x1p-149, -0x1.9d1d9fccf4770p+6},
      {kLogOfFloat, 0x1.fffffep127, 0x1.62e42feba39efp+6},
      {kCos, 0.0, 1.0},
      {kCos, -0.0, 1.0},
      {kCos, kInf, kNaN},
      {kCos, -kInf, kNaN},
      {kCos, kNaN, kNaN},
      {kSin, 0.0, 0.0},
      {kSin, -0.0, -0.0},
      {kSin, 0x1p-1074, 0x1p-1074},
      {kSin, -0x1p-1000, -0x1p-1000},
      {kSin, kInf, kNaN},
      {kSin, -kInf, kNaN},
      {kSin, kNaN, kNaN},
  };
  for (const Row& r : rows) {
    const double got = eval(r.f, r.x);
    if (std::isnan(r.want)) {
      EXPECT_TRUE(std::isnan(got)) << r.f.name << "(" << r.x << ") = " << got;
    } else {
      // The comparison by bits makes sin(-0) = +0 a failure.
      EXPECT_EQ(bits_of_double(got), bits_of_double(r.want))
          << r.f.name << "(" << std::hexfloat << r.x << ") = " << got << ", want " << r.want;
    }
  }
}

// Every 4099th float32 bit pattern in [first, last), plus the given windows.
std::vector<double> float_sample(uint32_t first, uint32_t last) {
  std::vector<double> xs;
  for (uint64_t u = first; u < last; u += 4099) xs.push_back(check::float_of(uint32_t(u)));
  return xs;
}

void add_window(std::vector<double>& xs, uint32_t first, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) xs.push_back(check::float_of(first + i));
}

// Evaluates the whole sample in one call, then scans it once for both checks. With float_agreement
// false libm is not called, the count stays zero and only the error bound is tested.
void check_sample(const F64Function& f, const std::vector<double>& xs, bool float_agreement) {
  std::vector<double> got(xs.size());
  apply_f64(f.vector, xs.data(), got.data(), xs.size());
  double worst = 0;
  size_t worst_at = 0, disagreements = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    const double e = ulp_error(got[i], f.exact(xs[i]));
    if (e > worst) {
      worst = e;
      worst_at = i;
    }
    if (float_agreement) {
      const float ours = static_cast<float>(got[i]), theirs = static_cast<float>(f.libm(xs[i]));
      // The float comparison accepts zeros of either sign as equal, but two NaNs compare unequal
      // and need their own clause.
      if (!(ours == theirs || (std::isnan(ours) && std::isnan(theirs)))) {
        // Only the first nine disagreements are printed; the count goes on, so the final assertion
        // reports the full number.
        if (++disagreements < 10)
          ADD_FAILURE() << f.name << "(" << std::hexfloat << xs[i] << ") rounds to " << ours
                        << ", libm's to " << theirs;
      }
    }
  }
  EXPECT_LE(worst, f.bound) << f.name << " worst at " << std::hexfloat << xs[worst_at];
  EXPECT_EQ(disagreements, 0u) << f.name;
}

TEST(MathF64, LogOfFloatsInUnitInterval) {
  // Starting at pattern 1 leaves out zero, and the end leaves out 1 itself, so the arguments lie
  // strictly between 0 and 1. Just below 1 the logarithm approaches zero, where a small absolute
  // error is many ULP; hence the long window there.
  std::vector<double> xs = float_sample(1, 0x3f800000);
  add_window(xs, 0x3f800000 - 40000, 40000);  // just below 1
  add_window(xs, 1, 2000);                     // subnormal floats
  add_window(xs, 0x3f3504f3 - 3000, 6000);     // around sqrt(1/2)
  check_sample(kLog, xs, true);
  check_sample(kLogOfFloat, xs, true);
}

TEST(MathF64, LogOfFloatsAboveOne) {
  // From 1 up to the largest finite float. Only the error bound is checked here, not agreement
  // with libm.
  std::vector<double> xs = float_sample(0x3f800000, 0x7f800000);
  add_window(xs, 0x3f800000, 40000);  // just above 1
  check_sample(kLogOfFloat, xs, false);
}

TEST(MathF64, LogOfDoubles) {
  std::mt19937_64 rng(7);
  std::vector<double> xs;
  for (int i = 0; i < 200000; ++i) {
    // Clearing the sign bit keeps the arguments non-negative, as the logarithm of a negative
    // number is NaN. Random bits spread the sample over the exponents instead of crowding it near
    // the largest values.
    const uint64_t u = rng() & 0x7fffffffffffffffull;
    const double x = std::bit_cast<double>(u);
    // Patterns with all exponent bits set are infinities and NaNs, about one in 2048, and are
    // dropped.
    if (std::isfinite(x)) xs.push_back(x);
  }
  // Each of these sums is exact, since a double near 1 resolves steps finer than 2^-40. They lie
  // within 2^-29 of 1, where the logarithm is close to i * 2^-40.
  for (int i = -2000; i < 2000; ++i) xs.push_back(1.0 + i * 0x1p-40);
  check_sample(kLog, xs, false);
}

TEST(MathF64, CosSinOfFloats) {
  std::vector<double> xs = float_sample(0, 0x7f800000);
  for (uint32_t u = 0x80000000u; u < 0xff800000u; u += 40009) xs.push_back(check::float_of(u));
  add_window(xs, 0x3fc90fdb - 2000, 4000);  // around pi/2
  add_window(xs, 0x40490fdb - 2000, 4000);  // around pi
  add_window(xs, 0x4b000000, 4000);         // 2^23 and on
  add_window(xs, 0x4d800000 - 2000, 4000);  // either side of 2^28
  add_window(xs, 0x7f7fffff - 4000, 4000);  // the largest floats
  check_sample(kCos, xs, true);
  check_sample(kSin, xs, true);
}

TEST(MathF64, CosSinOfDoubles) {
  std::mt19937_64 rng(11);
  std::vector<double> xs;
  for (int i = 0; i < 100000; ++i) {
    const double x = std::bit_cast<double>(rng());
    if (std::isfinite(x)) xs.push_back(x);
  }
  // Random bit patterns are mostly huge or tiny, so this adds moderate arguments. The shift leaves
  // a 53-bit integer, which a double holds exactly, and the scaling puts it in [0, 2^k) for k from
  // 0 to 39: below 1 for k = 0, below 2^39 for k = 39.
  for (int i = 0; i < 20000; ++i) xs.push_back(std::ldexp(double(rng() >> 11), -53 + int(rng() % 40)));
  // The doubles nearest pi/2 and pi, where the cosine and the sine respectively almost vanish and
  // the argument reduction must keep many extra bits.
  xs.push_back(0x1.921fb54442d18p+0);
  xs.push_back(0x1.921fb54442d18p+1);
  xs.push_back(0x1p28);
  // The double just below 2^28, paired with 2^28 itself on the line before.
  xs.push_back(0x1.fffffffffffffp27);
  xs.push_back(0x1.fffffffffffffp1023);
  check_sample(kCos, xs, false);
  check_sample(kSin, xs, false);
}

// sin_cos gives the bits of sin and of cos, special values included.
TEST(MathF64, SinCosHasTheBitsOfSinAndCos) {
  std::vector<double> xs = float_sample(0, 0x7f800000);
  for (uint32_t u = 0x80000000u; u < 0xff800000u; u += 40009) xs.push_back(check::float_of(u));
  for (double x : {0.0, -0.0, kInf, -kInf, kNaN, 0x1p28, 0x1.fffffffffffffp1023, 0x1p-1074, 1e300})
    xs.push_back(x);
  for (size_t i = 0; i + 4 <= xs.size(); i += 4) {
    const simd::f64x4 x = simd::load(&xs[i]);
    simd::f64x4 s, c;
    simd::sin_cos(x, s, c);
    alignas(32) double got_sin[4], got_cos[4], want_sin[4], want_cos[4];
    simd::store(got_sin, s);
    simd::store(got_cos, c);
    simd::store(want_sin, simd::sin(x));
    simd::store(want_cos, simd::cos(x));
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(bits_of_double(got_sin[j]), bits_of_double(want_sin[j])) << "sin(" << xs[i + j] << ")";
      EXPECT_EQ(bits_of_double(got_cos[j]), bits_of_double(want_cos[j])) << "cos(" << xs[i + j] << ")";
    }
  }
}

// A lane's result does not depend on its lane or on its neighbours (some
// of which take the huge-argument reduction or are special).
TEST(MathF64, LanesAreIndependent) {
  const double neighbours[] = {0.0, -0.0, 1e300, -3e200, kNaN, kInf, 0x1p-1074, 12345.678};
  std::vector<double> xs = {0.5, -0.75, 3.0, 1e10, -1e30, 0x1p28, 7e307, 1e-300, 0.0, -0.0};
  // The logarithm for floats is absent because values such as 1e300 are no float32 arguments; it
  // has its own test below.
  for (const F64Function* f : {&kLog, &kCos, &kSin}) {
    for (double x : xs) {
      const double alone = eval(*f, x);
      for (int lane = 0; lane < 4; ++lane) {
        for (int k = 0; k < 2; ++k) {
          alignas(32) double in[4], out[4];
          // With four lanes, k = 0 and k = 1 together go through the eight neighbours. For lane 1
          // and k = 0 the lanes get entries 1 to 4, and x then replaces entry 2.
          for (int j = 0; j < 4; ++j) in[j] = neighbours[(j + lane + 4 * k) % 8];
          in[lane] = x;
          simd::store(out, f->vector(simd::load(in)));
          EXPECT_EQ(bits_of_double(out[lane]), bits_of_double(alone)) << f->name << "(" << x << ")";
        }
      }
    }
  }
}

// The same for the float log, whose vectors take a slower path when any lane
// is zero, negative, subnormal, infinite or NaN.
TEST(MathF64, FloatLogLanesAreIndependent) {
  // Only 0.25 is a positive normal number here. The three neighbours in a vector are distinct
  // entries, so at least two of them call for the slower path, even when x alone would not.
  const double neighbours[] = {0.0, -0.0, 0x1p-149, -2.0, kNaN, kInf, 0x1.8p-130, 0.25};
  // Among these are the last float below 1, the smallest normal float 2^-126 and the subnormal
  // 2^-140, so x itself falls on both sides of the choice of path.
  const double xs[] = {0.5, 0x1.6a09e6p-1, 0x1.fffffep-1, 3.0, 0x1p-126, 0x1p-140, 0.0, -1.0};
  for (double x : xs) {
    const double alone = eval(kLogOfFloat, x);
    for (int lane = 0; lane < 4; ++lane) {
      for (int k = 0; k < 2; ++k) {
        alignas(32) double in[4], out[4];
        for (int j = 0; j < 4; ++j) in[j] = neighbours[(j + lane + 4 * k) % 8];
        in[lane] = x;
        simd::store(out, kLogOfFloat.vector(simd::load(in)));
        EXPECT_EQ(bits_of_double(out[lane]), bits_of_double(alone)) << "log_of_float(" << x << ")";
      }
    }
  }
}

// log_of_float rounded to float32 through the float-lane path: the bits of
// log_of_float's double rounded to float32, alone and beside neighbours
// that send the vector to log_of_float (0, NaN, 1 and above, subnormals,
// negatives), on a sample of (0, 1), its ends, the float pair's worst case
// (0x1.ea6f74p-1), r where the pair alone rounds the other way, and the five
// r whose logs lie within one double ULP of a float32 rounding boundary.
TEST(MathF64, RoundedFloatLogIsTheDoubleLogRounded) {
  const auto narrowed = [](float r) {
    simd::f64x4 lower, upper;
    simd::log_of_float(simd::splat(r), lower, upper);
    return check::bits_of(simd::first_lane(simd::join(simd::narrow_to_f32(lower), simd::narrow_to_f32(upper))));
  };
  std::vector<float> xs = {0x1p-126f,     0x1.000002p-126f, 0x1.fffffep-1f, 0.5f,        0x1.6a09e6p-1f,
                           0x1.ea6f74p-1f, 0x1.fffffcp-2f,   1.0f,           1.5f,        0x1p-149f,
                           0.0f,           -0.25f,           std::numeric_limits<float>::infinity(),
                           0x1.917748p-100f, 0x1.22d57p-65f, 0x1.b97c7p-14f, 0x1.f0ddep-8f, 0x1.827a74p-7f,
                           // The float pair alone rounds these the other way.
                           0x1.04344ap-126f, 0x1.d408ap-104f, 0x1.06e0bap-84f, 0x1.9cfc4cp-64f, 0x1.ec209ap-43f,
                           0x1.00b074p-22f, 0x1.f06f6ap-7f, 0x1.75efdep-1f, 0x1.fa8f3cp-1f};
  std::mt19937 gen(18);
  std::uniform_int_distribution<uint32_t> unit_bits(0x00800000u, 0x3f7fffffu);
  for (int i = 0; i < 1 << 16; ++i) xs.push_back(check::float_of(unit_bits(gen)));
  const float neighbours[] = {0.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 0x1p-140f, -3.0f, 2.5f, 0.75f};
  for (float x : xs) {
    const uint32_t want = narrowed(x);
    EXPECT_EQ(check::bits_of(simd::first_lane(simd::log_of_float_rounded(simd::splat(x)))), want) << x;
    const int lane = static_cast<int>(check::bits_of(x) % 8);
    alignas(32) float in[8], out[8];
    for (int j = 0; j < 8; ++j) in[j] = j == lane ? x : neighbours[(j + lane) % 7];
    simd::store(out, simd::log_of_float_rounded(simd::load(in)));
    EXPECT_EQ(check::bits_of(out[lane]), want) << x << " beside others";
  }
}

}  // namespace
}  // namespace tk::test
