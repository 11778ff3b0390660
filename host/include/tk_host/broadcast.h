// Building the job record of the two-operand elementwise kernels from
// tensor shapes, with numpy-style broadcasting.
//
// Shapes are given outermost axis first, as a user writes them; an operand
// shape is aligned with the output shape at the innermost axis, and each of
// its axes must have the output's extent or 1 (missing leading axes count as
// 1). The record's walks hold extents innermost first and carry steps:
// with s_k the operand's element stride along output axis k (0 where the
// operand is broadcast), S[0] = s_0 and S[k] = s_k - D[k-1] * s_(k-1).
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "tk/records.h"

namespace tk::host {

using Shape = std::vector<int32_t>;

// The broadcast of two shapes; throws std::invalid_argument if they clash.
Shape broadcast_shapes(std::span<const int32_t> a, std::span<const int32_t> b);

// Number of elements of a shape (1 for rank 0).
int64_t element_count(std::span<const int32_t> shape);

struct WalkOptions {
  // Merge neighbouring output axes across which neither operand changes
  // between streamed and broadcast, and drop axes of extent 1: the same
  // element mapping with fewer, longer runs. Off, every output axis becomes
  // one walk axis (rank 0 output: one axis of extent 1).
  bool merge_axes = true;
};

// The walk of one operand of shape `operand` against `output`. Throws
// std::invalid_argument if the shapes do not broadcast or the walk would
// need more than 8 axes.
OperandWalk make_walk(std::span<const int32_t> output, std::span<const int32_t> operand,
                      WalkOptions options = {});

// Each walk is built (and merged) for its own operand, so the two walks may
// split the index space differently; runs then end where either walk's
// innermost axis ends.
BroadcastRecord make_broadcast_record(const void* a, std::span<const int32_t> a_shape, const void* b,
                                      std::span<const int32_t> b_shape, void* output,
                                      std::span<const int32_t> output_shape, WalkOptions options = {});

LinearCombinationRecord make_linear_combination_record(
    const float* a, std::span<const int32_t> a_shape, const float* b, std::span<const int32_t> b_shape,
    float* output, std::span<const int32_t> output_shape, float coef_a, float coef_b,
    WalkOptions options = {});

}  // namespace tk::host
