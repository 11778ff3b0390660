// normalization_apply_f32 through the module against the per-element
// definition written plainly here, bit for bit, under every range split:
// group sizes below, at and above the vector width (the per-lane and the
// per-group paths), channel counts, in-place use and the IEEE edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/harness.h"
#include "common/module_fixture.h"
#include "tk/records.h"
#include "tk_host/normalization_conv.h"

using namespace tk;
using test::GuardedWords;

namespace {

// Each test fills a NormalizationApplyRecord with pointers to its inputs, runs the kernel on it
// and compares the output with what reference computes from the same record. The record holds raw
// pointers, so the vectors and locals behind it must outlive the run. Statistics are interleaved
// mean and variance, one pair per inner_size elements, while scale and bias hold one value per
// channel. The layout test works out its grouped expectation itself, because reference derives
// both the statistics and the channel index from the one inner_size.
EntryFn kernel() { return test::module().kernel("normalization_apply_f32"); }

struct Data {
  std::vector<float> input, scale, bias, stats;
};

// Takes the input apart from the record, so that an in-place run can be checked against the values
// from before the overwrite. The order of the operations matters, since the results are compared
// as bits.
std::vector<uint32_t> reference(const NormalizationApplyRecord& r, const float* input, int32_t n) {
  std::vector<float> y(n);
  for (int32_t i = 0; i < n; ++i) {
    // Groups run through the channels cyclically: with inner_size 7 and 4 channels, element 119 is
    // in group 17, so it uses stats[34], stats[35] and channel 1.
    const int32_t g = i / r.inner_size;
    const int32_t c = g % r.channels;
    const float m = r.stats[2 * g], v = r.stats[2 * g + 1];
    const float sum = r.epsilon + v;
    const float root = std::sqrt(sum);
    const float rr = 1.0f / root;
    const float rx = rr * input[i];
    const float rm = rr * m;
    const float d = rx - rm;
    const float ds = d * r.scale[c];
    y[i] = ds + r.bias[c];
  }
  return test::words_of(y);
}

// Values in a few magnitudes, with the mean near the values so that the
// subtraction after the products matters.
Data make_data(int32_t n, int32_t channels, int32_t inner_size) {
  Data d;
  // Rounds up so that a short last group gets statistics too: 120 elements in groups of 7 make 18
  // groups, the last with a single element.
  const int32_t groups = (n + inner_size - 1) / inner_size;
  for (int32_t i = 0; i < n; ++i) {
    const float magnitude = (i % 3 == 0) ? 1000.0f : (i % 3 == 1 ? 1.0f : 0.001f);
    // The remainder is 0 to 1008, so the factor before scaling by the magnitude runs from -1 to 1.
    d.input.push_back(magnitude * (static_cast<float>((i * 7907) % 1009) / 504.0f - 1.0f));
  }
  for (int32_t g = 0; g < groups; ++g) {
    d.stats.push_back(d.input[static_cast<size_t>(g) * inner_size] * 0.999f + 0.25f);
    // The variance stays between about 0.01 and 3.71, which keeps the square root above zero even
    // in the case whose epsilon is 0.
    d.stats.push_back(static_cast<float>(g % 11) * 0.37f + 0.01f);
  }
  for (int32_t c = 0; c < channels; ++c) {
    d.scale.push_back(0.5f + static_cast<float>(c) * 0.125f);
    d.bias.push_back(static_cast<float>(c) - 2.5f);
  }
  return d;
}

}  // namespace

TEST(NormalizationApply, MatchesDefinitionUnderEverySplit) {
  const struct {
    int32_t n, channels, inner_size;
    float epsilon;
  } cases[] = {
      {1, 1, 1, 1e-5f},     {37, 1, 1, 1e-5f},    {64, 5, 1, 0.0f},     {99, 3, 3, 1e-3f},
      {120, 4, 7, 1e-5f},   {128, 2, 8, 1e-5f},   {153, 3, 9, 1e-5f},   {1000, 3, 100, 1e-5f},
      {2050, 2, 1025, 0.1f}, {777, 7, 16, 1e-5f}, {500, 1, 500, 1e-5f}, {1203, 4, 13, 1e-5f},
  };
  for (const auto& c : cases) {
    const Data d = make_data(c.n, c.channels, c.inner_size);
    GuardedWords out(c.n);
    NormalizationApplyRecord record{c.epsilon,     c.channels,   c.inner_size,  0,
                                    d.input.data(), d.scale.data(), d.bias.data(), d.stats.data(),
                                    reinterpret_cast<float*>(out.data())};
    EXPECT_TRUE(test::outputs_under_splits(kernel(), &record, c.n, out, reference(record, d.input.data(), c.n)))
        << "n " << c.n << " channels " << c.channels << " inner " << c.inner_size;
  }
}

TEST(NormalizationApply, InPlace) {
  for (int32_t inner : {1, 5, 8, 30}) {
    const int32_t n = 301;
    const Data d = make_data(n, 3, inner);
    // The kernel overwrites this copy; d.input keeps the original values for the reference.
    std::vector<float> buffer = d.input;
    NormalizationApplyRecord record{1e-5f, 3, inner, 0, buffer.data(), d.scale.data(), d.bias.data(),
                                    d.stats.data(), buffer.data()};
    const std::vector<uint32_t> expected = reference(record, d.input.data(), n);
    test::pool().parallel_for(kernel(), &record, n, 7);
    EXPECT_EQ(test::words_of(buffer), expected) << "inner " << inner;
  }
}

TEST(NormalizationApply, EdgeCases) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One group of 9 per row; element 0 equals the mean.
  const struct {
    const char* what;
    float epsilon, mean, variance, x0;
    bool expect_bias_at_0;  // y[0] = bias exactly
    bool all_nan;
  } cases[] = {
      {"element at the mean gives the bias", 1e-5f, 3.7f, 2.0f, 3.7f, true, false},
      {"large mean at the mean", 1e-5f, 12345.678f, 0.5f, 12345.678f, true, false},
      {"variance below -epsilon gives NaN", 1e-5f, 1.0f, -1.0f, 2.0f, false, true},
      {"epsilon + v = 0: r infinite", 0.0f, 1.0f, 0.0f, 1.0f, false, true},
      {"infinite variance: r = 0", 0.0f, 1.0f, inf, 5.0f, true, false},
      {"NaN input", 1e-5f, 1.0f, 1.0f, nan, false, false},
  };
  for (const auto& c : cases) {
    std::vector<float> input(9);
    // A NaN x0 makes all nine inputs NaN, as adding to NaN gives NaN.
    for (int k = 0; k < 9; ++k) input[k] = c.x0 + static_cast<float>(k) * 0.5f;
    const float stats[2] = {c.mean, c.variance};
    const float scale = 1.5f, bias = -0.25f;
    GuardedWords out(9);
    NormalizationApplyRecord record{c.epsilon, 1, 9, 0, input.data(), &scale, &bias, stats,
                                    reinterpret_cast<float*>(out.data())};
    const std::vector<uint32_t> expected = reference(record, input.data(), 9);
    EXPECT_TRUE(test::outputs_under_splits(kernel(), &record, 9, out, expected)) << c.what;
    // With x equal to the mean both products are the same and their difference is 0; with infinite
    // variance r is 0 and both products are 0. Either way 0 * 1.5 + bias leaves exactly -0.25.
    if (c.expect_bias_at_0) {
      EXPECT_EQ(test::float_of(out[0]), bias) << c.what;
    }
    if (c.all_nan) {
      // A negative sum makes the square root NaN. A zero sum makes r infinite, and both products
      // are then infinite, so their difference is NaN.
      for (int k = 0; k < 9; ++k) EXPECT_TRUE(std::isnan(test::float_of(out[k]))) << c.what << " " << k;
    }
  }
}

TEST(NormalizationApply, SubtractsAfterMultiplying) {
  // Values and a mean close together and large: r x - r m differs in its
  // last bits from (x - m) r; the kernel gives the former.
  std::vector<float> input(64);
  for (int k = 0; k < 64; ++k) input[k] = 1000.0f + static_cast<float>(k) * 0.0625f;
  const float stats[2] = {1001.0f, 0.3f};
  const float scale = 1.0f, bias = 0.0f;
  std::vector<float> out(64);
  // Epsilon 0, scale 1 and bias 0 leave the bare difference r x - r m in the output, and let r be
  // recomputed below from the variance alone.
  NormalizationApplyRecord record{0.0f, 1, 64, 0, input.data(), &scale, &bias, stats, out.data()};
  host::run_on_caller(kernel(), &record, 64);
  EXPECT_EQ(test::words_of(out), reference(record, input.data(), 64));
  const float r = 1.0f / std::sqrt(0.3f);
  int differing = 0;
  // Counts elements where the other order gives a different value. Without at least one, the
  // comparison above could not tell the two orders apart.
  for (int k = 0; k < 64; ++k) differing += out[k] != (input[k] - 1001.0f) * r;
  EXPECT_GT(differing, 0);
}

TEST(NormalizationApply, InstanceAndGroupLayouts) {
  // N = 2, C = 6, spatial 5 x 7; group norm with 3 groups of 2 channels.
  const std::vector<int32_t> shape = {2, 6, 5, 7};
  const int32_t n = 2 * 6 * 35;
  const Data d = make_data(n, 6, 35);
  const std::vector<float> instance_stats = host::group_statistics(d.input, 35);
  const std::vector<float> group_stats = host::group_statistics(d.input, 70);
  // 420 elements in groups of 70 make 6 groups, with two floats for each.
  ASSERT_EQ(group_stats.size(), 2u * 6);

  std::vector<float> out(n);
  auto instance = host::instance_normalization(shape, d.input.data(), out.data(), d.scale.data(), d.bias.data(),
                                               instance_stats.data(), 1e-5f);
  EXPECT_EQ(instance.count, n);
  test::pool().parallel_for(kernel(), &instance.record, instance.count);
  // The reference reads the same record as the kernel, so this checks the arithmetic; the slice
  // means below also depend on the layout in the record.
  EXPECT_EQ(test::words_of(out), reference(instance.record, d.input.data(), n));
  // Normalised with its own statistics, each (n, c) slice has mean bias[c].
  for (int32_t g = 0; g < 12; ++g) {
    double sum = 0;
    for (int32_t k = 0; k < 35; ++k) sum += out[g * 35 + k];
    // Subtracting the slice's own mean leaves a sum near zero, so only the bias remains, within
    // rounding. Slice 7 is channel 1, with bias -1.5.
    EXPECT_NEAR(sum / 35, d.bias[g % 6], 1e-3) << g;
  }

  auto grouped = host::group_normalization(shape, 3, d.input.data(), out.data(), d.scale.data(), d.bias.data(),
                                           group_stats.data(), 1e-5f);
  test::pool().parallel_for(kernel(), &grouped.record, grouped.count);
  // The reference with each element's statistics taken from its group.
  for (int32_t i = 0; i < n; ++i) {
    // Element 250 is in slice 7, so it takes channel 1 for scale and bias but group 3 for its
    // statistics, shared with slice 6.
    const int32_t c = (i / 35) % 6, group = (i / 35) / 2;
    const float m = group_stats[2 * group], v = group_stats[2 * group + 1];
    const float r = 1.0f / std::sqrt(1e-5f + v);
    const float y = (r * d.input[i] - r * m) * d.scale[c] + d.bias[c];
    ASSERT_EQ(__builtin_bit_cast(uint32_t, out[i]), __builtin_bit_cast(uint32_t, y)) << i;
  }
}
