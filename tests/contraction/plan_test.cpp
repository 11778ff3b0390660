// Which records take the blocked loops: every layout a host's builders make
// for the usual products and sums is recognised, with the matrix it stands
// for, and the layouts outside them are left to the general path. (That
// both give the same bits is checked by the kernel tests.)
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
  };
  const Row rows[] = {
      {{37, 300}, {300, 129}, {}, 37, 129, 300},
      {{1024, 1024}, {1024, 1024}, {}, 1024, 1024, 1024},
      {{300, 37}, {300, 129}, {true, false}, 37, 129, 300},   // a transposed
      {{37, 300}, {129, 300}, {false, true}, 37, 129, 300},   // b transposed
      {{300, 37}, {129, 300}, {true, true}, 37, 129, 300},    // both
      {{64, 128, 128}, {64, 128, 128}, {}, 128, 128, 128},    // batched
      {{8, 5, 6}, {6, 7}, {}, 5, 7, 6},                       // b broadcast over the batch
      {{5, 6}, {4, 6, 7}, {}, 5, 7, 6},                       // a broadcast over the batch
      {{2, 1, 5, 6}, {1, 3, 6, 7}, {}, 5, 7, 6},              // both batch axes broadcast
      {{4096}, {4096, 4096}, {}, 1, 4096, 4096},              // vector times matrix
      {{4096, 4096}, {4096}, {}, 4096, 1, 4096},              // matrix times vector
      {{3, 1, 64}, {3, 64, 10}, {}, 1, 10, 64},               // batched vector-matrix rows
      {{64}, {100, 64}, {false, true}, 1, 100, 64},           // vector times a transposed matrix
      {{5, 1}, {1, 7}, {}, 5, 7, 1},                          // K = 1: an outer product
      {{1, 1}, {1, 1}, {}, 1, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.a) + " x " + ::testing::PrintToString(row.b));
    const MatmulRecord r = host::make_matmul_record(nullptr, row.a, nullptr, row.b, nullptr, row.options);
    MatmulPlan p{};
    ASSERT_TRUE(plan_matmul(r, p));
    EXPECT_EQ(p.m, row.m);
    EXPECT_EQ(p.n, row.n);
    EXPECT_EQ(p.k, row.k);
  }
}

TEST(ContractionPlan, HostSumsTakeTheBlockedLoops) {
  struct Row {
    Shape shape;
    std::vector<int32_t> axes;
    bool keepdims;
    int64_t n, k;  // the innermost output extent, the terms per output
  };
  const Row rows[] = {
      {{4096, 4096}, {0}, false, 4096, 4096},  // over the outer axis
      {{4096, 4096}, {1}, false, 4096, 4096},  // over the innermost axis
      {{4096, 4096}, {1}, true, 4096, 4096},
      {{2, 3, 40}, {1}, false, 40, 3},         // a middle axis
      {{2, 3, 40}, {1}, true, 40, 3},
      {{2, 3, 40}, {0, 1}, false, 40, 6},      // adjacent axes merge into one
      {{2, 3, 40}, {1, 2}, false, 2, 120},
      {{5, 7}, {0, 1}, false, 1, 35},          // everything: one output
      {{6, 1, 9}, {0, 1}, true, 9, 6},         // extent-1 axes drop out
      {{6, 1, 9}, {1}, false, 9, 1},           // one term per output
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.shape) + " over " + ::testing::PrintToString(row.axes));
    const ReduceSumRecord r =
        host::make_reduce_sum_record(nullptr, row.shape, row.axes, nullptr, {.keepdims = row.keepdims});
    ReducePlan p{};
    ASSERT_TRUE(plan_reduce(r, p));
    EXPECT_EQ(p.n, row.n);
    EXPECT_EQ(p.k, row.k);
  }
}

// Two reduction axes (axes that are not adjacent, or kept apart), or one
// whose coordinate is not j itself, are the general path's.
TEST(ContractionPlan, OtherLayoutsAreLeftToTheGeneralPath) {
  const int32_t outer_and_inner[] = {0, 2};
  ReducePlan rp{};
  EXPECT_FALSE(plan_reduce(host::make_reduce_sum_record(nullptr, Shape{2, 3, 4}, outer_and_inner, nullptr), rp));
  const int32_t both[] = {0, 1};
  EXPECT_FALSE(plan_reduce(
      host::make_reduce_sum_record(nullptr, Shape{2, 3, 4}, both, nullptr, {.merge_axes = false}), rp));

  MatmulRecord r = host::make_matmul_record(nullptr, Shape{5, 6}, nullptr, Shape{6, 7}, nullptr);
  MatmulPlan mp{};
  ASSERT_TRUE(plan_matmul(r, mp));
  r.reduce_divisors[kAxes - 1] = 2;  // j / 2: each term used twice
  EXPECT_FALSE(plan_matmul(r, mp));
}

}  // namespace
}  // namespace tk::kernels::contraction
