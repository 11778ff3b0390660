// Smoke runs of the random kernels. Element i of seed s draws from the
// generator of s + i, so the run of seed s shifted by one element equals the
// run of seed s + 1: checked along with the ranges the values must lie in.
#include <cmath>

#include "smoke_support.h"
#include "tk/records.h"
#include "tk_host/random.h"

namespace tk::cli {
namespace {

constexpr int32_t kCount = 37;
const int32_t kShape[] = {kCount};

// out_next is the run of the next seed: the same draws one element earlier.
void expect_shifted(const std::vector<uint32_t>& out, const std::vector<uint32_t>& out_next, const std::string& where) {
  for (size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i + 1] != out_next[i])
      fail(where + ": element " + std::to_string(i + 1) + " of seed 5 is " + hex(out[i + 1]) + " but element " +
           std::to_string(i) + " of seed 6 is " + hex(out_next[i]));
}

}  // namespace

void smoke_random_uniform(EntryFn kernel, host::ThreadPool& pool) {
  auto run = [&](int32_t seed) {
    return split_run(kernel, pool, kCount, kCount, [&](uint32_t* out) {
      return host::random_uniform(kShape, reinterpret_cast<float*>(out), seed, -1.0f, 3.0f).record;
    }, "37 uniform values in [-1, 3), seed " + std::to_string(seed));
  };
  const auto a = run(5), b = run(6);
  for (size_t i = 0; i < a.size(); ++i) {
    const float v = float_of(a[i]);
    if (!(v >= -1.0f && v < 3.0f)) fail("uniform in [-1, 3): output[" + std::to_string(i) + "] is " + hex(a[i]));
  }
  expect_shifted(a, b, "uniform");
}

void smoke_random_normal(EntryFn kernel, host::ThreadPool& pool) {
  auto run = [&](int32_t seed) {
    return split_run(kernel, pool, kCount, kCount, [&](uint32_t* out) {
      return host::random_normal(kShape, reinterpret_cast<float*>(out), seed, 10.0f, 0.5f).record;
    }, "37 normal values, mean 10, deviation 0.5, seed " + std::to_string(seed));
  };
  const auto a = run(5), b = run(6);
  for (size_t i = 0; i < a.size(); ++i) {
    const float v = float_of(a[i]);
    // Far beyond any draw of a sound generator: 20 deviations.
    if (!(std::fabs(v - 10.0f) <= 10.0f))
      fail("normal, mean 10, deviation 0.5: output[" + std::to_string(i) + "] is " + hex(a[i]));
  }
  expect_shifted(a, b, "normal");
}

void smoke_random_bernoulli(EntryFn kernel, host::ThreadPool& pool) {
  std::vector<float> p(kCount);
  for (int32_t i = 0; i < kCount; ++i) p[i] = static_cast<float>(i) / static_cast<float>(kCount - 1);
  struct Type {
    host::BernoulliOutput type;
    const char* text;
    uint32_t one;
  };
  const Type types[] = {{host::BernoulliOutput::float32, "float", 0x3F800000u},
                        {host::BernoulliOutput::int32, "int32", 1u}};
  for (const Type& t : types) {
    auto run = [&](int32_t seed) {
      return split_run(kernel, pool, kCount, kCount, [&](uint32_t* out) {
        return host::random_bernoulli(kShape, p.data(), out, seed, t.type).record;
      }, std::string("37 ") + t.text + " draws, seed " + std::to_string(seed));
    };
    const auto a = run(5);
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != 0u && a[i] != t.one)
        fail(std::string(t.text) + " draws: output[" + std::to_string(i) + "] is " + hex(a[i]) + ", neither 0 nor 1");
  }
}

void smoke_sample_categorical(EntryFn kernel, host::ThreadPool& pool) {
  // 3 rows of 4 classes, weights 1, 2, 0, 1 (totals 1, 3, 3, 4); 5 samples a
  // row at thresholds between the totals.
  constexpr int32_t kBatch = 3, kClasses = 4, kSamples = 5;
  const float weights[kBatch * kClasses] = {1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1};
  const float levels[kSamples] = {0.5f, 1.5f, 2.5f, 3.5f, 0.25f};
  const uint32_t classes[kSamples] = {0, 1, 1, 3, 0};
  std::vector<float> thresholds;
  std::vector<uint32_t> want;
  for (int32_t r = 0; r < kBatch; ++r)
    for (int32_t s = 0; s < kSamples; ++s) {
      thresholds.push_back(levels[(s + r) % kSamples]);
      want.push_back(classes[(s + r) % kSamples]);
    }
  const int32_t n = kBatch * kSamples;
  auto got = split_run(kernel, pool, n, n, [&](uint32_t* out) {
    return host::sample_categorical(kBatch, kClasses, kSamples, weights, thresholds.data(),
                                    reinterpret_cast<int32_t*>(out)).record;
  }, "3 rows of 4 classes, 5 samples each");
  expect_all(got, want, "3 rows of 4 classes, 5 samples each");
}

}  // namespace tk::cli
