// The vector math functions on their own, single-threaded, over 4096
// arguments that stay in L1: nanoseconds per 8 lanes (a float vector, or two
// double vectors) and elements per second. Arguments are spread over each
// function's ordinary range, so that every evaluation path shows.
#include <benchmark/benchmark.h>

#include <vector>

#include "kernels/simd/math.h"

namespace tk::bench {
namespace {

constexpr int kCount = 4096;

std::vector<float> spread(float low, float high) {
  std::vector<float> v(kCount);
  for (int i = 0; i < kCount; ++i) {
    const uint32_t h = uint32_t(i) * 2654435761u;  // scrambled order
    v[i] = low + (high - low) * float(h >> 8) * 0x1p-24f;
  }
  return v;
}

void report(benchmark::State& state) {
  const double lanes = double(state.iterations()) * kCount;
  state.counters["ns_per_8_lanes"] =
      benchmark::Counter(lanes / 8, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["elements_per_s"] = benchmark::Counter(lanes, benchmark::Counter::kIsRate);
}

template <simd::f32x8 (*f)(simd::f32x8)>
void unary(benchmark::State& state, float low, float high) {
  const std::vector<float> in = spread(low, high);
  std::vector<float> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; i += 8) simd::store(&out[i], f(simd::load(&in[i])));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state);
}

template <simd::f32x8 (*f)(simd::f32x8, simd::f32x8)>
void binary(benchmark::State& state, float low_a, float high_a, float low_b, float high_b) {
  const std::vector<float> a = spread(low_a, high_a), b = spread(low_b, high_b);
  std::vector<float> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; i += 8)
      simd::store(&out[i], f(simd::load(&a[i]), simd::load(&b[i])));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state);
}

template <simd::f64x4 (*f)(simd::f64x4)>
void unary_f64(benchmark::State& state, float low, float high) {
  const std::vector<float> spread_values = spread(low, high);
  const std::vector<double> in(spread_values.begin(), spread_values.end());
  std::vector<double> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; i += 4) simd::store(&out[i], f(simd::load(&in[i])));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state);
}

simd::f32x8 exp_f32(simd::f32x8 x) { return simd::exp(x); }
simd::f32x8 expm1_f32(simd::f32x8 x) { return simd::expm1(x); }
simd::f32x8 log_f32(simd::f32x8 x) { return simd::log(x); }
simd::f32x8 cos_f32(simd::f32x8 x) { return simd::cos(x); }
simd::f32x8 pow_f32(simd::f32x8 x, simd::f32x8 y) { return simd::pow(x, y); }
simd::f32x8 cube_f32(simd::f32x8 x, simd::f32x8) { return simd::pow(x, simd::splat(3.0f)); }
simd::f32x8 atan2_f32(simd::f32x8 y, simd::f32x8 x) { return simd::atan2(y, x); }
simd::f64x4 log_f64(simd::f64x4 x) { return simd::log(x); }
simd::f64x4 cos_f64(simd::f64x4 x) { return simd::cos(x); }
simd::f64x4 sin_f64(simd::f64x4 x) { return simd::sin(x); }

void math_exp_f32(benchmark::State& state) { unary<exp_f32>(state, -80.0f, 80.0f); }
BENCHMARK(math_exp_f32);
void math_expm1_f32_small(benchmark::State& state) { unary<expm1_f32>(state, -0.4f, 0.7f); }
BENCHMARK(math_expm1_f32_small);
void math_expm1_f32_large(benchmark::State& state) { unary<expm1_f32>(state, 1.0f, 17.0f); }
BENCHMARK(math_expm1_f32_large);
void math_expm1_f32_mixed(benchmark::State& state) { unary<expm1_f32>(state, -10.0f, 10.0f); }
BENCHMARK(math_expm1_f32_mixed);
void math_log_f32(benchmark::State& state) { unary<log_f32>(state, 1e-6f, 1e6f); }
BENCHMARK(math_log_f32);
void math_cos_f32(benchmark::State& state) { unary<cos_f32>(state, -100.0f, 100.0f); }
BENCHMARK(math_cos_f32);
// Two vectors per call, their chains interleaved (as the windows use it).
void math_cos_f32_two(benchmark::State& state) {
  const std::vector<float> in = spread(-100.0f, 100.0f);
  std::vector<float> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; i += 16) {
      simd::f32x8 c0, c1;
      simd::cos(simd::load(&in[i]), simd::load(&in[i + 8]), c0, c1);
      simd::store(&out[i], c0);
      simd::store(&out[i + 8], c1);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state);
}
BENCHMARK(math_cos_f32_two);
void math_pow_f32(benchmark::State& state) { binary<pow_f32>(state, 0.01f, 100.0f, -10.0f, 10.0f); }
BENCHMARK(math_pow_f32);
void math_pow_f32_cube(benchmark::State& state) { binary<cube_f32>(state, -10.0f, 10.0f, 0.0f, 0.0f); }
BENCHMARK(math_pow_f32_cube);
// A held operand prepared once per call, as the power kernels do once per
// run: the base e of a softmax's exp, the exponent 2.5.
void math_pow_f32_held_base(benchmark::State& state) {
  const std::vector<float> y = spread(-20.0f, 5.0f);
  std::vector<float> out(kCount);
  for (auto _ : state) {
    const simd::PowBase e = simd::pow_base(simd::splat(0x1.5bf0a8p1f));
    for (int i = 0; i < kCount; i += 8) simd::store(&out[i], simd::pow(e, simd::load(&y[i])));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state);
}
BENCHMARK(math_pow_f32_held_base);
void math_pow_f32_held_exponent(benchmark::State& state) {
  const std::vector<float> x = spread(0.01f, 100.0f);
  std::vector<float> out(kCount);
  for (auto _ : state) {
    const simd::PowExponent e = simd::pow_exponent(simd::splat(2.5f));
    for (int i = 0; i < kCount; i += 8) simd::store(&out[i], simd::pow(simd::load(&x[i]), e));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state);
}
BENCHMARK(math_pow_f32_held_exponent);
void math_atan2_f32(benchmark::State& state) { binary<atan2_f32>(state, -100.0f, 100.0f, -100.0f, 100.0f); }
BENCHMARK(math_atan2_f32);
void math_log_f64(benchmark::State& state) { unary_f64<log_f64>(state, 1e-7f, 1.0f); }
BENCHMARK(math_log_f64);
void math_cos_f64(benchmark::State& state) { unary_f64<cos_f64>(state, -1000.0f, 1000.0f); }
BENCHMARK(math_cos_f64);
void math_sin_f64(benchmark::State& state) { unary_f64<sin_f64>(state, -1000.0f, 1000.0f); }
BENCHMARK(math_sin_f64);

}  // namespace
}  // namespace tk::bench
