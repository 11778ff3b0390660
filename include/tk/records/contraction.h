// Job records of matrix multiplication and reduce-sum.
//
// Both kernels split a flat output index i and a flat reduction index j into
// coordinates of two right-aligned index spaces of up to eight axes: with a
// rank r only entries 8 - r .. 7 are read, entry 7 is the innermost axis, and
// the coordinate along axis d is (n / divisors[d]) % dims[d]. Offsets are the
// signed 32-bit sums of coordinate times stride.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tk/records.h"

namespace tk {

// output[i] = sum over j of a[base_a(i) + off_a(j)] * b[base_b(i) + off_b(j)],
// summed in ascending j from +0.0, one rounded multiply and one rounded add
// per term.
struct MatmulRecord {
  int32_t reduce_rank;  // trailing reduction axes in use, 0..8
  int32_t reduce_size;  // products summed per output element; <= 0: zeros
  int32_t out_rank;     // trailing output axes in use, 0..8
  int32_t reduce_dims[kMaxRank];
  int32_t reduce_divisors[kMaxRank];
  int32_t reduce_strides_a[kMaxRank];
  int32_t reduce_strides_b[kMaxRank];
  int32_t out_dims[kMaxRank];
  int32_t out_divisors[kMaxRank];
  int32_t out_strides_a[kMaxRank];
  int32_t out_strides_b[kMaxRank];
  int32_t reserved;
  const float* a;
  const float* b;
  float* output;  // dense, one element per flat output index
};
static_assert(offsetof(MatmulRecord, reduce_rank) == 0);
static_assert(offsetof(MatmulRecord, reduce_size) == 4);
static_assert(offsetof(MatmulRecord, out_rank) == 8);
static_assert(offsetof(MatmulRecord, reduce_dims) == 12);
static_assert(offsetof(MatmulRecord, reduce_divisors) == 44);
static_assert(offsetof(MatmulRecord, reduce_strides_a) == 76);
static_assert(offsetof(MatmulRecord, reduce_strides_b) == 108);
static_assert(offsetof(MatmulRecord, out_dims) == 140);
static_assert(offsetof(MatmulRecord, out_divisors) == 172);
static_assert(offsetof(MatmulRecord, out_strides_a) == 204);
static_assert(offsetof(MatmulRecord, out_strides_b) == 236);
static_assert(offsetof(MatmulRecord, reserved) == 268);
static_assert(offsetof(MatmulRecord, a) == 272);
static_assert(offsetof(MatmulRecord, b) == 280);
static_assert(offsetof(MatmulRecord, output) == 288);
static_assert(sizeof(MatmulRecord) == 296);

// output[i] = sum over j of input[base(i) + off(j)], in ascending j from +0.0.
struct ReduceSumRecord {
  int32_t reduce_rank;  // trailing reduction axes in use, 0..8
  int32_t reduce_size;  // terms summed per output element; <= 0: zeros
  int32_t out_rank;     // trailing output axes in use, 0..8
  int32_t reduce_dims[kMaxRank];
  int32_t reduce_divisors[kMaxRank];
  int32_t reduce_strides[kMaxRank];
  int32_t out_dims[kMaxRank];
  int32_t out_divisors[kMaxRank];
  int32_t out_strides[kMaxRank];
  int32_t reserved;
  const float* input;
  float* output;  // dense, one element per flat output index
};
static_assert(offsetof(ReduceSumRecord, reduce_rank) == 0);
static_assert(offsetof(ReduceSumRecord, reduce_size) == 4);
static_assert(offsetof(ReduceSumRecord, out_rank) == 8);
static_assert(offsetof(ReduceSumRecord, reduce_dims) == 12);
static_assert(offsetof(ReduceSumRecord, reduce_divisors) == 44);
static_assert(offsetof(ReduceSumRecord, reduce_strides) == 76);
static_assert(offsetof(ReduceSumRecord, out_dims) == 108);
static_assert(offsetof(ReduceSumRecord, out_divisors) == 140);
static_assert(offsetof(ReduceSumRecord, out_strides) == 172);
static_assert(offsetof(ReduceSumRecord, reserved) == 204);
static_assert(offsetof(ReduceSumRecord, input) == 208);
static_assert(offsetof(ReduceSumRecord, output) == 216);
static_assert(sizeof(ReduceSumRecord) == 224);

}  // namespace tk
