// Two float32 kernels with a fixed formula over an input and a second,
// broadcast tensor: the parametric rectifier (a is the input, b the slope)
// and the linear combination coef_a * a + coef_b * b, whose record carries
// the two coefficients.
#include "kernels/broadcast/engine.h"
#include "kernels/common/element_types.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"

namespace tk::kernels {
namespace {

using simd::f32x8;

// x where 0 <= x (+0, -0 and +infinity included, NaN not), else x * y. A run
// that holds a non-negative x is x throughout, whatever b holds, so it is
// filled without reading b.
struct PreluF32 : common::FloatOp {
  static f32x8 vector(f32x8 x, f32x8 y) {
    return simd::select(simd::le(simd::zero_f32(), x), x, simd::mul(x, y));
  }
  static bool fill_held_a(float x, float& out) {
    out = x;
    return 0.0f <= x;
  }
};

// coef_a * x + coef_b * y: both products rounded to float, then the sum. The
// products are the lifts of the two operands, so a held operand is scaled
// once per run; the coefficients stay in vector registers for the range.
struct LinearCombinationF32 : common::FloatOp {
  f32x8 coef_a, coef_b;

  explicit LinearCombinationF32(const LinearCombinationRecord& r)
      : coef_a(simd::splat(r.coef_a)), coef_b(simd::splat(r.coef_b)) {}

  f32x8 lift_a(f32x8 x) const { return simd::mul(coef_a, x); }
  f32x8 lift_b(f32x8 y) const { return simd::mul(coef_b, y); }
  static f32x8 vector(f32x8 scaled_x, f32x8 scaled_y) { return simd::add(scaled_x, scaled_y); }
};

void linear_combination_range(const LinearCombinationRecord& r, int32_t begin, int32_t end) {
  broadcast::run_range(LinearCombinationF32(r), r, begin, end);
}

}  // namespace

TK_PARALLEL_FOR_BODY(prelu_f32, BroadcastRecord, broadcast::range_loop<PreluF32>)
TK_PARALLEL_FOR_BODY(linear_combination_f32, LinearCombinationRecord, linear_combination_range)

}  // namespace tk::kernels
