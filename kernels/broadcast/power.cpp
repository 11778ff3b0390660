// The power kernels: a (the base) to the power b (the exponent), with the
// broadcasting of the two-operand kernels. All four compute in single
// precision with the vector power function and its C99 special cases: int32
// operands are converted to float32 first (to nearest even, so 16777217
// becomes 16777216), and the int32 results are the float result truncated
// toward zero, with NaN, infinities and values outside the int32 range giving
// -2147483648. There is no integer power algorithm.
//
// The conversions are the operands' lifts, so a held operand is converted
// once per run, and its share of the power (a base's logarithm, an
// exponent's checks) is done once per run as well.
#include "kernels/broadcast/engine.h"
#include "kernels/simd/math.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"

namespace tk::kernels {
namespace {

using simd::f32x8;
using simd::i32x8;

// Operands of kernels with int32 elements are read as 32-bit patterns, and
// their lifts give the float32 operand as a pattern too (the engine keeps a
// lift's lane type): an int32 operand is converted, a float32 one is already
// its pattern.
inline i32x8 converted(i32x8 v) { return simd::bits(simd::to_f32(v)); }

// A held operand's share of the power is done once per run: a base's
// logarithm, an exponent's checks. simd::pow on a prepared operand gives
// the bits of simd::pow on its lanes, so a held operand changes no result.
inline f32x8 as_float(f32x8 v) { return v; }
inline f32x8 as_float(i32x8 v) { return simd::from_bits(v); }
inline const simd::PowBase& as_float(const simd::PowBase& b) { return b; }
inline const simd::PowExponent& as_float(const simd::PowExponent& e) { return e; }

struct PreparesHeldOperands {
  static simd::PowBase hold_a(auto x) { return simd::pow_base(as_float(x)); }
  static simd::PowExponent hold_b(auto y) { return simd::pow_exponent(as_float(y)); }
};

struct PowF32 : PreparesHeldOperands {
  using In = float;
  using Out = float;
  static f32x8 vector(const auto& x, const auto& y) { return simd::pow(as_float(x), as_float(y)); }
};

// The int32 result: truncated toward zero; NaN, infinities and values
// outside [-2^31, 2^31) give -2147483648 (the conversion's own answer for
// them, so nothing traps).
struct IntegerPower : PreparesHeldOperands {
  static i32x8 vector(const auto& x, const auto& y) {
    return simd::to_i32_trunc(simd::pow(as_float(x), as_float(y)));
  }
};

struct PowI32 : IntegerPower {
  using In = int32_t;
  using Out = int32_t;
  static i32x8 lift_a(i32x8 v) { return converted(v); }
  static i32x8 lift_b(i32x8 v) { return converted(v); }
};

// a int32, b float32.
struct PowI32ExpF32 : IntegerPower {
  using In = int32_t;
  using Out = int32_t;
  static i32x8 lift_a(i32x8 v) { return converted(v); }
};

// a float32, b int32.
struct PowF32ExpI32 : PreparesHeldOperands {
  using In = int32_t;
  using Out = float;
  static i32x8 lift_b(i32x8 v) { return converted(v); }
  static f32x8 vector(const auto& x, const auto& y) { return simd::pow(as_float(x), as_float(y)); }
};

}  // namespace

TK_PARALLEL_FOR_BODY(pow_f32, BroadcastRecord, broadcast::range_loop<PowF32>)
TK_PARALLEL_FOR_BODY(pow_i32, BroadcastRecord, broadcast::range_loop<PowI32>)
TK_PARALLEL_FOR_BODY(pow_i32_exp_f32, BroadcastRecord, broadcast::range_loop<PowI32ExpF32>)
TK_PARALLEL_FOR_BODY(pow_f32_exp_i32, BroadcastRecord, broadcast::range_loop<PowF32ExpI32>)

}  // namespace tk::kernels
