// The int32 two-operand kernels: wrapping arithmetic, signed minimum and
// maximum, bitwise logic and the signed comparisons, which write int32 1 or 0.
// Each is the broadcast engine with one operation; x is the element of a,
// y the element of b.
#include "kernels/broadcast/engine.h"
#include "kernels/common/element_types.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"

namespace tk::kernels {
namespace {

using simd::i32x8;

using common::IntOp;

struct AddI32 : IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return simd::add(x, y); }
};
struct SubtractI32 : IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return simd::sub(x, y); }
};
// The low 32 bits of the product.
struct MulI32 : IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return simd::mul_lo(x, y); }
};
struct MinI32 : IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return simd::min(x, y); }
};
struct MaxI32 : IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return simd::max(x, y); }
};
struct AndI32 : IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return simd::bit_and(x, y); }
};
struct OrI32 : IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return simd::bit_or(x, y); }
};
struct XorI32 : IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return simd::bit_xor(x, y); }
};

// Comparisons: the lane masks (all ones or zero) become 1 or 0. The vector
// layer compares only for = and >, so the other four come from those two,
// swapped or negated.
struct EqualI32 : IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return simd::to_01(simd::eq(x, y)); }
};
struct NotEqualI32 : IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return simd::to_01_negated(simd::eq(x, y)); }
};
struct LessI32 : IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return simd::to_01(simd::gt(y, x)); }
};
struct LessEqualI32 : IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return simd::to_01_negated(simd::gt(x, y)); }
};
struct GreaterI32 : IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return simd::to_01(simd::gt(x, y)); }
};
struct GreaterEqualI32 : IntOp {
  static i32x8 vector(i32x8 x, i32x8 y) { return simd::to_01_negated(simd::gt(y, x)); }
};

}  // namespace

TK_PARALLEL_FOR_BODY(add_i32, BroadcastRecord, broadcast::range_loop<AddI32>)
TK_PARALLEL_FOR_BODY(subtract_i32, BroadcastRecord, broadcast::range_loop<SubtractI32>)
TK_PARALLEL_FOR_BODY(mul_i32, BroadcastRecord, broadcast::range_loop<MulI32>)
TK_PARALLEL_FOR_BODY(min_i32, BroadcastRecord, broadcast::range_loop<MinI32>)
TK_PARALLEL_FOR_BODY(max_i32, BroadcastRecord, broadcast::range_loop<MaxI32>)
// Each of the three bitwise kernels is exported under two hashes; both run
// this one body.
TK_PARALLEL_FOR_BODY(and_i32, BroadcastRecord, broadcast::range_loop<AndI32>)
TK_PARALLEL_FOR_BODY(or_i32, BroadcastRecord, broadcast::range_loop<OrI32>)
TK_PARALLEL_FOR_BODY(xor_i32, BroadcastRecord, broadcast::range_loop<XorI32>)
TK_PARALLEL_FOR_BODY(equal_i32, BroadcastRecord, broadcast::range_loop<EqualI32>)
TK_PARALLEL_FOR_BODY(not_equal_i32, BroadcastRecord, broadcast::range_loop<NotEqualI32>)
TK_PARALLEL_FOR_BODY(less_i32, BroadcastRecord, broadcast::range_loop<LessI32>)
TK_PARALLEL_FOR_BODY(less_equal_i32, BroadcastRecord, broadcast::range_loop<LessEqualI32>)
TK_PARALLEL_FOR_BODY(greater_i32, BroadcastRecord, broadcast::range_loop<GreaterI32>)
TK_PARALLEL_FOR_BODY(greater_equal_i32, BroadcastRecord, broadcast::range_loop<GreaterEqualI32>)

}  // namespace tk::kernels
