// The float32 two-operand kernels: the four IEEE operations, minimum and
// maximum with a fixed NaN rule, and the six IEEE comparisons, which write
// int32 1 or 0. Each is the broadcast engine with one operation; x is the
// element of a, y the element of b.
#include "kernels/broadcast/engine.h"
#include "kernels/common/element_types.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"

namespace tk::kernels {
namespace {

using simd::f32x8;
using simd::i32x8;

using common::FloatCompare;
using common::FloatOp;

struct AddF32 : FloatOp {
  static f32x8 vector(f32x8 x, f32x8 y) { return simd::add(x, y); }
};
struct SubtractF32 : FloatOp {
  static f32x8 vector(f32x8 x, f32x8 y) { return simd::sub(x, y); }
};
struct MulF32 : FloatOp {
  static f32x8 vector(f32x8 x, f32x8 y) { return simd::mul(x, y); }
};
struct DivF32 : FloatOp {
  static f32x8 vector(f32x8 x, f32x8 y) { return simd::div(x, y); }
};

// x if y is NaN, else x if x < y, else y: a NaN in b yields x (even a NaN x),
// a NaN in a yields y, and of two equal values (+0 and -0 too) y is taken.
// The result is always one of the inputs, bit for bit. The processor's own
// minimum and maximum break these ties differently, hence the explicit select.
struct MinF32 : FloatOp {
  static f32x8 vector(f32x8 x, f32x8 y) {
    return simd::select(simd::mask_or(simd::is_nan(y), simd::lt(x, y)), x, y);
  }
};
struct MaxF32 : FloatOp {
  static f32x8 vector(f32x8 x, f32x8 y) {
    return simd::select(simd::mask_or(simd::is_nan(y), simd::gt(x, y)), x, y);
  }
};

// IEEE comparisons: false with a NaN operand, except "not equal"; +0 = -0.
struct EqualF32 : FloatCompare {
  static i32x8 vector(f32x8 x, f32x8 y) { return simd::to_01(simd::eq(x, y)); }
};
struct NotEqualF32 : FloatCompare {
  static i32x8 vector(f32x8 x, f32x8 y) { return simd::to_01(simd::ne(x, y)); }
};
struct LessF32 : FloatCompare {
  static i32x8 vector(f32x8 x, f32x8 y) { return simd::to_01(simd::lt(x, y)); }
};
struct LessEqualF32 : FloatCompare {
  static i32x8 vector(f32x8 x, f32x8 y) { return simd::to_01(simd::le(x, y)); }
};
struct GreaterF32 : FloatCompare {
  static i32x8 vector(f32x8 x, f32x8 y) { return simd::to_01(simd::gt(x, y)); }
};
struct GreaterEqualF32 : FloatCompare {
  static i32x8 vector(f32x8 x, f32x8 y) { return simd::to_01(simd::ge(x, y)); }
};

}  // namespace

TK_PARALLEL_FOR_BODY(add_f32, BroadcastRecord, broadcast::range_loop<AddF32>)
TK_PARALLEL_FOR_BODY(subtract_f32, BroadcastRecord, broadcast::range_loop<SubtractF32>)
TK_PARALLEL_FOR_BODY(mul_f32, BroadcastRecord, broadcast::range_loop<MulF32>)
TK_PARALLEL_FOR_BODY(div_f32, BroadcastRecord, broadcast::range_loop<DivF32>)
TK_PARALLEL_FOR_BODY(min_f32, BroadcastRecord, broadcast::range_loop<MinF32>)
TK_PARALLEL_FOR_BODY(max_f32, BroadcastRecord, broadcast::range_loop<MaxF32>)
TK_PARALLEL_FOR_BODY(equal_f32, BroadcastRecord, broadcast::range_loop<EqualF32>)
TK_PARALLEL_FOR_BODY(not_equal_f32, BroadcastRecord, broadcast::range_loop<NotEqualF32>)
TK_PARALLEL_FOR_BODY(less_f32, BroadcastRecord, broadcast::range_loop<LessF32>)
TK_PARALLEL_FOR_BODY(less_equal_f32, BroadcastRecord, broadcast::range_loop<LessEqualF32>)
TK_PARALLEL_FOR_BODY(greater_f32, BroadcastRecord, broadcast::range_loop<GreaterF32>)
TK_PARALLEL_FOR_BODY(greater_equal_f32, BroadcastRecord, broadcast::range_loop<GreaterEqualF32>)

}  // namespace tk::kernels
