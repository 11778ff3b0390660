// reduce_sum_f32 over sums along the innermost axis, an outer axis, several
// axes and all of them, with and without kept axes; each as built, walked
// backwards and through the general path, under every range split. Then the
// sums' edge cases.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "contraction/contraction_tester.h"

namespace tk::test::contraction {
namespace {

using host::Shape;

// Axes may be negative, out of order or absent, and an extent may be zero. `keepdims` changes the
// output's shape but not its element count or values.
struct ReduceCase {
  Shape shape;
  std::vector<int32_t> axes;
  bool keepdims = false;
};

// The sums from the shape alone: for each output element (the kept axes'
// coordinates) add the elements over the summed axes in row-major order.
std::vector<float> sums_from_shape(const ReduceCase& c, const std::vector<float>& in) {
  const size_t rank = c.shape.size();
  std::vector<bool> summed(rank, false);
  // A mask makes the order of the axes irrelevant: {4, 0, 2} marks the same axes as {0, 2, 4}, and
  // -1 in rank 2 becomes 1.
  for (int32_t axis : c.axes) summed[static_cast<size_t>(axis < 0 ? axis + static_cast<int32_t>(rank) : axis)] = true;
  Shape kept, gone;
  for (size_t d = 0; d < rank; ++d) (summed[d] ? gone : kept).push_back(c.shape[d]);
  const int64_t outputs = host::element_count(kept), terms = host::element_count(gone);
  std::vector<float> out;
  for (int64_t o = 0; o < outputs; ++o) {
    // Starting from +0 and adding one term at a time fixes the rounding that the results are held
    // to. With a summed extent of 0 the term loop never runs, so the output is 0 and `in` is not
    // read.
    float acc = 0.0f;
    for (int64_t t = 0; t < terms; ++t) {
      // Input coordinates from o (kept axes) and t (summed axes).
      int64_t ro = o, rt = t, index = 0, stride = 1;
      // The innermost axis is peeled off first. `stride` grows over kept and summed axes alike,
      // because it measures the full input, while `ro` and `rt` shrink only at their own axes. For
      // shape {5, 7, 9} over {0, 2}, o = 3 and t = 10 give coordinates 1, 3, 1 from the innermost
      // outwards, so index = 1 + 3 * 9 + 1 * 63 = 91.
      for (size_t d = rank; d-- > 0;) {
        int64_t coord;
        if (summed[d]) {
          coord = rt % c.shape[d];
          rt /= c.shape[d];
        } else {
          coord = ro % c.shape[d];
          ro /= c.shape[d];
        }
        index += coord * stride;
        stride *= c.shape[d];
      }
      acc = acc + in[static_cast<size_t>(index)];
    }
    out.push_back(acc);
  }
  return out;
}

void check_case(const ReduceCase& c, const std::vector<float>& in, host::ReduceOptions options) {
  const Shape out_shape = host::reduce_shape(c.shape, c.axes, options.keepdims);
  const int32_t n = static_cast<int32_t>(host::element_count(out_shape));
  const std::vector<float> known = sums_from_shape(c, in);
  // A mismatch returns from this helper only, so the caller's loop still goes on to its next case.
  ASSERT_EQ(known.size(), static_cast<size_t>(n));
  const ReduceSumRecord record = host::make_reduce_sum_record(in.data(), c.shape, c.axes, nullptr, options);
  check_variants("reduce_sum_f32", record, n, &known);
}

std::string case_name(const ReduceCase& c) {
  std::string t = "[";
  for (size_t i = 0; i < c.shape.size(); ++i) t += (i ? "," : "") + std::to_string(c.shape[i]);
  t += "] over {";
  for (size_t i = 0; i < c.axes.size(); ++i) t += (i ? "," : "") + std::to_string(c.axes[i]);
  return t + "}" + (c.keepdims ? " keepdims" : "");
}

const ReduceCase kCases[] = {
    {{37, 53}, {1}},
    {{37, 53}, {0}},
    {{37, 53}, {0, 1}},
    {{1, 300}, {1}},
    {{300, 1}, {0}},
    {{300, 7}, {1}},
    {{7, 300}, {0}},
    {{17, 1025}, {-1}},
    {{1025, 19}, {0}, true},
    {{5, 7, 9}, {1}},
    {{5, 7, 9}, {0, 2}},
    {{5, 7, 9}, {1, 2}, true},
    {{5, 7, 9}, {0, 1}},
    {{3, 1, 130, 17}, {2}, true},
    {{3, 1, 130, 17}, {1, 3}},
    {{2, 3, 4, 5, 6}, {1, 3}},
    {{2, 3, 4, 5, 6}, {4, 0, 2}, true},
    {{2, 3, 2, 3, 2, 3, 2, 3}, {7}},
    {{1000}, {0}},
    {{64, 0, 8}, {1}},
    {{6, 10}, {}},
};

TEST(ReduceSum, ShapesAndAxes) {
  for (const ReduceCase& c : kCases) {
    SCOPED_TRACE(case_name(c));
    const std::vector<float> in = test_values(host::element_count(c.shape), 7);
    // Both settings must meet the same sums. For {5, 7, 9} over {1, 2}, merging walks one axis of
    // 63 terms, otherwise two axes of 7 and 9.
    for (const bool merge : {true, false}) {
      SCOPED_TRACE(merge ? "merged axes" : "axes as given");
      check_case(c, in, {c.keepdims, merge});
    }
  }
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A [rows, k] tensor whose rows all hold `terms`, summed along the rows, and
// its transpose [k, rows] summed along the columns: every output is `want`.
void check_terms(const std::vector<float>& terms, float want) {
  const int32_t k = static_cast<int32_t>(terms.size());
  for (const int32_t rows : {1, 9, 20}) {
    // `by_rows` grows by appending, but `by_columns` needs its full size first because it is
    // filled by index: with 9 rows, term 1 occupies elements 9 to 17.
    std::vector<float> by_rows, by_columns(static_cast<size_t>(rows * k));
    for (int32_t r = 0; r < rows; ++r) by_rows.insert(by_rows.end(), terms.begin(), terms.end());
    for (int32_t t = 0; t < k; ++t)
      for (int32_t r = 0; r < rows; ++r) by_columns[static_cast<size_t>(t * rows + r)] = terms[t];
    const std::vector<float> known(static_cast<size_t>(rows), want);
    const int32_t inner[] = {1}, outer[] = {0};
    // Here the terms of one output are adjacent; in the transposed record below they lie `rows`
    // elements apart.
    check_variants("reduce_sum_f32", host::make_reduce_sum_record(by_rows.data(), Shape{rows, k}, inner, nullptr),
                   rows, &known, false);
    check_variants("reduce_sum_f32", host::make_reduce_sum_record(by_columns.data(), Shape{k, rows}, outer, nullptr),
                   rows, &known, false);
  }
}

TEST(ReduceSum, SumIsSequential) {
  // Floats near 1e8 are 8 apart, so adding 1 rounds back to 1e8 and the total is 0. Cancelling the
  // large terms first would give 1.
  check_terms({1.0e8f, 1.0f, -1.0e8f}, 0.0f);
  // Each of the eight ones is lost separately. Partial sums that gathered them first would add 8,
  // which is representable, and end at 8.
  check_terms({1.0e8f, 1, 1, 1, 1, 1, 1, 1, 1, -1.0e8f}, 0.0f);
}

// The +0 start decides the sign: +0 + -0 is +0, whereas starting from the first term would leave
// -0.
TEST(ReduceSum, NegativeZerosSumToPositiveZero) { check_terms({-0.0f, -0.0f, -0.0f}, 0.0f); }

TEST(ReduceSum, NaNAndInfinityPropagate) {
  check_terms({1.0f, kInf, 2.0f}, kInf);
  check_terms({kInf, 1.0f, -kInf}, kNaN);
  check_terms({kNaN, 1.0f}, kNaN);
  // The first two terms overflow to +infinity, and adding -infinity then gives NaN. Taking
  // -infinity earlier would give -infinity instead.
  check_terms({3.0e38f, 3.0e38f, -kInf}, kNaN);
}

TEST(ReduceSum, ZeroTermsWriteZerosAndReadNothing) {
  const int32_t axes[] = {1};
  // The input is null, so a kernel that loaded even one element would fault instead of writing the
  // 33 zeros.
  ReduceSumRecord record = host::make_reduce_sum_record(nullptr, Shape{33, 0}, axes, nullptr);
  run_splits("reduce_sum_f32", record, std::vector<float>(33, 0.0f));
}

TEST(ReduceSum, RankZeroReductionAddsTheElementRepeatedly) {
  const std::vector<float> in = test_values(10, 8);
  const int32_t no_axes[] = {0};
  // The empty span borrows a one-element array, since C++ has no zero-length arrays; its 0 is
  // never used as an axis.
  ReduceSumRecord record = host::make_reduce_sum_record(in.data(), Shape{10}, std::span<const int32_t>(no_axes, 0), nullptr);
  // Set by hand after building: with no reduction axis to move the input position, all three terms
  // read the same element.
  record.reduce_rank = 0;
  record.reduce_size = 3;
  std::vector<float> want;
  for (float x : in) want.push_back(((0.0f + x) + x) + x);
  run_splits("reduce_sum_f32", record, want);
}

TEST(ReduceSum, RankZeroOutputGivesOneSumEverywhere) {
  const std::vector<float> in = test_values(300, 9);
  const int32_t all[] = {0};
  const ReduceSumRecord record = host::make_reduce_sum_record(in.data(), Shape{300}, all, nullptr);
  ASSERT_EQ(record.out_rank, 0);
  float sum = 0.0f;
  for (float x : in) sum = sum + x;
  // The shape has one element, but the record is run for 7 outputs. With no output axes the output
  // index cannot move the input position, so all 7 hold the same sum.
  const std::vector<float> known(7, sum);
  check_variants("reduce_sum_f32", record, 7, &known);
}

}  // namespace
}  // namespace tk::test::contraction
