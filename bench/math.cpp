// The vector math functions on their own, single-threaded, over 4096
// arguments that stay in L1: nanoseconds per 8 lanes (a float vector, or two
// double vectors) and elements per second. Arguments are spread over each
// function's ordinary range, so that every evaluation path shows.
//
// With SLEEF installed, each function is timed in the same run against
// SLEEF's u10 (1-ULP) AVX2 function on the same arguments, the two passes
// alternating: sleef_ns_per_8_lanes and ratio_to_sleef, the median of SLEEF
// time / our time (above 1: ours is faster). The kernels' own comparisons
// (sleef_peer.h) then show where their time goes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "harness.h"
#include "kernels/simd/math.h"

#ifdef TK_BENCH_SLEEF
#include <sleef.h>
#endif

namespace tk::bench {
namespace {

// Each benchmark builds its arguments once with spread, outside the timed loop, then sweeps all
// kCount of them through one math function per iteration and stores the results. The sweep loops
// take the function as a template argument, so the call target is fixed at compile time and can be
// inlined. After the loop, report turns the iteration count into rates per lane, which keeps
// float, double and two-vector variants comparable. The BENCHMARK macros register everything
// during static initialization. kCount must stay a multiple of 16, the widest step, because no
// loop handles a tail.
constexpr int kCount = 4096;

std::vector<float> spread(float low, float high) {
  std::vector<float> v(kCount);
  for (int i = 0; i < kCount; ++i) {
    // The unsigned product wraps modulo 2^32, and the odd multiplier gives each i a different h.
    const uint32_t h = uint32_t(i) * 2654435761u;  // scrambled order
    // The top 24 bits of h convert to float exactly, giving a fraction in [0, 1). For -80 to 80, i
    // = 0 yields -80 and i = 1 yields about 0.618 * 160 - 80 = 18.9. Spacing is linear, so a range
    // such as 1e-6 to 1e6 has few small arguments.
    v[i] = low + (high - low) * float(h >> 8) * 0x1p-24f;
  }
  return v;
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

double seconds_of(const std::function<void()>& pass) {
  const auto start = std::chrono::steady_clock::now();
  pass();
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times `ours` (one pass over all kCount arguments) and, when given, `peer`
// on the same arguments, alternating which goes first.
void compare(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& peer) {
  std::vector<double> ours_times, peer_times;
  for (auto _ : state) {
    const bool peer_first = peer && ours_times.size() % 2 == 1;
    if (peer_first) peer_times.push_back(seconds_of(peer));
    ours_times.push_back(seconds_of(ours));
    state.SetIterationTime(ours_times.back());
    if (peer && !peer_first) peer_times.push_back(seconds_of(peer));
  }
  if (ours_times.empty()) return;
  const double vectors = kCount / 8.0;
  state.counters["ns_per_8_lanes"] = median(ours_times) / vectors * 1e9;
  state.counters["elements_per_s"] = kCount / median(ours_times);
  if (!peer) return;
  std::vector<double> ratios;
  for (size_t i = 0; i < ours_times.size(); ++i) ratios.push_back(peer_times[i] / ours_times[i]);
  state.counters["sleef_ns_per_8_lanes"] = median(peer_times) / vectors * 1e9;
  state.counters["ratio_to_sleef"] = median(ratios);
}

using F32Unary = simd::f32x8 (*)(simd::f32x8);
using F32Binary = simd::f32x8 (*)(simd::f32x8, simd::f32x8);
using F64Unary = simd::f64x4 (*)(simd::f64x4);

// `pass` over the arguments with `peer`, or nothing without a peer.
template <class F, class Pass>
std::function<void()> peer_pass(F peer, const Pass& pass) {
  if (peer == nullptr) return {};
  return [peer, &pass] { pass(peer); };
}

template <F32Unary f>
void unary(benchmark::State& state, float low, float high, F32Unary peer) {
  const std::vector<float> in = spread(low, high);
  std::vector<float> out(kCount);
  const auto pass = [&](F32Unary g) {
    for (int i = 0; i < kCount; i += 8) simd::store(&out[i], g(simd::load(&in[i])));
    benchmark::DoNotOptimize(out.data());
  };
  compare(state, [&] { pass(f); }, peer_pass(peer, pass));
}

template <F32Binary f>
void binary(benchmark::State& state, float low_a, float high_a, float low_b, float high_b, F32Binary peer) {
  const std::vector<float> a = spread(low_a, high_a), b = spread(low_b, high_b);
  std::vector<float> out(kCount);
  const auto pass = [&](F32Binary g) {
    for (int i = 0; i < kCount; i += 8) simd::store(&out[i], g(simd::load(&a[i]), simd::load(&b[i])));
    benchmark::DoNotOptimize(out.data());
  };
  compare(state, [&] { pass(f); }, peer_pass(peer, pass));
}

template <F64Unary f>
void unary_f64(benchmark::State& state, float low, float high, F64Unary peer) {
  const std::vector<float> spread_values = spread(low, high);
  const std::vector<double> in(spread_values.begin(), spread_values.end());
  std::vector<double> out(kCount);
  const auto pass = [&](F64Unary g) {
    for (int i = 0; i < kCount; i += 4) simd::store(&out[i], g(simd::load(&in[i])));
    benchmark::DoNotOptimize(out.data());
  };
  compare(state, [&] { pass(f); }, peer_pass(peer, pass));
}

simd::f32x8 exp_f32(simd::f32x8 x) { return simd::exp(x); }
simd::f32x8 expm1_f32(simd::f32x8 x) { return simd::expm1(x); }
simd::f32x8 log_f32(simd::f32x8 x) { return simd::log(x); }
simd::f32x8 cos_f32(simd::f32x8 x) { return simd::cos(x); }
simd::f32x8 pow_f32(simd::f32x8 x, simd::f32x8 y) { return simd::pow(x, y); }
simd::f32x8 cube_f32(simd::f32x8 x, simd::f32x8) { return simd::pow(x, simd::splat(3.0f)); }
constexpr float kE = 0x1.5bf0a8p1f;  // e rounded to float
constexpr float kHeldExponent = 2.5f;
simd::f32x8 pow_held_base_e(simd::f32x8, simd::f32x8 y) {
  static const simd::PowBase e = simd::pow_base(simd::splat(kE));
  return simd::pow(e, y);
}
simd::f32x8 pow_held_exponent(simd::f32x8 x, simd::f32x8) {
  static const simd::PowExponent e = simd::pow_exponent(simd::splat(kHeldExponent));
  return simd::pow(x, e);
}
simd::f32x8 atan2_f32(simd::f32x8 y, simd::f32x8 x) { return simd::atan2(y, x); }
simd::f64x4 log_f64(simd::f64x4 x) { return simd::log(x); }
simd::f32x8 log_rounded_f32(simd::f32x8 r) { return simd::log_of_float_rounded(r); }
simd::f64x4 cos_f64(simd::f64x4 x) { return simd::cos(x); }
simd::f64x4 sin_f64(simd::f64x4 x) { return simd::sin(x); }

// SLEEF's counterparts (null without SLEEF).
#ifdef TK_BENCH_SLEEF
simd::f32x8 sleef_exp_f32(simd::f32x8 x) { return Sleef_expf8_u10avx2(x); }
simd::f32x8 sleef_expm1_f32(simd::f32x8 x) { return Sleef_expm1f8_u10avx2(x); }
simd::f32x8 sleef_log_f32(simd::f32x8 x) { return Sleef_logf8_u10avx2(x); }
simd::f32x8 sleef_cos_f32(simd::f32x8 x) { return Sleef_cosf8_u10avx2(x); }
simd::f32x8 sleef_pow_f32(simd::f32x8 x, simd::f32x8 y) { return Sleef_powf8_u10avx2(x, y); }
simd::f32x8 sleef_cube_f32(simd::f32x8 x, simd::f32x8) { return Sleef_powf8_u10avx2(x, simd::splat(3.0f)); }
simd::f32x8 sleef_pow_base_e(simd::f32x8, simd::f32x8 y) { return Sleef_powf8_u10avx2(simd::splat(kE), y); }
simd::f32x8 sleef_pow_exponent(simd::f32x8 x, simd::f32x8) {
  return Sleef_powf8_u10avx2(x, simd::splat(kHeldExponent));
}
simd::f32x8 sleef_atan2_f32(simd::f32x8 y, simd::f32x8 x) { return Sleef_atan2f8_u10avx2(y, x); }
simd::f64x4 sleef_log_f64(simd::f64x4 x) { return Sleef_logd4_u10avx2(x); }
simd::f32x8 sleef_log_rounded_f32(simd::f32x8 r) {
  return simd::join(simd::narrow_to_f32(Sleef_logd4_u10avx2(simd::widen_lower(r))),
                    simd::narrow_to_f32(Sleef_logd4_u10avx2(simd::widen_upper(r))));
}
simd::f64x4 sleef_cos_f64(simd::f64x4 x) { return Sleef_cosd4_u10avx2(x); }
simd::f64x4 sleef_sin_f64(simd::f64x4 x) { return Sleef_sind4_u10avx2(x); }
const F32Unary kSleefExp = &sleef_exp_f32, kSleefExpm1 = &sleef_expm1_f32, kSleefLog = &sleef_log_f32,
               kSleefCos = &sleef_cos_f32, kSleefLogRounded = &sleef_log_rounded_f32;
const F32Binary kSleefPow = &sleef_pow_f32, kSleefCube = &sleef_cube_f32, kSleefAtan2 = &sleef_atan2_f32,
                kSleefPowBaseE = &sleef_pow_base_e, kSleefPowExponent = &sleef_pow_exponent;
const F64Unary kSleefLogF64 = &sleef_log_f64, kSleefCosF64 = &sleef_cos_f64, kSleefSinF64 = &sleef_sin_f64;
#else
const F32Unary kSleefExp = nullptr, kSleefExpm1 = nullptr, kSleefLog = nullptr, kSleefCos = nullptr,
               kSleefLogRounded = nullptr;
const F32Binary kSleefPow = nullptr, kSleefCube = nullptr, kSleefAtan2 = nullptr, kSleefPowBaseE = nullptr,
                kSleefPowExponent = nullptr;
const F64Unary kSleefLogF64 = nullptr, kSleefCosF64 = nullptr, kSleefSinF64 = nullptr;
#endif

// The benchmarks, each a function of its own.
void math_exp_f32(benchmark::State& state) { unary<exp_f32>(state, -80.0f, 80.0f, kSleefExp); }
void math_expm1_f32_small(benchmark::State& state) { unary<expm1_f32>(state, -0.4f, 0.7f, kSleefExpm1); }
void math_expm1_f32_large(benchmark::State& state) { unary<expm1_f32>(state, 1.0f, 17.0f, kSleefExpm1); }
void math_expm1_f32_mixed(benchmark::State& state) { unary<expm1_f32>(state, -10.0f, 10.0f, kSleefExpm1); }
void math_log_f32(benchmark::State& state) { unary<log_f32>(state, 1e-6f, 1e6f, kSleefLog); }
void math_cos_f32(benchmark::State& state) { unary<cos_f32>(state, -100.0f, 100.0f, kSleefCos); }

// Two vectors per call, their chains interleaved (as the windows use it);
// SLEEF's cosine takes them one at a time.
void math_cos_f32_two(benchmark::State& state) {
  const std::vector<float> in = spread(-100.0f, 100.0f);
  std::vector<float> out(kCount);
  const auto ours = [&] {
    for (int i = 0; i < kCount; i += 16) {
      simd::f32x8 c0, c1;
      simd::cos(simd::load(&in[i]), simd::load(&in[i + 8]), c0, c1);
      simd::store(&out[i], c0);
      simd::store(&out[i + 8], c1);
    }
    benchmark::DoNotOptimize(out.data());
  };
  const auto pass = [&](F32Unary g) {
    for (int i = 0; i < kCount; i += 8) simd::store(&out[i], g(simd::load(&in[i])));
    benchmark::DoNotOptimize(out.data());
  };
  compare(state, ours, peer_pass(kSleefCos, pass));
}

void math_pow_f32(benchmark::State& state) { binary<pow_f32>(state, 0.01f, 100.0f, -10.0f, 10.0f, kSleefPow); }
// Bases of both signs: a negative base takes the sign of an odd integer
// exponent and gives NaN for a non-integer one.
void math_pow_f32_signed_base(benchmark::State& state) {
  binary<pow_f32>(state, -10.0f, 10.0f, -10.0f, 10.0f, kSleefPow);
}
void math_pow_f32_cube(benchmark::State& state) { binary<cube_f32>(state, -10.0f, 10.0f, 0.0f, 0.0f, kSleefCube); }
// A held operand prepared once, as the power kernels do once per run: the
// base e of a softmax's exp, the exponent 2.5.
void math_pow_f32_held_base(benchmark::State& state) {
  binary<pow_held_base_e>(state, 0.0f, 0.0f, -20.0f, 5.0f, kSleefPowBaseE);
}
void math_pow_f32_held_exponent(benchmark::State& state) {
  binary<pow_held_exponent>(state, 0.01f, 100.0f, 0.0f, 0.0f, kSleefPowExponent);
}
void math_atan2_f32(benchmark::State& state) {
  binary<atan2_f32>(state, -100.0f, 100.0f, -100.0f, 100.0f, kSleefAtan2);
}
void math_log_f64(benchmark::State& state) { unary_f64<log_f64>(state, 1e-7f, 1.0f, kSleefLogF64); }
// The normal sampler's ln r: the double log of float32 r rounded to float32.
void math_log_of_float_rounded(benchmark::State& state) {
  unary<log_rounded_f32>(state, 1e-7f, 1.0f, kSleefLogRounded);
}
void math_cos_f64(benchmark::State& state) { unary_f64<cos_f64>(state, -1000.0f, 1000.0f, kSleefCosF64); }
void math_sin_f64(benchmark::State& state) { unary_f64<sin_f64>(state, -1000.0f, 1000.0f, kSleefSinF64); }

}  // namespace

// A pass over the arguments takes microseconds: times in nanoseconds.
void register_math_benchmarks() {
  const std::pair<const char*, void (*)(benchmark::State&)> benchmarks[] = {
      {"math_exp_f32", math_exp_f32},
      {"math_expm1_f32_small", math_expm1_f32_small},
      {"math_expm1_f32_large", math_expm1_f32_large},
      {"math_expm1_f32_mixed", math_expm1_f32_mixed},
      {"math_log_f32", math_log_f32},
      {"math_cos_f32", math_cos_f32},
      {"math_cos_f32_two", math_cos_f32_two},
      {"math_pow_f32", math_pow_f32},
      {"math_pow_f32_signed_base", math_pow_f32_signed_base},
      {"math_pow_f32_cube", math_pow_f32_cube},
      {"math_pow_f32_held_base", math_pow_f32_held_base},
      {"math_pow_f32_held_exponent", math_pow_f32_held_exponent},
      {"math_atan2_f32", math_atan2_f32},
      {"math_log_f64", math_log_f64},
      {"math_log_of_float_rounded", math_log_of_float_rounded},
      {"math_cos_f64", math_cos_f64},
      {"math_sin_f64", math_sin_f64},
  };
  for (const auto& [name, body] : benchmarks) add(name, body)->Unit(benchmark::kNanosecond);
}

}  // namespace tk::bench
