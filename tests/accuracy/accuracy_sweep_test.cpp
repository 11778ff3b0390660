// Exhaustive accuracy sweeps of the vector math functions, on all cores
// (minutes, not seconds: labelled long and left out of the default test
// run; `ctest --preset long` runs them). Each sweep prints the worst error
// in ULP and the argument where it occurs, and asserts the function's
// stated bound:
//   float exp, expm1, log, cos: all 2^32 float32 arguments, against the
//     double libm function (its own error, below 2^-52 relative, does not
//     show at float precision);
//   double log: every float32 r in (0, 1); double cos and sin: every float32
//     argument; against long double libm, and the results rounded to float32
//     against double libm's rounded to float32 (every disagreement listed
//     with the exact value that decides it);
//   float pow and atan2: dense grids of pairs, against double libm.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/math_lanes.h"
#include "common/ulp_error.h"

namespace tk::test {
namespace {

struct Worst {
  double ulp = 0;
  double x = 0, y = 0;  // where (y for two-argument functions)
  uint64_t above_half = 0;
  uint64_t disagreements = 0;
  std::vector<double> disagreeing;  // the first few

  void merge(const Worst& o) {
    if (o.ulp > ulp) {
      ulp = o.ulp;
      x = o.x;
      y = o.y;
    }
    above_half += o.above_half;
    disagreements += o.disagreements;
    for (double d : o.disagreeing)
      if (disagreeing.size() < 20) disagreeing.push_back(d);
  }
  void note(double e, double at_x, double at_y = 0) {
    if (e > 0.5) ++above_half;
    if (e > ulp) {
      ulp = e;
      x = at_x;
      y = at_y;
    }
  }
};

// Runs body(first, last, worst) over [0, n) in chunks on all cores.
Worst sweep(uint64_t n, const std::function<void(uint64_t, uint64_t, Worst&)>& body) {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  const uint64_t chunk = 1 << 20;
  std::atomic<uint64_t> next{0};
  std::vector<Worst> worst(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (;;) {
        const uint64_t first = next.fetch_add(chunk);
        if (first >= n) return;
        body(first, std::min(n, first + chunk), worst[t]);
      }
    });
  for (std::thread& th : pool) th.join();
  Worst all;
  for (const Worst& w : worst) all.merge(w);
  return all;
}

void report(const char* name, const char* domain, const Worst& w, bool two = false) {
  if (two)
    std::printf("%-8s %-44s worst %.4f ULP at (%a, %a); %llu above 0.5\n", name, domain, w.ulp,
                w.x, w.y, static_cast<unsigned long long>(w.above_half));
  else
    std::printf("%-8s %-44s worst %.4f ULP at %a; %llu above 0.5\n", name, domain, w.ulp, w.x,
                static_cast<unsigned long long>(w.above_half));
  std::fflush(stdout);
}

// ---- float, one argument ----------------------------------------------------

void sweep_f32(const char* name, simd::f32x8 (*f)(simd::f32x8), double (*reference)(double),
               double bound) {
  const Worst w = sweep(uint64_t{1} << 32, [&](uint64_t first, uint64_t last, Worst& worst) {
    std::vector<float> in(last - first), out(last - first);
    for (uint64_t i = first; i < last; ++i) in[i - first] = check::float_of(uint32_t(i));
    apply_f32(f, in.data(), out.data(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
      worst.note(ulp_error(out[i], (long double)reference(in[i])), in[i]);
  });
  report(name, "all float32", w);
  EXPECT_LE(w.ulp, bound) << name;
}

TEST(AccuracySweep, ExpF32) {
  sweep_f32("exp", [](simd::f32x8 x) { return simd::exp(x); }, [](double x) { return std::exp(x); },
            simd::kExpUlpBound);
}
TEST(AccuracySweep, Expm1F32) {
  sweep_f32("expm1", [](simd::f32x8 x) { return simd::expm1(x); },
            [](double x) { return std::expm1(x); }, simd::kExpm1UlpBound);
}
TEST(AccuracySweep, LogF32) {
  sweep_f32("log", [](simd::f32x8 x) { return simd::log(x); }, [](double x) { return std::log(x); },
            simd::kLogUlpBound);
}
TEST(AccuracySweep, CosF32) {
  sweep_f32("cos", [](simd::f32x8 x) { return simd::cos(x); }, [](double x) { return std::cos(x); },
            simd::kCosF32UlpBound);
}

// ---- double, float32 arguments widened -------------------------------------

void sweep_f64(const char* name, simd::f64x4 (*f)(simd::f64x4), double (*libm)(double),
               long double (*exact)(long double), uint32_t first_bits, uint64_t last_bits,
               const char* domain, double bound, bool must_agree = false) {
  const Worst w = sweep(last_bits - first_bits, [&](uint64_t first, uint64_t last, Worst& worst) {
    std::vector<double> in(last - first), out(last - first);
    for (uint64_t i = first; i < last; ++i) in[i - first] = check::float_of(uint32_t(first_bits + i));
    apply_f64(f, in.data(), out.data(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      const double theirs = libm(in[i]);
      worst.note(ulp_error(out[i], exact(in[i])), in[i]);
      const float a = static_cast<float>(out[i]), b = static_cast<float>(theirs);
      if (!(a == b || (std::isnan(a) && std::isnan(b)))) {
        ++worst.disagreements;
        if (worst.disagreeing.size() < 20) worst.disagreeing.push_back(in[i]);
      }
    }
  });
  report(name, domain, w);
  std::printf("%-8s %llu disagreements with libm after rounding to float32\n", name,
              static_cast<unsigned long long>(w.disagreements));
  for (double x : w.disagreeing) {
    double ours;
    apply_f64(f, &x, &ours, 1);
    std::printf("  %s(%a): ours %a -> %a, libm %a -> %a, long double %La\n", name, x, ours,
                double(float(ours)), libm(x), double(float(libm(x))), exact(x));
  }
  EXPECT_LE(w.ulp, bound) << name;
  if (must_agree) {
    EXPECT_EQ(w.disagreements, 0u) << name;
  }
}

TEST(AccuracySweep, LogF64OfUnitInterval) {
  sweep_f64("log64", [](simd::f64x4 x) { return simd::log(x); }, [](double x) { return std::log(x); },
            [](long double x) { return logl(x); }, 1, 0x3f800000, "float32 r in (0, 1), widened",
            simd::kLogF64UlpBound, true);
}
TEST(AccuracySweep, LogOfFloatOfUnitInterval) {
  sweep_f64("logf64", [](simd::f64x4 x) { return simd::log_of_float(x); },
            [](double x) { return std::log(x); }, [](long double x) { return logl(x); }, 1, 0x3f800000,
            "float32 r in (0, 1), widened", simd::kLogF64UlpBound, true);
}
// The normal sampler's log rounded to float32, settled in float lanes where
// that decides the rounding: every float32 pattern gives the bits of
// log_of_float's double rounded to float32, and so does every lane that the
// float lanes settle, whichever way its vector goes.
TEST(AccuracySweep, LogOfFloatRoundedOfAllFloats) {
  const Worst w = sweep(uint64_t{1} << 32, [&](uint64_t first, uint64_t last, Worst& worst) {
    for (uint64_t i = first; i < last; i += 8) {
      alignas(32) float in[8], got[8], want[8], settled_value[8], settled[8];
      for (int j = 0; j < 8; ++j) in[j] = check::float_of(uint32_t(i + j));
      const simd::f32x8 r = simd::load(in);
      simd::f64x4 lower, upper;
      simd::log_of_float(r, lower, upper);
      simd::store(want, simd::join(simd::narrow_to_f32(lower), simd::narrow_to_f32(upper)));
      simd::store(got, simd::log_of_float_rounded(r));
      const simd::detail::SettledLog in_float = simd::detail::log_rounded_in_float(r);
      simd::store(settled_value, in_float.value);
      simd::store(settled, in_float.settled);
      for (int j = 0; j < 8; ++j)
        if (check::bits_of(got[j]) != check::bits_of(want[j]) ||
            (check::bits_of(settled[j]) != 0 && check::bits_of(settled_value[j]) != check::bits_of(want[j]))) {
          ++worst.disagreements;
          if (worst.disagreeing.size() < 20) worst.disagreeing.push_back(in[j]);
        }
    }
  });
  std::printf("logf32r  all float32: %llu differ from log_of_float rounded to float32\n",
              static_cast<unsigned long long>(w.disagreements));
  for (double x : w.disagreeing) std::printf("  log_of_float_rounded(%a)\n", x);
  EXPECT_EQ(w.disagreements, 0u);
}
TEST(AccuracySweep, CosF64OfFloats) {
  sweep_f64("cos64", [](simd::f64x4 x) { return simd::cos(x); }, [](double x) { return std::cos(x); },
            [](long double x) { return cosl(x); }, 0, uint64_t{1} << 32, "all float32, widened",
            simd::kCosF64UlpBound, true);
}
TEST(AccuracySweep, SinF64OfFloats) {
  sweep_f64("sin64", [](simd::f64x4 x) { return simd::sin(x); }, [](double x) { return std::sin(x); },
            [](long double x) { return sinl(x); }, 0, uint64_t{1} << 32, "all float32, widened",
            simd::kSinF64UlpBound, true);
}

// ---- float, two arguments ---------------------------------------------------

// Pairs (xs[i], ys[j]) over the product of two value lists.
void sweep_pairs(const char* name, const char* domain, simd::f32x8 (*f)(simd::f32x8, simd::f32x8),
                 double (*reference)(double, double), const std::vector<float>& xs,
                 const std::vector<float>& ys, double bound) {
  const Worst w = sweep(xs.size(), [&](uint64_t first, uint64_t last, Worst& worst) {
    std::vector<float> a(ys.size()), out(ys.size());
    for (uint64_t i = first; i < last; ++i) {
      std::fill(a.begin(), a.end(), xs[i]);
      apply_f32(f, a.data(), ys.data(), out.data(), ys.size());
      for (size_t j = 0; j < ys.size(); ++j)
        worst.note(ulp_error(out[j], (long double)reference(xs[i], ys[j])), xs[i], ys[j]);
    }
  });
  report(name, domain, w, true);
  EXPECT_LE(w.ulp, bound) << name;
}

std::vector<float> patterns(uint64_t first, uint64_t last, uint64_t step) {
  std::vector<float> v;
  for (uint64_t u = first; u < last; u += step) v.push_back(check::float_of(uint32_t(u)));
  return v;
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

simd::f32x8 pow_vector(simd::f32x8 x, simd::f32x8 y) { return simd::pow(x, y); }
double pow_reference(double x, double y) { return std::pow(x, y); }

TEST(AccuracySweep, PowF32) {
  // Every 65537th bit pattern against every 1048579th; then bases in
  // [2^-8, 256] against exponents in [-40, 40]; bases next to 1 against large
  // exponents; negative bases against integral exponents.
  sweep_pairs("pow", "65536 x 4096 bit patterns", pow_vector, pow_reference,
              patterns(0, uint64_t{1} << 32, 65537), patterns(0, uint64_t{1} << 32, 1048579), simd::kPowUlpBound);
  std::vector<float> ys;
  for (int i = -20000; i <= 20000; ++i) ys.push_back(i * 0.002f);
  sweep_pairs("pow", "[2^-8, 256] x [-40, 40]: 12288 x 40001", pow_vector, pow_reference,
              patterns(0x3b800000, 0x43800000, 0x2aab), ys, simd::kPowUlpBound);
  std::vector<float> big;
  for (int i = -4000; i <= 4000; ++i) big.push_back(i * 2048.25f);
  sweep_pairs("pow", "[1 - 2^-9, 1 + 2^-8] x [-8.2e6, 8.2e6]", pow_vector, pow_reference,
              patterns(0x3f7f8000, 0x3f810000, 3), big, simd::kPowUlpBound);
  std::vector<float> integral;
  for (int i = -300; i <= 300; ++i) integral.push_back(float(i));
  sweep_pairs("pow", "negative bases x integers in [-300, 300]", pow_vector, pow_reference,
              patterns(0x80000000u, 0xff800000u, 4099), integral, simd::kPowUlpBound);
}

simd::f32x8 atan2_vector(simd::f32x8 y, simd::f32x8 x) { return simd::atan2(y, x); }
double atan2_reference(double y, double x) { return std::atan2(y, x); }

TEST(AccuracySweep, Atan2F32) {
  sweep_pairs("atan2", "32768 x 32768 bit patterns", atan2_vector, atan2_reference,
              patterns(0, uint64_t{1} << 32, 131071), patterns(0, uint64_t{1} << 32, 131063), simd::kAtan2UlpBound);
  const std::vector<float> positive = patterns(0x3b800000, 0x43800000, 0x2851);
  std::vector<float> negative = positive;
  for (float& v : negative) v = -v;
  sweep_pairs("atan2", "+-[2^-8, 256] x +-[2^-8, 256]: 26k x 26k", atan2_vector, atan2_reference,
              concat(positive, negative), concat(positive, negative), simd::kAtan2UlpBound);
}

}  // namespace
}  // namespace tk::test
