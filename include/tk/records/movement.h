// Job records of strided copies, slices, transposes, expand, block copies, where, one-hot and triangle masks.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tk/records.h"

namespace tk {

// ---- strided copies -----------------------------------------------------------

// expand_b32. The arrays are right-aligned: entry 7 is the innermost axis and
// a rank r uses entries 8 - r .. 7. strides_o are the output's dense strides,
// used as divisors; strides_x the input's element strides (0 to broadcast).
struct ExpandRecord {
  int32_t rank;
  int32_t dims_o[kMaxRank];
  int32_t strides_o[kMaxRank];
  int32_t dims_x[kMaxRank];
  int32_t strides_x[kMaxRank];
  int32_t reserved;
  const void* input;
  void* output;
};
static_assert(offsetof(ExpandRecord, rank) == 0);
static_assert(offsetof(ExpandRecord, dims_o) == 4);
static_assert(offsetof(ExpandRecord, strides_o) == 36);
static_assert(offsetof(ExpandRecord, dims_x) == 68);
static_assert(offsetof(ExpandRecord, strides_x) == 100);
static_assert(offsetof(ExpandRecord, reserved) == 132);
static_assert(offsetof(ExpandRecord, input) == 136);
static_assert(offsetof(ExpandRecord, output) == 144);
static_assert(sizeof(ExpandRecord) == 152);

// strided_slice_b32 (view on the input side) and strided_slice_assign_b32
// (view on the output side). Arrays left-aligned, entry 0 innermost.
struct StridedSliceRecord {
  const void* input;
  void* output;
  int32_t view_dims[kMaxRank];
  int32_t view_strides[kMaxRank];
  int32_t view_offset;
  int32_t rank;
};
static_assert(offsetof(StridedSliceRecord, input) == 0);
static_assert(offsetof(StridedSliceRecord, output) == 8);
static_assert(offsetof(StridedSliceRecord, view_dims) == 16);
static_assert(offsetof(StridedSliceRecord, view_strides) == 48);
static_assert(offsetof(StridedSliceRecord, view_offset) == 80);
static_assert(offsetof(StridedSliceRecord, rank) == 84);
static_assert(sizeof(StridedSliceRecord) == 88);

// strided_copy_b32: a view without offset; view_strides[k] is the input's
// element step along output axis k. Arrays left-aligned, entry 0 innermost.
struct StridedCopyRecord {
  const void* input;
  void* output;
  int32_t view_dims[kMaxRank];
  int32_t view_strides[kMaxRank];
  int32_t rank;
};
static_assert(offsetof(StridedCopyRecord, input) == 0);
static_assert(offsetof(StridedCopyRecord, output) == 8);
static_assert(offsetof(StridedCopyRecord, view_dims) == 16);
static_assert(offsetof(StridedCopyRecord, view_strides) == 48);
static_assert(offsetof(StridedCopyRecord, rank) == 80);
static_assert(sizeof(StridedCopyRecord) == 88);

// copy_blocks_b32: block b goes from input + input_offset + b * input_stride
// to output + output_offset + b * output_stride, block_length elements.
struct CopyBlocksRecord {
  const void* input;
  void* output;
  int32_t input_stride;
  int32_t output_stride;
  int32_t input_offset;
  int32_t output_offset;
  int32_t block_length;
};
static_assert(offsetof(CopyBlocksRecord, input) == 0);
static_assert(offsetof(CopyBlocksRecord, output) == 8);
static_assert(offsetof(CopyBlocksRecord, input_stride) == 16);
static_assert(offsetof(CopyBlocksRecord, output_stride) == 20);
static_assert(offsetof(CopyBlocksRecord, input_offset) == 24);
static_assert(offsetof(CopyBlocksRecord, output_offset) == 28);
static_assert(offsetof(CopyBlocksRecord, block_length) == 32);
static_assert(sizeof(CopyBlocksRecord) == 40);

// ---- where, one-hot, triangle masks ---------------------------------------------

// where_b32: the layout of ExpandRecord with three inputs. Right-aligned
// arrays, entry 7 innermost.
struct WhereRecord {
  int32_t rank;
  int32_t dims_o[kMaxRank];
  int32_t strides_o[kMaxRank];
  int32_t dims_c[kMaxRank];
  int32_t strides_c[kMaxRank];
  int32_t dims_a[kMaxRank];
  int32_t strides_a[kMaxRank];
  int32_t dims_b[kMaxRank];
  int32_t strides_b[kMaxRank];
  int32_t reserved;
  const int32_t* condition;  // any non-zero 32-bit value is true
  const void* a;
  const void* b;
  void* output;
};
static_assert(offsetof(WhereRecord, rank) == 0);
static_assert(offsetof(WhereRecord, dims_o) == 4);
static_assert(offsetof(WhereRecord, strides_o) == 36);
static_assert(offsetof(WhereRecord, dims_c) == 68);
static_assert(offsetof(WhereRecord, strides_c) == 100);
static_assert(offsetof(WhereRecord, dims_a) == 132);
static_assert(offsetof(WhereRecord, strides_a) == 164);
static_assert(offsetof(WhereRecord, dims_b) == 196);
static_assert(offsetof(WhereRecord, strides_b) == 228);
static_assert(offsetof(WhereRecord, reserved) == 260);
static_assert(offsetof(WhereRecord, condition) == 264);
static_assert(offsetof(WhereRecord, a) == 272);
static_assert(offsetof(WhereRecord, b) == 280);
static_assert(offsetof(WhereRecord, output) == 288);
static_assert(sizeof(WhereRecord) == 296);

// one_hot_b32: output viewed as (outer, depth, inner_size).
struct OneHotRecord {
  const int32_t* indices;
  void* output;
  uint32_t on_value;
  uint32_t off_value;
  int32_t reserved;
  int32_t inner_size;
  int32_t depth;
  int32_t wrap_extent;  // added once to a negative index
};
static_assert(offsetof(OneHotRecord, indices) == 0);
static_assert(offsetof(OneHotRecord, output) == 8);
static_assert(offsetof(OneHotRecord, on_value) == 16);
static_assert(offsetof(OneHotRecord, off_value) == 20);
static_assert(offsetof(OneHotRecord, reserved) == 24);
static_assert(offsetof(OneHotRecord, inner_size) == 28);
static_assert(offsetof(OneHotRecord, depth) == 32);
static_assert(offsetof(OneHotRecord, wrap_extent) == 36);
static_assert(sizeof(OneHotRecord) == 40);

// triangle_upper_b32 and triangle_lower_b32; the range index is the global
// row over the stack of matrices.
struct TriangleRecord {
  const void* input;
  void* output;
  int32_t row_length;
  int32_t rows;
  int32_t diagonal;
};
static_assert(offsetof(TriangleRecord, input) == 0);
static_assert(offsetof(TriangleRecord, output) == 8);
static_assert(offsetof(TriangleRecord, row_length) == 16);
static_assert(offsetof(TriangleRecord, rows) == 20);
static_assert(offsetof(TriangleRecord, diagonal) == 24);
static_assert(sizeof(TriangleRecord) == 32);

}  // namespace tk
