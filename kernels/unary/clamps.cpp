// Clamps and scalar minimum/maximum of a dense tensor against bounds that the
// host passes as one-element buffers. The bounds are read once per range and
// broadcast across the lanes.
//
// Float32 bounds follow two steps defined for every NaN combination:
//   lower step of x with L: x if L is NaN, else (x > L ? x : L)
//   upper step of t with U: t if U is NaN, else (t < U ? t : U)
// so a NaN bound is no bound, a NaN element becomes the bound, and of two
// equal values (+0 and -0 too) the bound is taken. The processor's own
// minimum and maximum break these ties differently, hence the selects.
// Int32 kernels use signed max and min; for clip the upper bound is applied
// last, so it wins when the bounds cross.
#include "kernels/common/element_types.h"
#include "kernels/unary/engine.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

using simd::f32x8;
using simd::i32x8;

// One float bound: its value in every lane, and whether it is NaN (then
// every lane passes the step unchanged).
struct FloatBound {
  f32x8 value, none;
  explicit FloatBound(const void* p)
      : value(simd::splat(*static_cast<const float*>(p))), none(simd::is_nan(value)) {}
  f32x8 lower_step(f32x8 x) const { return simd::select(simd::mask_or(none, simd::gt(x, value)), x, value); }
  f32x8 upper_step(f32x8 t) const { return simd::select(simd::mask_or(none, simd::lt(t, value)), t, value); }
};

struct ClipF32 : common::FloatOp {
  FloatBound lower, upper;
  explicit ClipF32(const ClampRecord& r) : lower(r.lower), upper(r.upper) {}
  f32x8 vector(f32x8 x) const { return upper.upper_step(lower.lower_step(x)); }
};
struct MaxScalarF32 : common::FloatOp {
  FloatBound scalar;
  explicit MaxScalarF32(const ScalarMinMaxRecord& r) : scalar(r.scalar) {}
  f32x8 vector(f32x8 x) const { return scalar.lower_step(x); }
};
struct MinScalarF32 : common::FloatOp {
  FloatBound scalar;
  explicit MinScalarF32(const ScalarMinMaxRecord& r) : scalar(r.scalar) {}
  f32x8 vector(f32x8 x) const { return scalar.upper_step(x); }
};

inline i32x8 int_bound(const void* p) { return simd::splat(*static_cast<const int32_t*>(p)); }

struct ClipI32 : common::IntOp {
  i32x8 lower, upper;
  explicit ClipI32(const ClampRecord& r) : lower(int_bound(r.lower)), upper(int_bound(r.upper)) {}
  i32x8 vector(i32x8 x) const { return simd::min(simd::max(x, lower), upper); }
};
struct MaxScalarI32 : common::IntOp {
  i32x8 scalar;
  explicit MaxScalarI32(const ScalarMinMaxRecord& r) : scalar(int_bound(r.scalar)) {}
  i32x8 vector(i32x8 x) const { return simd::max(x, scalar); }
};
struct MinScalarI32 : common::IntOp {
  i32x8 scalar;
  explicit MinScalarI32(const ScalarMinMaxRecord& r) : scalar(int_bound(r.scalar)) {}
  i32x8 vector(i32x8 x) const { return simd::min(x, scalar); }
};

}  // namespace

TK_PARALLEL_FOR_BODY(clip_f32, ClampRecord, (unary::range_loop<ClipF32, ClampRecord>))
TK_PARALLEL_FOR_BODY(clip_i32, ClampRecord, (unary::range_loop<ClipI32, ClampRecord>))
TK_PARALLEL_FOR_BODY(max_scalar_f32, ScalarMinMaxRecord, (unary::range_loop<MaxScalarF32, ScalarMinMaxRecord>))
TK_PARALLEL_FOR_BODY(min_scalar_f32, ScalarMinMaxRecord, (unary::range_loop<MinScalarF32, ScalarMinMaxRecord>))
TK_PARALLEL_FOR_BODY(max_scalar_i32, ScalarMinMaxRecord, (unary::range_loop<MaxScalarI32, ScalarMinMaxRecord>))
TK_PARALLEL_FOR_BODY(min_scalar_i32, ScalarMinMaxRecord, (unary::range_loop<MinScalarI32, ScalarMinMaxRecord>))

}  // namespace tk::kernels
