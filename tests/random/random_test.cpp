// The random kernels through the module: random_uniform_f32,
// random_bernoulli_f32, sample_categorical_i32 (and random_normal_f32 in
// normal_test.cpp), against a plain element-by-element generator written
// here from its definition, bit for bit, under every range split.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/catalogue_file.h"
#include "common/harness.h"
#include "common/module_fixture.h"
#include "random/reference_random.h"
#include "tk/records.h"
#include "tk_host/random.h"

using namespace tk;
using test::GuardedWords;
using test::RefRandom;

namespace {

EntryFn kernel(const char* name) { return test::random_kernel(name); }

// Views the guarded words as floats, so that a kernel writes floats where the check compares raw
// bits. This lets NaN results and the sign of zero be checked too.
float* floats(GuardedWords& w) { return reinterpret_cast<float*>(w.data()); }

// Each element gets a fresh generator keyed by seed + i and takes one draw from it. The key is
// added as unsigned because it may wrap, which would be undefined for int32_t. The value is low +
// draw * (high - low), in that order of operations, since another order could round differently
// and the comparison is by bits.
std::vector<uint32_t> uniform_reference(int32_t seed, float low, float high, int32_t n) {
  std::vector<float> v(n);
  const float span = high - low;
  for (int32_t i = 0; i < n; ++i) {
    RefRandom g(static_cast<uint32_t>(seed) + static_cast<uint32_t>(i));
    const float p = g.next_float() * span;
    v[i] = low + p;
  }
  return test::words_of(v);
}

// Runs random_uniform_f32 over [0, n) on the caller; the values.
std::vector<float> uniform_values(int32_t seed, float low, float high, int32_t n) {
  std::vector<float> out(n);
  auto job = host::random_uniform(std::vector<int32_t>{n}, out.data(), seed, low, high);
  host::run_on_caller(kernel("random_uniform_f32"), &job.record, job.count);
  return out;
}

}  // namespace

// ---- the generator ----------------------------------------------------------

TEST(RandomKernelTable, NamesEveryRowOfTheFamilyAndNothingElse) {
  test::expect_table_covers_family("random", {std::begin(test::kRandomKernels), std::end(test::kRandomKernels)});
}

TEST(Generator, WorkedNumbersOfSeedZero) {
  // The reference itself against the published intermediate values.
  EXPECT_EQ(test::wang_hash(62), 0x0B9FF5ADu);
  RefRandom g(0);
  EXPECT_EQ(g.state, 0x506FC838u);
  // Adding 1 moves the draw into [1, 2), where its mantissa bits show directly: 0x3FA837E4 is
  // about 1.3142056, so the draw itself is the 0.314205647 expected of the kernel below.
  EXPECT_EQ(__builtin_bit_cast(uint32_t, g.next_float() + 1.0f), 0x3FA837E4u);

  // And the kernel.
  EXPECT_EQ(uniform_values(0, 0.0f, 1.0f, 1)[0], 0.314205647f);
  // The same draw stretched over a span of 5: -2 + 0.314205647 * 5 is about -0.4289718.
  EXPECT_EQ(uniform_values(0, -2.0f, 3.0f, 1)[0], -0.428971767f);
}

// Element i + 1 of seed 0 and element i of seed 1 share the key i + 1, so they must be equal
// although they sit at different places in their ranges. Seed 1 needs one element fewer to cover
// the same keys.
TEST(Generator, OnlySeedPlusIndexMatters) {
  const std::vector<float> seed0 = uniform_values(0, 0.0f, 1.0f, 20);
  const std::vector<float> seed1 = uniform_values(1, 0.0f, 1.0f, 19);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(seed0[i + 1], seed1[i]) << i;
  // seed + i wraps: seed INT32_MAX at element 1 is seed INT32_MIN at element 0.
  EXPECT_EQ(uniform_values(INT32_MAX, 0.0f, 1.0f, 2)[1], uniform_values(INT32_MIN, 0.0f, 1.0f, 1)[0]);
}

TEST(Generator, AllOnesKeyIsReplaced) {
  // k = 0xFFFFFFFF, whose hash would be 0, draws like k = 0x7FFFFFFF, in a
  // full vector and in a partial one, at every lane position.
  const float expected = uniform_values(INT32_MAX, 0.0f, 1.0f, 1)[0];
  EXPECT_EQ(uniform_values(-1, 0.0f, 1.0f, 1)[0], expected);
  for (int32_t lane = 0; lane < 16; ++lane) {
    // Element lane has the key (-1 - lane) + lane = -1, which is 0xFFFFFFFF. With lane 3, for
    // instance, the seed is -4 and element 3 is the replaced one.
    const std::vector<float> v = uniform_values(-1 - lane, 0.0f, 1.0f, 17);
    EXPECT_EQ(v[lane], expected) << "lane " << lane;
  }
}

// ---- random_uniform_f32 -----------------------------------------------------

TEST(RandomUniform, MatchesReferenceUnderEverySplit) {
  // Two of the seeds are chosen for their keys. Seed -1 puts the all-ones key at element 0, and
  // INT32_MAX - 5 reaches INT32_MAX at element 5 and wraps to INT32_MIN at element 6. The NaN
  // bound makes every value NaN, which only a comparison of words can match.
  const struct {
    int32_t seed;
    float low, high;
    int32_t n;
  } cases[] = {
      {0, 0.0f, 1.0f, 1},         {0, 0.0f, 1.0f, 7},       {0, 0.0f, 1.0f, 8},
      {123, -2.0f, 3.0f, 1001},   {-1, 0.0f, 1.0f, 64},     {INT32_MAX - 5, -1.0f, 1.0f, 40},
      {7, 5.0f, 5.0f, 33},        // low = high: low everywhere
      {7, 3.0f, -1.0f, 333},      // low > high: runs downwards
      {99, -1e30f, 1e30f, 100},   // a span that overflows to infinity
      {5, 0.0f, std::numeric_limits<float>::quiet_NaN(), 17},
  };
  for (const auto& c : cases) {
    GuardedWords out(c.n);
    RandomUniformRecord record{floats(out), c.seed, c.low, c.high};
    EXPECT_TRUE(test::outputs_under_splits(kernel("random_uniform_f32"), &record, c.n, out,
                                           uniform_reference(c.seed, c.low, c.high, c.n)))
        << "seed " << c.seed << " low " << c.low << " high " << c.high << " n " << c.n;
  }
}

TEST(RandomUniform, LargeRangesAlignedOrNot) {
  // Ranges this long store most of their output past the caches; the key
  // 0xFFFFFFFF falls in the middle of the range.
  constexpr int32_t n = 140001;
  // Element 69999 has the key -70000 + 69999 = -1. The reference does not depend on where the
  // output lies, so one copy serves both alignments.
  const std::vector<uint32_t> expected = uniform_reference(-70000, -1.0f, 1.0f, n);
  for (size_t misalign : {0, 3}) {
    GuardedWords out(n, misalign);
    RandomUniformRecord record{floats(out), -70000, -1.0f, 1.0f};
    EXPECT_TRUE(test::outputs_under_splits(kernel("random_uniform_f32"), &record, n, out, expected))
        << "misalign " << misalign;
  }
}

// With equal bounds the span is 0 and the draw drops out. With 3 and -1 the span is -4, so a draw
// of 0 gives 3 and draws below 1 stay above -1: here it is the upper end that is included.
TEST(RandomUniform, EqualBoundsGiveLow) {
  for (float v : uniform_values(3, 5.0f, 5.0f, 50)) EXPECT_EQ(v, 5.0f);
  for (float v : uniform_values(3, 3.0f, -1.0f, 200)) EXPECT_TRUE(v > -1.0f && v <= 3.0f) << v;
}

// ---- random_bernoulli_f32 ---------------------------------------------------

namespace {

// The comparison is strict, so p = 0 never gives a one, and a NaN p compares false and gives zero.
// Type 0 yields the bits of 1.0f or 0.0f. Any other type is treated as integer output here, so
// call this only with types 0 and 1.
std::vector<uint32_t> bernoulli_reference(int32_t seed, const std::vector<float>& p, int32_t type) {
  std::vector<uint32_t> w(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    RefRandom g(static_cast<uint32_t>(seed) + static_cast<uint32_t>(i));
    const bool one = g.next_float() < p[i];
    w[i] = type == 0 ? __builtin_bit_cast(uint32_t, one ? 1.0f : 0.0f) : (one ? 1u : 0u);
  }
  return w;
}

}  // namespace

TEST(RandomBernoulli, ThresholdOfElementZero) {
  // Element 0 of seed 0 draws 0.314205647.
  const struct {
    // The two expected words are for type 0, where 0x3F800000 is 1.0f, and for type 1. The first
    // two values of p lie just below and just above the draw.
    float p;
    uint32_t float_out, int_out;
  } cases[] = {
      {0.3142056f, 0x00000000u, 0},
      {0.3142057f, 0x3F800000u, 1},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0},
      {1.0f, 0x3F800000u, 1},
      {-0.0f, 0, 0},
      {std::numeric_limits<float>::infinity(), 0x3F800000u, 1},
  };
  for (const auto& c : cases)
    for (int32_t type : {0, 1}) {
      GuardedWords out(1);
      RandomBernoulliRecord record{&c.p, out.data(), 0, type};
      EXPECT_TRUE(test::outputs_under_splits(kernel("random_bernoulli_f32"), &record, 1, out,
                                             std::vector<uint32_t>{type == 0 ? c.float_out : c.int_out}))
          << "p " << c.p << " type " << type;
    }
}

TEST(RandomBernoulli, BothOutputTypesUnderEverySplit) {
  std::vector<float> p(1503);
  // The base values run from 0.00 to 1.00 in steps of 0.01. Later assignments win, which matters
  // only at i = 0: it is divisible by 37, 41 and 43 and ends up as -1.
  for (size_t i = 0; i < p.size(); ++i) {
    p[i] = static_cast<float>(i % 101) / 100.0f;
    if (i % 37 == 0) p[i] = std::numeric_limits<float>::quiet_NaN();
    if (i % 41 == 0) p[i] = 2.0f;
    if (i % 43 == 0) p[i] = -1.0f;
  }
  for (int32_t seed : {0, -77, 2024})
    for (int32_t type : {0, 1}) {
      GuardedWords out(p.size());
      // The shape 3 x 501 covers the 1503 elements of p. The reference numbers them straight
      // through, so the second row begins with the key seed + 501 and does not restart at seed.
      auto job = host::random_bernoulli(std::vector<int32_t>{3, 501}, p.data(), out.data(), seed,
                                        static_cast<host::BernoulliOutput>(type));
      EXPECT_TRUE(test::outputs_under_splits(kernel("random_bernoulli_f32"), &job.record, job.count, out,
                                             bernoulli_reference(seed, p, type)))
          << "seed " << seed << " type " << type;
    }
}

// Each word must still hold the fill value afterwards. Among the types, 2 has its lowest bit clear
// and 255 has it set, so a kernel that looked at that bit alone would write and be caught.
TEST(RandomBernoulli, OtherOutputTypesWriteNothing) {
  std::vector<float> p(100, 0.5f);
  for (int32_t type : {2, -1, 255, INT32_MIN}) {
    GuardedWords out(p.size());
    RandomBernoulliRecord record{p.data(), out.data(), 0, type};
    EXPECT_TRUE(test::outputs_under_splits(kernel("random_bernoulli_f32"), &record, 100, out,
                                           std::vector<uint32_t>(100, GuardedWords::kUntouched)))
        << "type " << type;
  }
}

// ---- sample_categorical_i32 -------------------------------------------------

namespace {

// Gives the first class whose running total reaches the threshold, adding weights strictly from
// left to right because float sums depend on the order. Totals need not rise: with negative
// weights the first crossing still counts, even if the total falls again later. With weights 0.2,
// 0.3, 0.5 and threshold 0.25, the total 0.2 is too small and 0.5 is enough, so the result is
// class 1.
std::vector<uint32_t> categorical_reference(const std::vector<float>& weights, const std::vector<float>& thresholds,
                                            int32_t samples_per_row, int32_t class_count) {
  std::vector<uint32_t> w(thresholds.size());
  for (size_t i = 0; i < thresholds.size(); ++i) {
    int32_t result = -1;
    if (class_count < 1) {
      result = -1;
    } else if (thresholds[i] <= 0.0f) {
      // NaN is not caught here, because the comparison is false for it; it goes on to the loop.
      result = -1;
    } else {
      // Consecutive thresholds share a row. With 30 samples and 100 classes, threshold 35 belongs
      // to row 1, whose weights start at 100.
      const float* row = weights.data() + (i / samples_per_row) * class_count;
      float s = 0.0f;
      for (int32_t j = 0;; ++j) {
        // The last class is taken without adding its weight. It therefore receives each threshold
        // that no earlier total reached, including NaN and values beyond the row's sum, and the
        // loop cannot run past the row.
        if (j + 1 >= class_count) {
          result = j;
          break;
        }
        s = s + row[j];
        if (s >= thresholds[i]) {
          result = j;
          break;
        }
      }
    }
    w[i] = static_cast<uint32_t>(result);
  }
  return w;
}

}  // namespace

TEST(SampleCategorical, ThresholdsAgainstRunningTotals) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> weights = {0.2f, 0.3f, 0.5f};
  const std::vector<float> thresholds = {0.1f, 0.2f, 0.25f, 0.5f, 0.9f, 5.0f, 0.0f, -1.0f, -0.0f, nan};
  // Threshold 0.2 equals the first total and still picks class 0, since reaching the total is
  // enough. 5.0 and NaN fall through to the last class, and zero of either sign or a negative
  // threshold gives -1, stored as 0xFFFFFFFF.
  const std::vector<uint32_t> expected = {0, 0, 1, 1, 2, 2, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 2};
  GuardedWords out(thresholds.size());
  auto job = host::sample_categorical(1, 3, static_cast<int32_t>(thresholds.size()), weights.data(),
                                      thresholds.data(), reinterpret_cast<int32_t*>(out.data()));
  EXPECT_TRUE(test::outputs_under_splits(kernel("sample_categorical_i32"), &job.record, job.count, out, expected));
}

TEST(SampleCategorical, NoClassesFillsMinusOneAndReadsNothing) {
  for (int32_t classes : {0, -3}) {
    GuardedWords out(45);
    // Weights and thresholds are null, so the class count has to be tested before either is read.
    SampleCategoricalRecord record{nullptr, nullptr, reinterpret_cast<int32_t*>(out.data()), 5, classes};
    EXPECT_TRUE(test::outputs_under_splits(kernel("sample_categorical_i32"), &record, 45, out,
                                           std::vector<uint32_t>(45, 0xFFFFFFFFu)));
  }
}

// Rows of every kind of weight against thresholds of every kind: fractions
// of the row total, running totals exactly and one step either side, 0, -0,
// negative, NaN, +inf and beyond the total. Ordered rows (non-negative
// weights, zeros making plateaus), rows with negative, NaN, +inf or -inf
// weights, and rows longer than the kernel's block of totals (2048), with
// the negative weights in one block only, and few samples per row.
TEST(SampleCategorical, RowsOfManyClassesUnderEverySplit) {
  enum class Kind { ordered, negative, nan, plus_infinity, minus_infinity, negative_second_block };
  const struct {
    int32_t batch, classes, samples;
    Kind kind;
  } cases[] = {{1, 1, 20, Kind::ordered},          {4, 2, 33, Kind::ordered},
               {7, 10, 50, Kind::ordered},         {3, 300, 9, Kind::ordered},
               {4, 100, 30, Kind::negative},       {4, 100, 30, Kind::nan},
               {4, 100, 30, Kind::plus_infinity},  {3, 100, 30, Kind::minus_infinity},
               {2, 5000, 25, Kind::ordered},       {2, 5000, 25, Kind::negative_second_block},
               {3, 4100, 2, Kind::ordered},        {5, 2049, 1, Kind::negative},
               {2, 2049, 12, Kind::plus_infinity}, {9, 7, 3, Kind::nan}};
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (const auto& c : cases) {
    std::vector<float> weights(static_cast<size_t>(c.batch) * c.classes);
    for (size_t k = 0; k < weights.size(); ++k) {
      const auto j = static_cast<int32_t>(k % static_cast<size_t>(c.classes));
      // Weights are multiples of 1/8 from 0 to 1.5, and every thirteenth one is zero, which leaves
      // the running total unchanged there.
      float w = static_cast<float>((k * 7919) % 13) / 8.0f;
      // The extra 0.25 keeps a flipped weight negative even when w was 0. In the second-block kind
      // only classes 2048 to 4095 are flipped, so the totals before them still never fall.
      if ((c.kind == Kind::negative && k % 7 == 3) ||
          (c.kind == Kind::negative_second_block && j >= 2048 && j < 4096 && k % 5 == 1))
        w = -w - 0.25f;
      if ((c.kind == Kind::negative && j == c.classes / 2) || (c.kind == Kind::negative_second_block && j == 3000))
        w = -0.5f * static_cast<float>(j);  // a deep dip: totals fall and climb back
      // From this class on every total is NaN and reaches nothing, so thresholds not met earlier
      // go to the last class. With +inf below, the infinite class meets whatever positive
      // threshold is left, except NaN.
      if (c.kind == Kind::nan && j == c.classes / 2) w = nan;
      if (c.kind == Kind::plus_infinity && j == c.classes / 2) w = inf;
      if (c.kind == Kind::minus_infinity && j == c.classes / 3) w = -inf;
      weights[k] = w;
    }
    std::vector<float> thresholds(static_cast<size_t>(c.batch) * c.samples);
    for (size_t k = 0; k < thresholds.size(); ++k) {
      const float* row = weights.data() + (k / c.samples) * c.classes;
      // Holds the starting 0 and the totals the reference compares against. The last class is left
      // out as it is there, so a row of one class has just the 0.
      std::vector<float> totals(1, 0.0f);
      for (int32_t j = 0; j + 1 < c.classes; ++j) totals.push_back(totals.back() + row[j]);
      // The multiplier scatters the picks over the row, and the remainder keeps the index in
      // range, as totals is never empty.
      const float some_total = totals[(k * 2654435761u) % totals.size()];
      // Infinite and NaN weights are skipped so that the thresholds scaled from this sum stay
      // finite in every kind of row.
      float finite_total = 0.0f;
      for (int32_t j = 0; j < c.classes; ++j)
        if (std::isfinite(row[j])) finite_total += row[j];
      // Each remainder from 0 to 5 makes a special threshold and the other five make fractions.
      // The inner tests on k alternate within a case: k = 3 gives 0 and k = 14 gives -0, while k =
      // 4 gives NaN and k = 15 gives -1.5.
      switch (k % 11) {
        case 0: thresholds[k] = some_total; break;
        case 1: thresholds[k] = std::nextafter(some_total, inf); break;
        case 2: thresholds[k] = std::nextafter(some_total, -inf); break;
        case 3: thresholds[k] = k % 2 ? 0.0f : -0.0f; break;
        case 4: thresholds[k] = k % 3 ? nan : -1.5f; break;
        case 5: thresholds[k] = k % 3 ? inf : finite_total * 2.0f + 1.0f; break;
        // The factor runs from -0.05 at k % 23 = 0 to 1.05 at 22, so some thresholds fall just
        // outside the row's total at both ends.
        default: thresholds[k] = finite_total * (static_cast<float>(k % 23) / 20.0f - 0.05f); break;
      }
    }
    GuardedWords out(thresholds.size());
    auto job = host::sample_categorical(c.batch, c.classes, c.samples, weights.data(), thresholds.data(),
                                        reinterpret_cast<int32_t*>(out.data()));
    EXPECT_TRUE(test::outputs_under_splits(kernel("sample_categorical_i32"), &job.record, job.count, out,
                                           categorical_reference(weights, thresholds, c.samples, c.classes)))
        << c.batch << "x" << c.classes << "x" << c.samples << " kind " << static_cast<int>(c.kind);
  }
}
