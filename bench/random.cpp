// Random tensors on 16M elements, on all threads and on one: uniform and
// normal against memset of the same output bytes (what a fill costs), and
// Bernoulli, which also reads its probabilities, against memcpy of the same
// bytes read + written. Uniform and normal also on 64K elements on one
// thread, an output that stays in the cache: the rate of the arithmetic
// alone, without the memory's bound. The normal sampler also runs
// cache-resident (32K elements per worker) on all threads and on one, and
// against the same polar method on SLEEF's double log (sleef_peer.h).
// sample_categorical_i32 on 256 rows of 1024 class weights with 64 samples
// a row (thresholds drawn uniformly on each row's total), against memcpy of
// the bytes it reads and writes.
#include <random>
#include <string>
#include <type_traits>

#include "bandwidth.h"
#include "harness.h"
#include "sleef_peer.h"
#include "tk_host/random.h"

namespace tk::bench {
namespace {

constexpr int32_t kN = 1 << 24;
const std::vector<int32_t> kShape = {kN};

float* output_buffer() { return static_cast<float*>(scratch(0, size_t{kN} * 4)); }

// Over n elements, `repeats` calls per timed iteration (0: enough for the
// clock). The normal sampler is also held against its polar method on SLEEF.
template <typename Record>
void bench_fill_like(benchmark::State& state, const char* name, Record record, host::ThreadPool* pool,
                     int32_t n = kN, int repeats = 0) {
  const EntryFn kernel = find_kernel(name);
  if (skip_unless_exported(state, kernel, name)) return;
  const size_t bytes = size_t(n) * 4;
  if (repeats == 0) repeats = repeats_for(bytes);
  SleefJob sleef;
  if constexpr (std::is_same_v<Record, RandomNormalRecord>) {
    sleef.seed = record.seed;
    sleef.mean = record.mean;
    sleef.scale = record.scale;
  }
  const Reference reference(Primitive::memset, record.output, nullptr, bytes, pool);
  run_with_sleef(state, name, repeats, [&] { pool->parallel_for(kernel, &record, n); }, {}, sleef, pool, n,
                 record.output, reference, "memset_GB/s", "ratio_to_memset", 4.0 * n);
}

void bench_bernoulli(benchmark::State& state, host::BernoulliOutput type, host::ThreadPool* pool) {
  const EntryFn kernel = find_kernel("random_bernoulli_f32");
  if (skip_unless_exported(state, kernel, "random_bernoulli_f32")) return;
  const float* probabilities = static_cast<const float*>(scratch(1, size_t{kN} * 4, "probabilities", [](void* p) {
    auto* f = static_cast<float*>(p);
    for (int32_t i = 0; i < kN; ++i) f[i] = static_cast<float>(i % 1000) / 1000.0f;
  }));
  auto job = host::random_bernoulli(kShape, probabilities, output_buffer(), 42, type);
  const Reference reference(Primitive::memcpy, job.record.output, probabilities, size_t{kN} * 4, pool);
  const Pairs pairs = timed_pairs(state, 1, [&] { pool->parallel_for(kernel, &job.record, job.count); }, reference);
  report(state, pairs, 1, 8.0 * kN, kN, reference, "memcpy_GB/s", "ratio_to_memcpy");
}

constexpr int32_t kCategoricalRows = 256, kClasses = 1024, kSamplesPerRow = 64;

void bench_categorical(benchmark::State& state, host::ThreadPool* pool) {
  const EntryFn kernel = find_kernel("sample_categorical_i32");
  if (skip_unless_exported(state, kernel, "sample_categorical_i32")) return;
  const int32_t samples = kCategoricalRows * kSamplesPerRow;
  auto* weights = static_cast<float*>(
      scratch(1, size_t{kCategoricalRows} * kClasses * 4 + size_t{samples} * 4, "categorical weights, thresholds",
              [&](void* p) {
                std::mt19937 rng(3);
                std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
                auto* w = static_cast<float*>(p);
                float* thresholds = w + size_t{kCategoricalRows} * kClasses;
                for (int32_t row = 0; row < kCategoricalRows; ++row) {
                  float total = 0.0f;
                  for (int32_t c = 0; c < kClasses; ++c) total += w[row * kClasses + c] = uniform(rng) + 0.01f;
                  for (int32_t s = 0; s < kSamplesPerRow; ++s)
                    thresholds[row * kSamplesPerRow + s] = (1.0f - uniform(rng)) * total;
                }
              }));
  const float* thresholds = weights + size_t{kCategoricalRows} * kClasses;
  auto* output = static_cast<int32_t*>(scratch(0, size_t{samples} * 4));
  auto job = host::sample_categorical(kCategoricalRows, kClasses, kSamplesPerRow, weights, thresholds, output);
  // The weights and thresholds read once, the output written once.
  const size_t bytes = (size_t{kCategoricalRows} * kClasses + 2 * size_t{samples}) * 4;
  const int repeats = repeats_for(bytes);
  const Reference reference = Reference::on_own_buffers(Primitive::memcpy, bytes / 2, pool);
  const Pairs pairs =
      timed_pairs(state, repeats, [&] { pool->parallel_for(kernel, &job.record, job.count); }, reference);
  report(state, pairs, repeats, static_cast<double>(bytes), samples, reference, "memcpy_GB/s", "ratio_to_memcpy");
}

}  // namespace

void register_random_benchmarks() {
  for (host::ThreadPool* pool : {&pool_all(), &pool_one()}) {
    const std::string suffix = "/16M/" + threads_name(pool);
    add("random_uniform_f32" + suffix, [pool](benchmark::State& s) {
      bench_fill_like(s, "random_uniform_f32", host::random_uniform(kShape, output_buffer(), 7, -1.0f, 1.0f).record,
                      pool);
    });
    add("random_normal_f32" + suffix, [pool](benchmark::State& s) {
      bench_fill_like(s, "random_normal_f32", host::random_normal(kShape, output_buffer(), 7, 0.0f, 1.0f).record,
                      pool);
    });
    add("random_normal_f32/32K_per_thread/" + threads_name(pool), [pool](benchmark::State& s) {
      const std::vector<int32_t> shape = {kResidentPerWorker * pool->workers()};
      bench_fill_like(s, "random_normal_f32", host::random_normal(shape, output_buffer(), 7, 0.0f, 1.0f).record,
                      pool, shape[0], kResidentRepeats);
    });
    if (pool == &pool_one()) {
      constexpr int32_t kCached = 1 << 16;
      const std::vector<int32_t> cached = {kCached};
      add("random_uniform_f32/64K/threads:1", [pool, cached](benchmark::State& s) {
        bench_fill_like(s, "random_uniform_f32",
                        host::random_uniform(cached, output_buffer(), 7, -1.0f, 1.0f).record, pool, kCached);
      });
      add("random_normal_f32/64K/threads:1", [pool, cached](benchmark::State& s) {
        bench_fill_like(s, "random_normal_f32", host::random_normal(cached, output_buffer(), 7, 0.0f, 1.0f).record,
                        pool, kCached);
      });
    }
    add("random_bernoulli_f32/float" + suffix,
        [pool](benchmark::State& s) { bench_bernoulli(s, host::BernoulliOutput::float32, pool); });
    add("random_bernoulli_f32/int" + suffix,
        [pool](benchmark::State& s) { bench_bernoulli(s, host::BernoulliOutput::int32, pool); });
    add("sample_categorical_i32/256x1024x64/" + threads_name(pool),
        [pool](benchmark::State& s) { bench_categorical(s, pool); });
  }
}

}  // namespace tk::bench
