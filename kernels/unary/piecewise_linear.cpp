// The piecewise-linear activations: relu, relu6 and the two-coefficient form
// coef_x * x + coef_abs * |x|. Each is written with the operations of its
// definition, one rounded step at a time, not as a comparison: the rounding
// of the intermediate sums shows in the results (relu6 of 2^26 is 7) and
// infinities give NaN where the definition's sums do.
#include "kernels/common/element_types.h"
#include "kernels/unary/engine.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

using simd::f32x8;

using common::FloatOp;

// (x + |x|) * 0.5
struct ReluF32 : FloatOp {
  explicit ReluF32(const UnaryRecord&) {}
  static f32x8 vector(f32x8 x) { return simd::mul(simd::add(x, simd::abs(x)), simd::splat(0.5f)); }
};

// d = x + (-6); s = |x| - |d|; s = s + 6; s * 0.5
struct Relu6F32 : FloatOp {
  explicit Relu6F32(const UnaryRecord&) {}
  static f32x8 vector(f32x8 x) {
    const f32x8 d = simd::add(x, simd::splat(-6.0f));
    const f32x8 s = simd::add(simd::sub(simd::abs(x), simd::abs(d)), simd::splat(6.0f));
    return simd::mul(s, simd::splat(0.5f));
  }
};

// coef_x * x + coef_abs * |x|, both products rounded, then the sum.
struct LinearAbsF32 : FloatOp {
  f32x8 coef_x, coef_abs;
  explicit LinearAbsF32(const LinearAbsRecord& r) : coef_x(simd::splat(r.coef_x)), coef_abs(simd::splat(r.coef_abs)) {}
  f32x8 vector(f32x8 x) const { return simd::add(simd::mul(coef_x, x), simd::mul(coef_abs, simd::abs(x))); }
};

}  // namespace

TK_PARALLEL_FOR_BODY(relu_f32, UnaryRecord, (unary::range_loop<ReluF32, UnaryRecord>))
TK_PARALLEL_FOR_BODY(relu6_f32, UnaryRecord, (unary::range_loop<Relu6F32, UnaryRecord>))
TK_PARALLEL_FOR_BODY(linear_abs_f32, LinearAbsRecord, (unary::range_loop<LinearAbsF32, LinearAbsRecord>))

}  // namespace tk::kernels
