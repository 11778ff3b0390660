// Job records of one-input activations, clamps and scalar minimum/maximum.
//
// None of them holds the element count: it is the length over which the host
// schedules the job, and every range index is the flat element index of both
// the input and the output.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tk/records.h"

namespace tk {

// sigmoid, tanh, gelu, mish, relu and relu6: the two buffers only.
struct UnaryRecord {
  const float* input;
  float* output;
};
static_assert(offsetof(UnaryRecord, input) == 0);
static_assert(offsetof(UnaryRecord, output) == 8);
static_assert(sizeof(UnaryRecord) == 16);

// swish: x / (1 + exp(alpha * (-x))).
struct SwishRecord {
  const float* input;
  float* output;
  float alpha;
};
static_assert(offsetof(SwishRecord, input) == 0);
static_assert(offsetof(SwishRecord, output) == 8);
static_assert(offsetof(SwishRecord, alpha) == 16);
static_assert(sizeof(SwishRecord) == 24);  // 4 bytes of tail padding

// linear_abs: coef_x * x + coef_abs * |x|.
struct LinearAbsRecord {
  const float* input;
  float* output;
  float coef_x;
  float coef_abs;
};
static_assert(offsetof(LinearAbsRecord, input) == 0);
static_assert(offsetof(LinearAbsRecord, output) == 8);
static_assert(offsetof(LinearAbsRecord, coef_x) == 16);
static_assert(offsetof(LinearAbsRecord, coef_abs) == 20);
static_assert(sizeof(LinearAbsRecord) == 24);

// clip_f32 and clip_i32. The bounds are one-element buffers of the element
// type, read at the start of every range and never written.
struct ClampRecord {
  const void* input;
  const void* lower;
  const void* upper;
  void* output;
};
static_assert(offsetof(ClampRecord, input) == 0);
static_assert(offsetof(ClampRecord, lower) == 8);
static_assert(offsetof(ClampRecord, upper) == 16);
static_assert(offsetof(ClampRecord, output) == 24);
static_assert(sizeof(ClampRecord) == 32);

// max_scalar_* and min_scalar_*: the scalar is a one-element buffer of the
// element type, read at the start of every range.
struct ScalarMinMaxRecord {
  const void* input;
  const void* scalar;
  void* output;
};
static_assert(offsetof(ScalarMinMaxRecord, input) == 0);
static_assert(offsetof(ScalarMinMaxRecord, scalar) == 8);
static_assert(offsetof(ScalarMinMaxRecord, output) == 16);
static_assert(sizeof(ScalarMinMaxRecord) == 24);

}  // namespace tk
