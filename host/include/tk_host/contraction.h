// Building the job records of matmul_f32 and reduce_sum_f32 from tensor
// shapes (outermost axis first, dense row-major tensors).
//
// Matrix product: a[..., M, K] times b[..., K, N] gives [..., M, N], the
// batch axes broadcast numpy-style (a missing axis or an extent of 1 is
// repeated, through a stride of 0). A rank-1 a is one row [K] whose M axis
// is then dropped from the output; a rank-1 b is one column [K] whose N axis
// is dropped. A transposed operand is stored with its last two axes swapped
// (a as [..., K, M], b as [..., N, K]); the record reads it through its
// strides.
//
// Reduce-sum: the sum over any set of axes of a shape; with keepdims the
// summed axes stay in the output as extent 1 (the output's elements and
// their order are the same either way).
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "tk/records.h"
#include "tk_host/broadcast.h"

namespace tk::host {

struct MatmulOptions {
  bool transpose_a = false;  // a stored as [..., K, M]
  bool transpose_b = false;  // b stored as [..., N, K]
};

// The output shape of a matrix product; throws std::invalid_argument if the
// inner extents differ, the batch axes do not broadcast or an operand has
// rank 0.
Shape matmul_shape(std::span<const int32_t> a_shape, std::span<const int32_t> b_shape, MatmulOptions options = {});

// The record for output = a * b; the kernel runs over element_count of
// matmul_shape(). Throws std::invalid_argument as matmul_shape does, and if
// the output needs more than 8 axes or any tensor has 2^31 elements or more.
MatmulRecord make_matmul_record(const float* a, std::span<const int32_t> a_shape, const float* b,
                                std::span<const int32_t> b_shape, float* output, MatmulOptions options = {});

struct ReduceOptions {
  bool keepdims = false;
  // Merge summed axes that are adjacent in the input into one reduction
  // axis, and drop summed axes of extent 1: the same sums with fewer axes.
  bool merge_axes = true;
};

// The output shape of a sum over `axes` (each in [-rank, rank), negative
// counting from the end; repeats are allowed). Throws std::invalid_argument
// for an axis out of range.
Shape reduce_shape(std::span<const int32_t> shape, std::span<const int32_t> axes, bool keepdims);

// The record for output = sum of input over `axes`; the kernel runs over
// element_count of reduce_shape(). Throws std::invalid_argument as
// reduce_shape does, and if either index space needs more than 8 axes.
ReduceSumRecord make_reduce_sum_record(const float* input, std::span<const int32_t> shape,
                                       std::span<const int32_t> axes, float* output, ReduceOptions options = {});

// ---- records for network layers ------------------------------------------------

// The product of a transposed convolution's column form:
//   columns[n, o, p, t] = sum over c of input[n, c, p] * weights[c, o, t]
// for input [N, C, spatial...] and weights [C, O, kernel spatial...] (the
// usual storage of a transposed convolution's weights, groups of 1), where
// p runs over the input positions and t over the kernel taps, both
// row-major. The output is dense [N, O, P, T]: the column shape
// [N * O, P, T] that col2im() scatters, one block per (n, o). The record
// keeps every spatial axis as its own output axis ([n, o, input spatial...,
// kernel spatial...]); a is the weights, which supply the columns (taps),
// b the input, which supplies the rows (positions). Throws
// std::invalid_argument if the channel counts differ, the spatial ranks
// differ or are not 1..3, or a tensor has 2^31 elements or more.
MatmulRecord make_conv_transpose_columns_record(const float* input, std::span<const int32_t> input_shape,
                                                const float* weights, std::span<const int32_t> weight_shape,
                                                float* columns);

// Sums over each group of channels of an [N, C, spatial...] tensor (rank 2
// or more): output[n, g] = the sum, in row-major order, over the C / groups
// consecutive channels of group g and all their spatial positions (the
// first statistics of group normalization; groups = C gives instance
// normalization's, per channel). Throws std::invalid_argument if groups
// does not divide C.
ReduceSumRecord make_group_sum_record(const float* input, std::span<const int32_t> shape, int32_t groups,
                                      float* output);

// The same groups' sums of products, output[n, g] = sum of a[x] * b[x] over
// the group's elements x in row-major order; a = b gives the sums of
// squares.
MatmulRecord make_group_dot_record(const float* a, const float* b, std::span<const int32_t> shape, int32_t groups,
                                   float* output);

// ---- scheduling ---------------------------------------------------------------
//
// The batch (outputs per range) to give ThreadPool::parallel_for, or a job
// system's equivalent, for a job built by the functions above on `workers`
// workers; 0 leaves the choice to the scheduler.
//
// Each output's sum runs over the reduction in order, so a job is split by
// outputs only. Where the outputs of a range lie side by side in the operand
// and the sum walks across rows (a sum over an outer axis, a vector-matrix
// product), a range of w outputs reads a piece of w * 4 bytes from every one
// of the rows, one row stride apart. Short pieces read slowly: each starts a
// new stream the hardware has to discover, and the cache lines at a piece's
// two ends are fetched by two workers. So such a job gets one range per
// worker, its whole share, rounded up to a multiple of 16 outputs (64 bytes,
// a cache line) so that a scheduler handing out consecutive batches from
// index 0 splits only at line boundaries, and at least kMinStripeOutputs
// outputs, so that a small job is a few ranges. Fewer, wider ranges than
// workers do not pay: on a 4096 x 4096 sum over the outer axis with 15
// workers, 8 ranges of 512 columns read at 1.15 times the rate of 15 of 288
// on one machine (2 GHz, about 30 GB/s) and at 0.7 times it on another
// (2.6 GHz, about 90 GB/s), where one worker cannot draw its part of the
// bandwidth. Every other layout reads contiguous runs per output and is
// left to the scheduler, whose smaller batches keep work stealing possible.
//
// A matrix product packs panels of its column operand for each range's
// rows: a share of at least one row is one range of whole rows.
//
// A sum along contiguous rows (the innermost axis) runs its rows' sums as
// chains of adds side by side, kRowsPerVector in a vector and
// kSideBySideRows at a time, each chain the full length of its row; a range
// of fewer rows takes as long. So its ranges are whole vectors of rows:
// kRowsPerVector where a worker's share is no more (a job of few long rows
// takes fewer workers than it has rows), else a quarter of a share rounded
// up to a multiple of kSideBySideRows.
inline constexpr int32_t kMinStripeOutputs = 64;
inline constexpr int32_t kRowsPerVector = 8;
inline constexpr int32_t kSideBySideRows = 16;

int32_t suggested_batch(const MatmulRecord& record, int32_t workers);
int32_t suggested_batch(const ReduceSumRecord& record, int32_t workers);

// What one output of a product costs, in elements of an elementwise add,
// for ThreadPool::grain_for_cost: K / 2 where the product has rows (the
// register tiles do a term in half an add's time), K where each matrix is
// one row of outputs or every output is a dot product of its own (each
// term reads an element of the operands no other output shares, or goes
// through a transpose in registers: about an add's time).
int64_t output_cost(const MatmulRecord& record);

}  // namespace tk::host
