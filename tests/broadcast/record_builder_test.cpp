// The host's broadcast record builder: walks from shapes, axis merging,
// shape errors.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "common/broadcast_reference.h"
#include "tk_host/broadcast.h"

using namespace tk;
using tk::test::Shape;

namespace {

struct WalkCase {
  Shape output, operand;
  bool merge;
  std::vector<int32_t> dims, strides;  // innermost first; their size is the rank
};

void expect_walk(const WalkCase& c) {
  SCOPED_TRACE("output " + test::shape_text(c.output) + ", operand " + test::shape_text(c.operand) +
               (c.merge ? ", merged" : ", unmerged"));
  const OperandWalk w = host::make_walk(c.output, c.operand, {.merge_axes = c.merge});
  ASSERT_EQ(w.rank, static_cast<int32_t>(c.dims.size())) << test::walk_text(w);
  for (size_t k = 0; k < c.dims.size(); ++k) {
    EXPECT_EQ(w.dims[k], c.dims[k]) << "axis " << k << " " << test::walk_text(w);
    EXPECT_EQ(w.strides[k], c.strides[k]) << "axis " << k << " " << test::walk_text(w);
  }
}

TEST(RecordBuilder, WalksOfKnownShapes) {
  const WalkCase cases[] = {
      // Output 2x3x4 without merging: one walk axis per output axis.
      {{2, 3, 4}, {2, 3, 4}, false, {4, 3, 2}, {1, 0, 0}},
      {{2, 3, 4}, {3, 1}, false, {4, 3, 2}, {0, 1, -3}},
      {{2, 3, 4}, {4}, false, {4, 3, 2}, {1, -4, 0}},
      {{2, 3, 4}, {1}, false, {4, 3, 2}, {0, 0, 0}},
      {{2, 3, 4}, {}, false, {4, 3, 2}, {0, 0, 0}},
      // The same with merging: contiguous or jointly held axes fold together.
      {{2, 3, 4}, {2, 3, 4}, true, {24}, {1}},
      {{2, 3, 4}, {3, 1}, true, {4, 3, 2}, {0, 1, -3}},
      {{2, 3, 4}, {4}, true, {4, 6}, {1, -4}},
      {{2, 3, 4}, {1, 1, 1}, true, {24}, {0}},
      {{4, 3}, {4, 1}, true, {3, 4}, {0, 1}},
      {{4, 3}, {4, 3}, true, {12}, {1}},
      // Axes of extent 1 are dropped when merging, kept otherwise.
      {{2, 1, 3}, {1, 1, 3}, true, {3, 2}, {1, -3}},
      {{2, 1, 3}, {1, 1, 3}, false, {3, 1, 2}, {1, -3, 0}},
      {{5, 1, 7}, {5, 1, 7}, false, {7, 1, 5}, {1, -7, 7}},
      // A single output element: one axis of extent 1 either way.
      {{}, {}, true, {1}, {0}},
      {{}, {}, false, {1}, {0}},
      {{1, 1}, {1}, true, {1}, {0}},
  };
  for (const WalkCase& c : cases) expect_walk(c);
}

// For random shapes, both with and without merging: the extents multiply to
// the element count, the stride flag is 0 or 1, and the quotient form of the
// carry steps (offset = sum over k of floor(i / (D[0]...D[k-1])) * S[k])
// finds the same element as the output coordinates do, for every index.
TEST(RecordBuilder, CarryStepsFindTheElementOfEveryIndex) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    const int rank = static_cast<int>(rng() % 7);
    Shape output(rank), operand;
    for (int32_t& e : output) e = 1 + static_cast<int32_t>(rng() % 4);
    const int dropped = rank ? static_cast<int>(rng() % (rank + 1)) : 0;
    for (int k = dropped; k < rank; ++k) operand.push_back(rng() % 3 == 0 ? 1 : output[k]);
    const int64_t n = test::count_of(output);
    for (bool merge : {true, false}) {
      const OperandWalk w = host::make_walk(output, operand, {.merge_axes = merge});
      SCOPED_TRACE(test::shape_text(output) + " " + test::shape_text(operand) + " " + test::walk_text(w));
      ASSERT_GE(w.rank, 1);
      ASSERT_LE(w.rank, kMaxRank);
      int64_t product = 1;
      for (int k = 0; k < w.rank; ++k) product *= w.dims[k];
      ASSERT_EQ(product, n);
      ASSERT_TRUE(w.strides[0] == 0 || w.strides[0] == 1);
      if (!merge) {
        ASSERT_EQ(w.rank, std::max(rank, 1));
      }
      for (int64_t i = 0; i < n; ++i) {
        int64_t offset = 0, below = 1;
        for (int k = 0; k < w.rank; ++k) {
          offset += (i / below) * w.strides[k];
          below *= w.dims[k];
        }
        ASSERT_EQ(offset, test::operand_offset(output, operand, i)) << "index " << i;
      }
    }
  }
}

// Records built from two operand shapes and their broadcast never hold both
// operands along an innermost walk axis of more than one element.
TEST(RecordBuilder, NeverHoldsBothOperandsAlongTheInnermostAxis) {
  std::mt19937 rng(8);
  for (int trial = 0; trial < 500; ++trial) {
    Shape a, b;
    const int rank = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < rank; ++k) {
      const int32_t e = 1 + static_cast<int32_t>(rng() % 3);
      a.push_back(rng() % 2 ? e : 1);
      b.push_back(rng() % 2 ? e : 1);
    }
    const Shape out = host::broadcast_shapes(a, b);
    for (bool merge : {true, false}) {
      float x = 0;
      const BroadcastRecord r = host::make_broadcast_record(&x, a, &x, b, &x, out, {.merge_axes = merge});
      EXPECT_TRUE(test::runs_are_sound(r.walk_a, r.walk_b))
          << test::shape_text(a) << " " << test::shape_text(b) << (merge ? " merged " : " unmerged ")
          << test::walk_text(r.walk_a) << " " << test::walk_text(r.walk_b);
    }
  }
}

TEST(RecordBuilder, ClashingShapesThrow) {
  EXPECT_EQ(host::broadcast_shapes(Shape{3, 1}, Shape{2, 1, 4}), (Shape{2, 3, 4}));
  EXPECT_EQ(host::broadcast_shapes(Shape{}, Shape{5}), (Shape{5}));
  EXPECT_THROW(host::broadcast_shapes(Shape{3, 4}, Shape{2, 4}), std::invalid_argument);
  EXPECT_THROW(host::broadcast_shapes(Shape{2, 3}, Shape{3, 2}), std::invalid_argument);
  for (bool merge : {true, false}) {
    EXPECT_THROW(host::make_walk(Shape{2, 3}, Shape{3, 3}, {.merge_axes = merge}), std::invalid_argument);
    EXPECT_THROW(host::make_walk(Shape{2, 3}, Shape{2, 2}, {.merge_axes = merge}), std::invalid_argument);
    // An operand with more axes than the output does not broadcast to it.
    EXPECT_THROW(host::make_walk(Shape{3}, Shape{1, 3}, {.merge_axes = merge}), std::invalid_argument);
  }
  float x[6] = {}, out[6] = {};
  EXPECT_THROW(host::make_broadcast_record(x, Shape{2, 3}, x, Shape{4}, out, Shape{2, 3}), std::invalid_argument);
  EXPECT_THROW(host::make_linear_combination_record(x, Shape{3, 3}, x, Shape{3}, out, Shape{2, 3}, 1, 1),
               std::invalid_argument);
}

TEST(RecordBuilder, AtMostEightAxes) {
  const Shape nine(9, 2);
  const Shape alternating9 = {2, 1, 2, 1, 2, 1, 2, 1, 2};  // no two neighbours merge
  const Shape alternating8 = {1, 2, 1, 2, 1, 2, 1, 2};
  for (bool merge : {true, false})
    EXPECT_THROW(host::make_walk(nine, alternating9, {.merge_axes = merge}), std::invalid_argument);
  EXPECT_THROW(host::make_walk(nine, nine, {.merge_axes = false}), std::invalid_argument);
  EXPECT_EQ(host::make_walk(nine, nine, {.merge_axes = true}).rank, 1);
  EXPECT_EQ(host::make_walk(Shape(8, 2), alternating8, {.merge_axes = true}).rank, 8);
  EXPECT_EQ(host::make_walk(Shape(8, 2), alternating8, {.merge_axes = false}).rank, 8);
}

TEST(RecordBuilder, RecordsCarryPointersCoefficientsAndBothWalks) {
  float a[3] = {}, b[8] = {}, out[24] = {};
  const Shape sa = {3, 1}, sb = {2, 1, 4}, so = {2, 3, 4};
  for (bool merge : {true, false}) {
    const host::WalkOptions o{.merge_axes = merge};
    const OperandWalk wa = host::make_walk(so, sa, o), wb = host::make_walk(so, sb, o);
    const BroadcastRecord r = host::make_broadcast_record(a, sa, b, sb, out, so, o);
    EXPECT_EQ(r.a, a);
    EXPECT_EQ(r.b, b);
    EXPECT_EQ(r.output, out);
    EXPECT_EQ(std::memcmp(&r.walk_a, &wa, sizeof wa), 0);
    EXPECT_EQ(std::memcmp(&r.walk_b, &wb, sizeof wb), 0);
    const LinearCombinationRecord l = host::make_linear_combination_record(a, sa, b, sb, out, so, 2.5f, -0.0f, o);
    EXPECT_EQ(l.a, a);
    EXPECT_EQ(l.b, b);
    EXPECT_EQ(l.output, out);
    EXPECT_EQ(test::bits_of(l.coef_a), test::bits_of(2.5f));
    EXPECT_EQ(test::bits_of(l.coef_b), test::bits_of(-0.0f));
    EXPECT_EQ(std::memcmp(&l.walk_a, &wa, sizeof wa), 0);
    EXPECT_EQ(std::memcmp(&l.walk_b, &wb, sizeof wb), 0);
  }
}

}  // namespace
