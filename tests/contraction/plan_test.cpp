// Which records take which loops: every layout the host's builders make is
// brought to its canonical form and recognised, with the matrix it stands
// for, the operand that supplies the rows and the loop that runs it; the
// layouts that are not products or sums of strided operands are left to the
// general path. (That all give the same bits is checked by the kernel
// tests.)
#include <gtest/gtest.h>

#include <vector>

#include "kernels/linalg/contraction_plan.h"
#include "tk_host/contraction.h"

namespace tk::kernels::contraction {
namespace {

using host::MatmulOptions;
using host::Shape;

TEST(ContractionPlan, HostProductsTakeTheBlockedLoops) {
  struct Row {
    Shape a, b;
    MatmulOptions options;
    int64_t m, n, k;  // the matrix the loops see: m x n outputs, k terms each
    Loop loop;
    bool rows_from_b = false;
  };
  const Row rows[] = {
      {{37, 300}, {300, 129}, {}, 37, 129, 300, Loop::tiles},
      {{1024, 1024}, {1024, 1024}, {}, 1024, 1024, 1024, Loop::tiles},
      {{300, 37}, {300, 129}, {true, false}, 37, 129, 300, Loop::tiles},   // a transposed
      {{37, 300}, {129, 300}, {false, true}, 37, 129, 300, Loop::tiles},   // b transposed
      {{300, 37}, {129, 300}, {true, true}, 37, 129, 300, Loop::tiles},    // both
      {{64, 128, 128}, {64, 128, 128}, {}, 128, 128, 128, Loop::tiles},    // batched
      // b broadcast over the batch: the batch and the rows merge.
      {{8, 5, 6}, {6, 7}, {}, 40, 7, 6, Loop::tiles},
      {{5, 6}, {4, 6, 7}, {}, 5, 7, 6, Loop::tiles},                       // a broadcast over the batch
      {{2, 1, 5, 6}, {1, 3, 6, 7}, {}, 5, 7, 6, Loop::tiles},              // both batch axes broadcast
      {{4096}, {4096, 4096}, {}, 1, 4096, 4096, Loop::stream},             // vector times matrix
      // Matrix times vector: the columns of the one row come from a.
      {{4096, 4096}, {4096}, {}, 1, 4096, 4096, Loop::transposed, true},
      {{3, 1, 64}, {3, 64, 10}, {}, 1, 10, 64, Loop::stream},              // batched vector-matrix rows
      {{64}, {100, 64}, {false, true}, 1, 100, 64, Loop::transposed},      // vector times a transposed matrix
      {{5, 1}, {1, 7}, {}, 5, 7, 1, Loop::tiles},                          // K = 1: an outer product
      {{1, 1}, {1, 1}, {}, 1, 1, 1, Loop::tiles},
      {{64, 768}, {3072, 768}, {false, true}, 64, 3072, 768, Loop::tiles},  // x @ W^T
      {{768}, {3072, 768}, {false, true}, 1, 3072, 768, Loop::transposed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.a) + " x " + ::testing::PrintToString(row.b));
    const MatmulRecord r = host::make_matmul_record(nullptr, row.a, nullptr, row.b, nullptr, row.options);
    MatmulPlan p{};
    ASSERT_TRUE(plan_matmul(r, p));
    EXPECT_EQ(p.m, row.m);
    EXPECT_EQ(p.n, row.n);
    EXPECT_EQ(p.k, row.k);
    EXPECT_EQ(p.runs.runs, 1);
    EXPECT_EQ(p.loop, row.loop);
    EXPECT_EQ(p.rows_from_b, row.rows_from_b);
  }
}

// The layer builders' records: the column product of a transposed
// convolution (six output axes that merge to four: batch n on the input,
// batch o on the weights, the input positions as rows, the taps as
// columns) and the group sums of products (dot lanes).
TEST(ContractionPlan, LayerRecordsTakeTheBlockedLoops) {
  MatmulPlan p{};
  const Shape input = {1, 128, 32, 32}, weights = {128, 64, 4, 4};
  ASSERT_TRUE(plan_matmul(host::make_conv_transpose_columns_record(nullptr, input, nullptr, weights, nullptr), p));
  EXPECT_EQ(p.m, 32 * 32);
  EXPECT_EQ(p.n, 16);
  EXPECT_EQ(p.k, 128);
  EXPECT_TRUE(p.rows_from_b);
  EXPECT_EQ(p.loop, Loop::tiles);
  EXPECT_EQ(p.r_m, 1);
  EXPECT_EQ(p.c_n, 1);

  const Shape norm = {2, 256, 64, 64};
  ASSERT_TRUE(plan_matmul(host::make_group_dot_record(nullptr, nullptr, norm, 32, nullptr), p));
  EXPECT_EQ(p.n, 64);  // (n, g) merge: one row of 64 dot products
  EXPECT_EQ(p.k, 8 * 64 * 64);
  EXPECT_EQ(p.loop, Loop::dot);
  ReducePlan rp{};
  ASSERT_TRUE(plan_reduce(host::make_group_sum_record(nullptr, norm, 32, nullptr), rp));
  EXPECT_EQ(rp.n, 64);
  EXPECT_EQ(rp.loop, Loop::transposed);
  EXPECT_EQ(rp.runs.runs, 1);
}

TEST(ContractionPlan, HostSumsTakeTheBlockedLoops) {
  struct Row {
    Shape shape;
    std::vector<int32_t> axes;
    bool keepdims;
    int64_t n, k;  // the innermost output extent, the terms per output
    Loop loop;
    int64_t runs = 1;  // runs of terms the reduction axes give
    bool merge = true;
  };
  const Row rows[] = {
      {{4096, 4096}, {0}, false, 4096, 4096, Loop::stream},  // over the outer axis
      {{4096, 4096}, {1}, false, 4096, 4096, Loop::transposed},  // over the innermost axis
      {{4096, 4096}, {1}, true, 4096, 4096, Loop::transposed},
      {{2, 3, 40}, {1}, false, 40, 3, Loop::stream},         // a middle axis
      {{2, 3, 40}, {1}, true, 40, 3, Loop::stream},
      {{2, 3, 40}, {0, 1}, false, 40, 6, Loop::stream},      // adjacent axes merge into one
      {{2, 3, 40}, {0, 1}, false, 40, 6, Loop::stream, 1, false},  // also when the record keeps them apart
      {{2, 3, 40}, {1, 2}, false, 2, 120, Loop::transposed},
      {{2, 3, 40}, {1, 2}, false, 2, 120, Loop::transposed, 1, false},
      {{5, 7}, {0, 1}, false, 1, 35, Loop::transposed},      // everything: one output
      {{6, 1, 9}, {0, 1}, true, 9, 6, Loop::stream},         // extent-1 axes drop out
      {{6, 1, 9}, {1}, false, 54, 1, Loop::stream},          // one term per output: the outputs merge
      {{2, 3, 4}, {0, 2}, false, 3, 8, Loop::transposed, 2},  // runs of 4 terms, stepped by the outer axis
      {{32, 8, 64, 64}, {1, 2, 3}, false, 32, 8 * 64 * 64, Loop::transposed},  // group sums
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.shape) + " over " + ::testing::PrintToString(row.axes));
    const ReduceSumRecord r = host::make_reduce_sum_record(nullptr, row.shape, row.axes, nullptr,
                                                           {.keepdims = row.keepdims, .merge_axes = row.merge});
    ReducePlan p{};
    ASSERT_TRUE(plan_reduce(r, p));
    EXPECT_EQ(p.n, row.n);
    EXPECT_EQ(p.k, row.k);
    EXPECT_EQ(p.loop, row.loop);
    EXPECT_EQ(p.runs.runs, row.runs);
  }
}

// What is not a product or sum of strided operands: terms or outputs
// repeated in groups (an innermost divisor other than 1), interleaved index
// spaces (an outer divisor that is not a multiple of the run or the matrix),
// offsets that may wrap in 32 bits.
TEST(ContractionPlan, OtherLayoutsAreLeftToTheGeneralPath) {
  MatmulRecord r = host::make_matmul_record(nullptr, Shape{5, 6}, nullptr, Shape{6, 7}, nullptr);
  MatmulPlan mp{};
  ASSERT_TRUE(plan_matmul(r, mp));
  MatmulRecord bad = r;
  bad.reduce_divisors[kAxes - 1] = 2;  // j / 2: each term used twice
  EXPECT_FALSE(plan_matmul(bad, mp));
  bad = r;
  bad.out_divisors[kAxes - 1] = 2;  // each output repeated twice
  EXPECT_FALSE(plan_matmul(bad, mp));
  bad = r;
  bad.out_divisors[kAxes - 2] = 3;  // rows every third output: not a multiple of the 7 columns
  EXPECT_FALSE(plan_matmul(bad, mp));
  bad = r;
  bad.out_strides_a[kAxes - 2] = 0x20000000;  // 4 rows of 2^29: offsets up to 2^31 + ...
  EXPECT_FALSE(plan_matmul(bad, mp));

  const int32_t outer_and_inner[] = {0, 2};
  ReduceSumRecord s = host::make_reduce_sum_record(nullptr, Shape{2, 3, 4}, outer_and_inner, nullptr);
  ReducePlan rp{};
  ASSERT_TRUE(plan_reduce(s, rp));
  s.reduce_divisors[kAxes - 2] = 3;  // the outer axis' coordinate changes inside a run of 4
  EXPECT_FALSE(plan_reduce(s, rp));
}

}  // namespace
}  // namespace tk::kernels::contraction
