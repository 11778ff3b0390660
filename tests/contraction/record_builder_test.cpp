// The host's record builders: output shapes, broadcasting and the errors
// they report. (What the records compute is checked by the kernel tests.)
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "tk_host/contraction.h"

namespace tk::host {
namespace {

TEST(ContractionRecords, MatmulShapes) {
  struct Row {
    Shape a, b;
    MatmulOptions options;
    Shape out;
  };
  const Row rows[] = {
      {{3, 4}, {4, 5}, {}, {3, 5}},
      {{4, 3}, {4, 5}, {true, false}, {3, 5}},
      {{3, 4}, {5, 4}, {false, true}, {3, 5}},
      {{4}, {4, 5}, {}, {5}},
      {{3, 4}, {4}, {}, {3}},
      {{4}, {4}, {}, {}},
      {{2, 1, 3, 4}, {7, 4, 5}, {}, {2, 7, 3, 5}},
      {{6, 3, 4}, {4, 5}, {}, {6, 3, 5}},
  };
  for (const Row& r : rows) EXPECT_EQ(matmul_shape(r.a, r.b, r.options), r.out);
}

TEST(ContractionRecords, MatmulErrors) {
  EXPECT_THROW(matmul_shape(Shape{3, 4}, Shape{5, 6}), std::invalid_argument);       // inner extents
  EXPECT_THROW(matmul_shape(Shape{2, 3, 4}, Shape{3, 4, 5}), std::invalid_argument);  // batch clash
  EXPECT_THROW(matmul_shape(Shape{}, Shape{4}), std::invalid_argument);               // rank 0
  const Shape nine = {1, 1, 1, 1, 1, 1, 1, 2, 2};
  EXPECT_THROW(make_matmul_record(nullptr, nine, nullptr, Shape{2, 2}, nullptr), std::invalid_argument);
  EXPECT_THROW(make_matmul_record(nullptr, Shape{65536, 32768}, nullptr, Shape{32768, 1}, nullptr),
               std::invalid_argument);  // 2^31 elements
}

TEST(ContractionRecords, MatmulRecordLayout) {
  const MatmulRecord r = make_matmul_record(nullptr, Shape{2, 3, 4}, nullptr, Shape{4, 5}, nullptr);
  EXPECT_EQ(r.out_rank, 3);
  EXPECT_EQ(r.reduce_rank, 1);
  EXPECT_EQ(r.reduce_size, 4);
  // Batch, rows, columns; b is broadcast along the batch.
  EXPECT_EQ(r.out_dims[5], 2);
  EXPECT_EQ(r.out_dims[6], 3);
  EXPECT_EQ(r.out_dims[7], 5);
  EXPECT_EQ(r.out_divisors[5], 15);
  EXPECT_EQ(r.out_divisors[6], 5);
  EXPECT_EQ(r.out_divisors[7], 1);
  EXPECT_EQ(r.out_strides_a[5], 12);
  EXPECT_EQ(r.out_strides_b[5], 0);
  EXPECT_EQ(r.out_strides_a[6], 4);
  EXPECT_EQ(r.out_strides_b[7], 1);
  EXPECT_EQ(r.reduce_strides_a[7], 1);
  EXPECT_EQ(r.reduce_strides_b[7], 5);
}

TEST(ContractionRecords, ReduceShapes) {
  const int32_t last[] = {-1}, first_and_last[] = {0, 2}, repeated[] = {1, 1};
  EXPECT_EQ(reduce_shape(Shape{2, 3, 4}, last, false), (Shape{2, 3}));
  EXPECT_EQ(reduce_shape(Shape{2, 3, 4}, last, true), (Shape{2, 3, 1}));
  EXPECT_EQ(reduce_shape(Shape{2, 3, 4}, first_and_last, false), (Shape{3}));
  EXPECT_EQ(reduce_shape(Shape{2, 3, 4}, repeated, true), (Shape{2, 1, 4}));
  const int32_t bad[] = {3};
  EXPECT_THROW(reduce_shape(Shape{2, 3, 4}, bad, false), std::invalid_argument);
}

TEST(ContractionRecords, ReduceMergesAdjacentAxes) {
  const int32_t inner_two[] = {1, 2};
  const ReduceSumRecord merged = make_reduce_sum_record(nullptr, Shape{2, 3, 4}, inner_two, nullptr);
  EXPECT_EQ(merged.reduce_rank, 1);
  EXPECT_EQ(merged.reduce_size, 12);
  EXPECT_EQ(merged.reduce_dims[7], 12);
  EXPECT_EQ(merged.reduce_strides[7], 1);
  const ReduceSumRecord kept = make_reduce_sum_record(nullptr, Shape{2, 3, 4}, inner_two, nullptr, {false, false});
  EXPECT_EQ(kept.reduce_rank, 2);
  EXPECT_EQ(kept.reduce_divisors[6], 4);
  EXPECT_EQ(kept.reduce_strides[6], 4);
}

// The suggested batch: for the jobs that read column stripes, whole shares
// or kMinStripeOutputs, whichever is wider, in whole cache lines of outputs
// and at most the whole job; for sums along rows, whole vectors of rows; the
// scheduler's choice (0) for the rest.
TEST(ContractionRecords, SuggestedBatch) {
  struct ReduceRow {
    Shape shape;
    std::vector<int32_t> axes;
    int32_t workers;
    int32_t batch;
  };
  const ReduceRow reductions[] = {
      {{4096, 4096}, {0}, 15, 288},  // shares of 274 -> 288, whole lines
      {{4096, 4096}, {0}, 4, 1024},  // whole shares
      {{8, 10000}, {0}, 15, 672},    // 10000 / 15 = 666.7 -> 667 -> 672
      {{8, 100}, {0}, 4, 64},        // a small job: ranges of at least 64
      {{2, 3, 40}, {1}, 4, 64},      // 80 outputs in rows of 40
      {{2, 3, 40}, {0, 1}, 2, 40},   // merged outer axes, stride 40
      {{4096, 4096}, {1}, 15, 80},   // rows: shares of 274 -> 69 -> 80, whole pairs of vectors
      {{2, 3, 4}, {0, 2}, 4, 0},     // the output's inner axis is not contiguous
      {{3, 4}, {0, 1}, 4, 0},        // one output
      {{32, 32768}, {1}, 15, 8},     // few long rows: one vector of rows per range
      {{16, 32768}, {1}, 1, 16},     // one worker: all 16 rows side by side
      {{32, 32768}, {1}, 1, 16},     // more than 16 per worker: pairs of vectors
      {{1, 32, 8, 4096}, {2, 3}, 4, 8},  // group sums
      {{8, 4096}, {1}, 15, 8},       // fewer rows than workers: one range
      {{200, 512}, {1}, 15, 16},     // shares of 14 rows -> 4 -> a pair of vectors
  };
  for (const ReduceRow& row : reductions) {
    const ReduceSumRecord r = make_reduce_sum_record(nullptr, row.shape, row.axes, nullptr);
    EXPECT_EQ(suggested_batch(r, row.workers), row.batch) << ::testing::PrintToString(row.shape);
  }
  struct MatmulRow {
    Shape a, b;
    MatmulOptions options;
    int32_t workers;
    int32_t batch;
  };
  const MatmulRow products[] = {
      {{4096}, {4096, 4096}, {}, 15, 288},        // vector-matrix
      {{1, 64}, {64, 10000}, {}, 3, 3344},        // one row: the same
      {{2, 1, 64}, {2, 64, 1000}, {}, 2, 1008},   // a batch of them: 2000 outputs
      {{64}, {100, 64}, {false, true}, 15, 0},    // b transposed: contiguous sums
      {{3, 64}, {64, 100}, {}, 4, 0},             // matrix product
      {{100, 64}, {64}, {}, 4, 0},                // matrix-vector
      {{64, 768}, {768, 3072}, {}, 1, 64 * 3072},  // one worker: the whole product
      {{64, 768}, {768, 3072}, {}, 15, 5 * 3072},  // shares of 4.3 rows -> 5 rows
      {{64, 768}, {3072, 768}, {false, true}, 15, 5 * 3072},
      {{768, 64}, {768, 3072}, {true, false}, 4, 16 * 3072},
  };
  for (const MatmulRow& row : products) {
    const MatmulRecord r = make_matmul_record(nullptr, row.a, nullptr, row.b, nullptr, row.options);
    EXPECT_EQ(suggested_batch(r, row.workers), row.batch) << ::testing::PrintToString(row.a);
  }
  // A worker count below 1 counts as one worker.
  const int32_t outer[] = {0};
  EXPECT_EQ(suggested_batch(make_reduce_sum_record(nullptr, Shape{8, 100}, outer, nullptr), 0), 100);
}

// The cost of an output: K / 2 for products with rows, K for one-row
// products (batched or not) and dot products.
TEST(ContractionRecords, OutputCost) {
  struct Row {
    Shape a, b;
    MatmulOptions options;
    int64_t cost;
  };
  const Row rows[] = {
      {{64, 768}, {768, 3072}, {}, 384},
      {{64, 768}, {3072, 768}, {false, true}, 384},
      {{768, 64}, {768, 3072}, {true, false}, 384},
      {{2, 5, 7}, {7, 3}, {}, 3},           // batched, rows from a
      {{768}, {768, 3072}, {}, 768},        // one row
      {{1, 768}, {3072, 768}, {false, true}, 768},
      {{12, 1, 64}, {12, 512, 64}, {false, true}, 64},  // a decode step's scores
      {{12, 1, 512}, {12, 512, 64}, {}, 512},           // and its context
      {{100, 64}, {64}, {}, 64},            // matrix-vector: one row of 100 outputs
      {{4, 0}, {0, 5}, {}, 0},
  };
  for (const Row& row : rows) {
    const MatmulRecord r = make_matmul_record(nullptr, row.a, nullptr, row.b, nullptr, row.options);
    EXPECT_EQ(output_cost(r), row.cost) << ::testing::PrintToString(row.a) << ::testing::PrintToString(row.b);
  }
  const Shape grouped = {1, 32, 8, 64};
  EXPECT_EQ(output_cost(make_group_dot_record(nullptr, nullptr, grouped, 32, nullptr)), 8 * 64);
}

}  // namespace
}  // namespace tk::host
