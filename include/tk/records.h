// Job records: the plain parameter blocks a host fills for each kernel. Their
// layouts are a binary interface; every offset and size is checked below.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace tk {

// ---- fills and copies -------------------------------------------------------

struct ZeroFillRecord {
  void* output;   // 32-bit elements to clear
  int32_t count;  // elements; bytes = count * 4 in 32-bit arithmetic
};
static_assert(offsetof(ZeroFillRecord, output) == 0);
static_assert(offsetof(ZeroFillRecord, count) == 8);

// The values follow `count` inside the record itself, at byte offset 12. The
// host decides how many the record carries; this header gives the fixed part.
struct CopyInlineValuesHeader {
  void* output;
  int32_t count;
  // uint32_t values[count] at offset 12
};
inline constexpr size_t kInlineValuesOffset = 12;
static_assert(offsetof(CopyInlineValuesHeader, count) == 8);

struct CopyRangeRecord {
  const void* input;
  void* output;
  int32_t count;
  int32_t input_offset;   // elements
  int32_t output_offset;  // elements
};
static_assert(offsetof(CopyRangeRecord, input) == 0);
static_assert(offsetof(CopyRangeRecord, output) == 8);
static_assert(offsetof(CopyRangeRecord, count) == 16);
static_assert(offsetof(CopyRangeRecord, input_offset) == 20);
static_assert(offsetof(CopyRangeRecord, output_offset) == 24);
static_assert(sizeof(CopyRangeRecord) == 32);

struct FillValueRecord {
  void* output;
  int32_t value;  // 32-bit pattern stored into every element
};
static_assert(offsetof(FillValueRecord, output) == 0);
static_assert(offsetof(FillValueRecord, value) == 8);

// ---- two-operand elementwise kernels ---------------------------------------

inline constexpr int kMaxRank = 8;

// How the flat output index maps to one operand's elements. Entry 0 is the
// innermost axis; `strides` holds carry steps, and strides[0] (the stride flag)
// is 1 for a streamed operand and 0 for one held along the innermost axis.
struct OperandWalk {
  int32_t dims[kMaxRank];
  int32_t strides[kMaxRank];
  int32_t rank;
  int32_t reserved;
};
static_assert(sizeof(OperandWalk) == 72);
static_assert(offsetof(OperandWalk, strides) == 32);
static_assert(offsetof(OperandWalk, rank) == 64);

struct BroadcastRecord {
  const void* a;
  const void* b;
  void* output;
  OperandWalk walk_a;
  OperandWalk walk_b;
};
static_assert(offsetof(BroadcastRecord, a) == 0);
static_assert(offsetof(BroadcastRecord, b) == 8);
static_assert(offsetof(BroadcastRecord, output) == 16);
static_assert(offsetof(BroadcastRecord, walk_a) == 24);
static_assert(offsetof(BroadcastRecord, walk_a.strides) == 56);
static_assert(offsetof(BroadcastRecord, walk_a.rank) == 88);
static_assert(offsetof(BroadcastRecord, walk_b) == 96);
static_assert(offsetof(BroadcastRecord, walk_b.strides) == 128);
static_assert(offsetof(BroadcastRecord, walk_b.rank) == 160);
static_assert(sizeof(BroadcastRecord) == 168);

// The linear combination carries its two coefficients between the pointers
// and the walks.
struct LinearCombinationRecord {
  const float* a;
  const float* b;
  float* output;
  float coef_a;
  float coef_b;
  OperandWalk walk_a;
  OperandWalk walk_b;
};
static_assert(offsetof(LinearCombinationRecord, coef_a) == 24);
static_assert(offsetof(LinearCombinationRecord, coef_b) == 28);
static_assert(offsetof(LinearCombinationRecord, walk_a) == 32);
static_assert(offsetof(LinearCombinationRecord, walk_a.strides) == 64);
static_assert(offsetof(LinearCombinationRecord, walk_a.rank) == 96);
static_assert(offsetof(LinearCombinationRecord, walk_b) == 104);
static_assert(offsetof(LinearCombinationRecord, walk_b.strides) == 136);
static_assert(offsetof(LinearCombinationRecord, walk_b.rank) == 168);
static_assert(sizeof(LinearCombinationRecord) == 176);

}  // namespace tk

// ---- the other families, one header each -----------------------------------

#include "tk/records/unary.h"
#include "tk/records/contraction.h"
#include "tk/records/movement.h"
#include "tk/records/gather_scatter.h"
#include "tk/records/random.h"
#include "tk/records/normalization_conv.h"
#include "tk/records/resample.h"
#include "tk/records/signal.h"
