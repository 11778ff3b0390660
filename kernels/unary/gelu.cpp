// gelu in its tanh form: (0.5 x) (1 + tanh(clamp(0.7978846 (x + 0.044715 x^3)))),
// in the order of its definition, with the cube taken as the full power
// function takes it (pow(x, 3) with its special cases, not x * x * x; for
// an exponent of 3 in every lane the power function goes straight to its
// fused product).
#include "kernels/common/element_types.h"
#include "kernels/simd/math.h"
#include "kernels/unary/engine.h"
#include "kernels/unary/tanh.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

using simd::f32x8;
using unary::splat;
using unary::tanh_clamp;
using unary::tanh_computation;

// p = pow(x, 3) (the power function's value, not x * x * x); q = p * 0.044715;
// r = q + x; u = r * 0.7978846; t = tanh of u clamped; h = 0.5 * x;
// h * (1 + t).
struct GeluF32 : common::FloatOp {
  explicit GeluF32(const UnaryRecord&) {}
  static f32x8 vector(f32x8 x) {
    const f32x8 p = simd::pow(x, splat(3.0f));
    const f32x8 q = simd::mul(p, splat(0.044715f));
    const f32x8 r = simd::add(q, x);
    const f32x8 u = simd::mul(r, splat(0.7978846f));
    const f32x8 t = tanh_computation(tanh_clamp(u));
    const f32x8 h = simd::mul(splat(0.5f), x);
    return simd::mul(h, simd::add(splat(1.0f), t));
  }
};

}  // namespace

TK_PARALLEL_FOR_BODY(gelu_f32, UnaryRecord, (unary::range_loop<GeluF32, UnaryRecord>))

}  // namespace tk::kernels
