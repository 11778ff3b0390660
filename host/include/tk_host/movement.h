// Building the job records of the movement kernels from numpy-level
// descriptions: slices and slice assignment, transposes, expand and tile,
// concatenation and split, where with broadcasting, one-hot and triangles.
//
// Shapes are given outermost axis first. Each builder returns the record, the
// shape of the result and the index space to run the kernel over. Axes of
// extent 1 are dropped and neighbouring axes that the kernel can walk as one
// are merged, so that the innermost runs are as long as possible. Builders
// throw std::invalid_argument for descriptions they cannot express (shapes
// that do not fit together, more than 8 axes after merging).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tk/records.h"
#include "tk_host/broadcast.h"

namespace tk::host {

template <typename Record>
struct MovementJob {
  Record record;
  Shape shape;    // of the result
  int32_t count;  // the kernel's index space: elements, blocks or rows
};

// One axis of a numpy slice: start, stop and step as Python takes them
// (negative values count from the end, missing ones take their defaults,
// out-of-range values are clamped). step must not be 0.
struct SliceAxis {
  std::optional<int64_t> start, stop;
  int64_t step = 1;
};

// output = input[axes...]: `axes` covers the leading axes of the input, the
// rest are taken whole. For strided_slice_b32.
MovementJob<StridedSliceRecord> make_slice(const void* input, std::span<const int32_t> input_shape, void* output,
                                           std::span<const SliceAxis> axes);

// target[axes...] = values (values dense in the slice's shape). For
// strided_slice_assign_b32; count is the number of values.
MovementJob<StridedSliceRecord> make_slice_assign(void* target, std::span<const int32_t> target_shape,
                                                  const void* values, std::span<const SliceAxis> axes);

// output = input.transpose(permutation): output axis k is input axis
// permutation[k]. For strided_copy_b32.
MovementJob<StridedCopyRecord> make_transpose(const void* input, std::span<const int32_t> input_shape, void* output,
                                              std::span<const int32_t> permutation);

// A batch for running a strided_copy_b32 job on `workers` workers (the
// pool's `batch` argument), or 0 to leave the split to the pool: for
// transposes and permutations that move the input's contiguous axis
// further out, whole groups of 16 consecutive input elements along that
// axis, so that no two ranges read the same input lines.
int32_t suggested_batch(const StridedCopyRecord& record, int32_t workers);

// output = the input broadcast to `output_shape`: each input axis (aligned at
// the innermost) has the output's extent, 1 (broadcast) or an extent that
// divides the output's (the input repeats periodically). For expand_b32.
MovementJob<ExpandRecord> make_expand(const void* input, std::span<const int32_t> input_shape, void* output,
                                      std::span<const int32_t> output_shape);

// output = numpy.tile(input, reps).
MovementJob<ExpandRecord> make_tile(const void* input, std::span<const int32_t> input_shape, void* output,
                                    std::span<const int32_t> reps);

struct TensorRef {
  const void* data;
  Shape shape;
};

// output = numpy.concatenate(inputs, axis): one copy_blocks_b32 job per input.
std::vector<MovementJob<CopyBlocksRecord>> make_concat(std::span<const TensorRef> inputs, void* output, int axis);

// numpy.split of `input` along `axis` into pieces of the given extents (they
// add up to the axis extent): one copy_blocks_b32 job per piece, in order.
std::vector<MovementJob<CopyBlocksRecord>> make_split(const void* input, std::span<const int32_t> input_shape,
                                                      std::span<void* const> outputs, int axis,
                                                      std::span<const int32_t> extents);

// output = numpy.where(condition != 0, a, b), all three broadcast to one shape.
MovementJob<WhereRecord> make_where(const int32_t* condition, std::span<const int32_t> condition_shape, const void* a,
                                    std::span<const int32_t> a_shape, const void* b, std::span<const int32_t> b_shape,
                                    void* output);

// One-hot of `indices` with `depth` classes inserted as axis `axis` of the
// output (-1: last; the output has one axis more than the indices).
// Negative indices count from the end once.
MovementJob<OneHotRecord> make_one_hot(const int32_t* indices, std::span<const int32_t> indices_shape, void* output,
                                       int32_t depth, int axis, uint32_t on_value, uint32_t off_value);

// numpy.triu / numpy.tril over the last two axes (rank 2 or more).
MovementJob<TriangleRecord> make_triangle(const void* input, std::span<const int32_t> shape, void* output,
                                          int32_t diagonal);

}  // namespace tk::host
