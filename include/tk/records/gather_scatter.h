// Job records of the gather and scatter families.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tk/records.h"

namespace tk {

// ---- gather -------------------------------------------------------------------

// Whole slices along one axis: the input viewed as (outer, axis_dim_x,
// inner_size), the output as (outer, index_count, inner_size).
struct GatherRecord {
  const void* input;
  const int32_t* indices;  // index_count indices along the axis
  void* output;
  int32_t axis_dim_x;   // input extent along the axis; added to negative indices
  int32_t inner_size;   // elements of one slice
  int32_t index_count;  // output extent along the axis
};
static_assert(offsetof(GatherRecord, input) == 0);
static_assert(offsetof(GatherRecord, indices) == 8);
static_assert(offsetof(GatherRecord, output) == 16);
static_assert(offsetof(GatherRecord, axis_dim_x) == 24);
static_assert(offsetof(GatherRecord, inner_size) == 28);
static_assert(offsetof(GatherRecord, index_count) == 32);
static_assert(sizeof(GatherRecord) == 40);

// One element along one axis, the tensors viewed as (outer, axis, inner).
struct GatherElementsFlatRecord {
  int32_t axis_dim_x;      // input extent along the axis; added to negative indices
  int32_t inner_size_x;    // element stride of the input's axis
  int32_t inner_size_o;    // element stride of the output's axis
  int32_t outer_stride_o;  // output extent along the axis * inner_size_o
  const void* input;
  const int32_t* indices;  // one per output element
  void* output;
};
static_assert(offsetof(GatherElementsFlatRecord, axis_dim_x) == 0);
static_assert(offsetof(GatherElementsFlatRecord, inner_size_x) == 4);
static_assert(offsetof(GatherElementsFlatRecord, inner_size_o) == 8);
static_assert(offsetof(GatherElementsFlatRecord, outer_stride_o) == 12);
static_assert(offsetof(GatherElementsFlatRecord, input) == 16);
static_assert(offsetof(GatherElementsFlatRecord, indices) == 24);
static_assert(offsetof(GatherElementsFlatRecord, output) == 32);
static_assert(sizeof(GatherElementsFlatRecord) == 40);

// One element along one axis of tensors of rank up to 8. The arrays are
// outermost first; a rank r uses entries 0 .. r - 1.
struct GatherElementsRecord {
  int32_t axis_dim_x;  // input extent along the axis; added to negative indices
  int32_t axis;        // 0 = outermost; a value <= 0 acts as 0
  int32_t rank;
  int32_t strides_o[kMaxRank];  // dense strides of output and indices (divisors)
  int32_t strides_x[kMaxRank];  // element strides of the input
  int32_t reserved;
  const void* input;
  const int32_t* indices;  // one per output element
  void* output;
};
static_assert(offsetof(GatherElementsRecord, axis_dim_x) == 0);
static_assert(offsetof(GatherElementsRecord, axis) == 4);
static_assert(offsetof(GatherElementsRecord, rank) == 8);
static_assert(offsetof(GatherElementsRecord, strides_o) == 12);
static_assert(offsetof(GatherElementsRecord, strides_x) == 44);
static_assert(offsetof(GatherElementsRecord, reserved) == 76);
static_assert(offsetof(GatherElementsRecord, input) == 80);
static_assert(offsetof(GatherElementsRecord, indices) == 88);
static_assert(offsetof(GatherElementsRecord, output) == 96);
static_assert(sizeof(GatherElementsRecord) == 104);

// A tensor's rank, extents and strides, right-aligned: entry 7 is the
// innermost axis and a rank r uses entries 8 - r .. 7.
struct GatherNdShape {
  int32_t rank;
  int32_t dims[kMaxRank];
  int32_t strides[kMaxRank];
};
static_assert(offsetof(GatherNdShape, rank) == 0);
static_assert(offsetof(GatherNdShape, dims) == 4);
static_assert(offsetof(GatherNdShape, strides) == 36);
static_assert(sizeof(GatherNdShape) == 68);

// Sub-tensors addressed by tuples of index_depth coordinates after
// batch_dims leading axes shared by indices and input.
struct GatherNdRecord {
  const void* input;
  const int32_t* indices;  // tuples; the components of one tuple are adjacent
  void* output;
  int32_t batch_dims;
  int32_t index_depth;
  GatherNdShape shape_o;  // output: extents and dense strides (divisors)
  GatherNdShape shape_x;  // input: extents (for negative indices) and strides
  GatherNdShape shape_i;  // indices: strides (extents not read)
};
static_assert(offsetof(GatherNdRecord, input) == 0);
static_assert(offsetof(GatherNdRecord, indices) == 8);
static_assert(offsetof(GatherNdRecord, output) == 16);
static_assert(offsetof(GatherNdRecord, batch_dims) == 24);
static_assert(offsetof(GatherNdRecord, index_depth) == 28);
static_assert(offsetof(GatherNdRecord, shape_o) == 32);
static_assert(offsetof(GatherNdRecord, shape_o.dims) == 36);
static_assert(offsetof(GatherNdRecord, shape_o.strides) == 68);
static_assert(offsetof(GatherNdRecord, shape_x) == 100);
static_assert(offsetof(GatherNdRecord, shape_x.dims) == 104);
static_assert(offsetof(GatherNdRecord, shape_x.strides) == 136);
static_assert(offsetof(GatherNdRecord, shape_i) == 168);
static_assert(offsetof(GatherNdRecord, shape_i.dims) == 172);
static_assert(offsetof(GatherNdRecord, shape_i.strides) == 204);
static_assert(sizeof(GatherNdRecord) == 240);

// ---- scatter ------------------------------------------------------------------

// How a scatter combines an update u with the element old already there. The
// field is compared as unsigned: any other value (negative ones included)
// makes the kernel write nothing.
enum ScatterReduction : int32_t {
  kScatterNone = 0,      // u
  kScatterAdd = 1,       // old + u
  kScatterMultiply = 2,  // old * u
  kScatterMax = 3,
  kScatterMin = 4,
};

// One element along one axis, the tensors viewed as (outer, axis, inner).
struct ScatterElementsFlatRecord {
  int32_t axis_dim_o;      // output extent along the axis; added to negative indices
  int32_t inner_size_u;    // element stride of the updates' axis
  int32_t inner_size_o;    // element stride of the output's axis
  int32_t outer_stride_u;  // updates' extent along the axis * inner_size_u
  int32_t reduction;       // ScatterReduction
  int32_t reserved;
  const void* updates;     // float32 or int32
  const int32_t* indices;  // one per update element
  void* output;            // updated in place
};
static_assert(offsetof(ScatterElementsFlatRecord, axis_dim_o) == 0);
static_assert(offsetof(ScatterElementsFlatRecord, inner_size_u) == 4);
static_assert(offsetof(ScatterElementsFlatRecord, inner_size_o) == 8);
static_assert(offsetof(ScatterElementsFlatRecord, outer_stride_u) == 12);
static_assert(offsetof(ScatterElementsFlatRecord, reduction) == 16);
static_assert(offsetof(ScatterElementsFlatRecord, reserved) == 20);
static_assert(offsetof(ScatterElementsFlatRecord, updates) == 24);
static_assert(offsetof(ScatterElementsFlatRecord, indices) == 32);
static_assert(offsetof(ScatterElementsFlatRecord, output) == 40);
static_assert(sizeof(ScatterElementsFlatRecord) == 48);

// One element along one axis of tensors of rank up to 8, arrays outermost
// first.
struct ScatterElementsRecord {
  int32_t axis_dim_o;  // output extent along the axis; added to negative indices
  int32_t axis;        // 0 = outermost; a value <= 0 acts as 0
  int32_t rank;
  int32_t reduction;            // ScatterReduction
  int32_t strides_o[kMaxRank];  // element strides of the output
  int32_t strides_u[kMaxRank];  // dense strides of updates and indices (divisors)
  const void* updates;
  const int32_t* indices;
  void* output;
};
static_assert(offsetof(ScatterElementsRecord, axis_dim_o) == 0);
static_assert(offsetof(ScatterElementsRecord, axis) == 4);
static_assert(offsetof(ScatterElementsRecord, rank) == 8);
static_assert(offsetof(ScatterElementsRecord, reduction) == 12);
static_assert(offsetof(ScatterElementsRecord, strides_o) == 16);
static_assert(offsetof(ScatterElementsRecord, strides_u) == 48);
static_assert(offsetof(ScatterElementsRecord, updates) == 80);
static_assert(offsetof(ScatterElementsRecord, indices) == 88);
static_assert(offsetof(ScatterElementsRecord, output) == 96);
static_assert(sizeof(ScatterElementsRecord) == 104);

// Slices of slice_size elements, slice t placed by index tuple t; component
// j addresses the j-th outermost output axis.
struct ScatterNdRecord {
  int32_t reduction;  // ScatterReduction
  int32_t slice_size;
  int32_t index_depth;              // 0 .. 8
  int32_t tuple_strides[kMaxRank];  // output stride of indexed axis j, in slices
  int32_t tuple_dims[kMaxRank];     // output extent of indexed axis j
  int32_t reserved[3];
  const int32_t* indices;
  const void* updates;
  void* output;
};
static_assert(offsetof(ScatterNdRecord, reduction) == 0);
static_assert(offsetof(ScatterNdRecord, slice_size) == 4);
static_assert(offsetof(ScatterNdRecord, index_depth) == 8);
static_assert(offsetof(ScatterNdRecord, tuple_strides) == 12);
static_assert(offsetof(ScatterNdRecord, tuple_dims) == 44);
static_assert(offsetof(ScatterNdRecord, reserved) == 76);
static_assert(offsetof(ScatterNdRecord, indices) == 88);
static_assert(offsetof(ScatterNdRecord, updates) == 96);
static_assert(offsetof(ScatterNdRecord, output) == 104);
static_assert(sizeof(ScatterNdRecord) == 112);

}  // namespace tk
