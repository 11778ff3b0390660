// random_normal_f32 through the module against the polar method written
// element by element here, bit for bit, under every range split: elements
// that accept at once and elements that reject several times sit side by
// side in one vector, and each must get its own element's value.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/harness.h"
#include "common/module_fixture.h"
#include "random/reference_random.h"
#include "tk/records.h"
#include "tk_host/random.h"

using namespace tk;
using test::GuardedWords;
using test::RefRandom;

namespace {

EntryFn kernel() { return test::random_kernel("random_normal_f32"); }

struct Sample {
  float value;
  int attempts;
  float x, y, r;
};

Sample reference_sample(uint32_t key, float mean, float scale) {
  RefRandom g(key);
  Sample s{};
  for (;;) {
    ++s.attempts;
    const float u1 = g.next_float(), u2 = g.next_float();
    const float x = (u1 + u1) - 1.0f, y = (u2 + u2) - 1.0f;
    const float xx = x * x, yy = y * y;
    const float r = xx + yy;
    if (r >= 1.0f || r == 0.0f) continue;
    const float l = static_cast<float>(std::log(static_cast<double>(r)));
    float t = l * -2.0f;
    t = t / r;
    t = std::sqrt(t);
    const float xs = x * scale;
    const float txs = t * xs;
    s.value = txs + mean;
    s.x = x;
    s.y = y;
    s.r = r;
    return s;
  }
}

std::vector<uint32_t> reference(int32_t seed, float mean, float scale, int32_t n) {
  std::vector<float> v(n);
  for (int32_t i = 0; i < n; ++i)
    v[i] = reference_sample(static_cast<uint32_t>(seed) + static_cast<uint32_t>(i), mean, scale).value;
  return test::words_of(v);
}

}  // namespace

TEST(RandomNormal, WorkedNumbersOfSeedZero) {
  const Sample first = reference_sample(0, 0.0f, 1.0f);
  EXPECT_EQ(first.attempts, 1);
  EXPECT_EQ(first.x, -0.371588707f);
  EXPECT_EQ(first.y, 0.0350050926f);
  EXPECT_EQ(first.r, 0.13930352f);
  EXPECT_EQ(reference_sample(4, 0.0f, 1.0f).attempts, 3);

  std::vector<float> out(8);
  auto job = host::random_normal(std::vector<int32_t>{8}, out.data(), 0, 0.0f, 1.0f);
  host::run_on_caller(kernel(), &job.record, job.count);
  EXPECT_EQ(out[0], -1.97674572f);
  EXPECT_EQ(out[4], 0.908723116f);
}

TEST(RandomNormal, MatchesElementByElementUnderEverySplit) {
  const struct {
    int32_t seed;
    float mean, scale;
    int32_t n;
  } cases[] = {
      {0, 0.0f, 1.0f, 1},      {0, 0.0f, 1.0f, 13},    {0, 0.0f, 1.0f, 1000},  {-1, 2.5f, 0.5f, 77},
      {123456, -3.0f, 10.0f, 517}, {INT32_MAX - 3, 0.0f, 1.0f, 40}, {9, 1.0f, -2.0f, 100},
  };
  for (const auto& c : cases) {
    GuardedWords out(c.n);
    RandomNormalRecord record{reinterpret_cast<float*>(out.data()), c.seed, c.mean, c.scale};
    EXPECT_TRUE(test::outputs_under_splits(kernel(), &record, c.n, out, reference(c.seed, c.mean, c.scale, c.n)))
        << "seed " << c.seed << " n " << c.n;
  }
}

TEST(RandomNormal, ElementsThatRejectManyTimes) {
  // The elements among the first 20000 of seed 0 that needed the most
  // attempts, each with the neighbours of its vector, whatever lane it is in.
  std::vector<int32_t> slow;
  int most = 0;
  for (int32_t i = 0; i < 20000; ++i) {
    const int attempts = reference_sample(static_cast<uint32_t>(i), 0.0f, 1.0f).attempts;
    if (attempts >= 5) slow.push_back(i);
    most = std::max(most, attempts);
  }
  ASSERT_GE(slow.size(), 10u);
  EXPECT_GE(most, 6);
  for (int32_t i : slow) {
    const int32_t first = std::max(0, i - 7);
    const int32_t n = 15;
    GuardedWords out(n);
    // Element i of seed 0 is element i - first of seed first.
    RandomNormalRecord record{reinterpret_cast<float*>(out.data()), first, 0.0f, 1.0f};
    host::run_on_caller(kernel(), &record, n);
    EXPECT_TRUE(out.holds(reference(first, 0.0f, 1.0f, n))) << "around element " << i;
  }
}

TEST(RandomNormal, ZeroScaleGivesTheMean) {
  for (float mean : {0.0f, 3.25f, -7.0f, -0.0f}) {
    std::vector<float> out(50);
    auto job = host::random_normal(std::vector<int32_t>{50}, out.data(), 5, mean, 0.0f);
    test::pool().parallel_for(kernel(), &job.record, job.count);
    for (size_t k = 0; k < out.size(); ++k) {
      EXPECT_EQ(out[k], mean) << k;  // -0 may come out as +0: equal either way
      EXPECT_EQ(__builtin_bit_cast(uint32_t, out[k]),
                __builtin_bit_cast(uint32_t, reference_sample(5 + static_cast<uint32_t>(k), mean, 0.0f).value));
    }
  }
}
