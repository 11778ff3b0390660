// The smooth activations on exp, expm1 and log: sigmoid, tanh, swish and
// mish (gelu, which also needs pow, has its own file). Each is written in the
// order of its definition, one rounded operation at a time, on the vector
// math functions; the tanh computation (tanh.h) is part of the results.
// Every lane, the partial vector at the end of a range included, runs the
// same vector code, so results do not depend on the split.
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
using unary::negate;
using unary::splat;
using unary::tanh_clamp;
using unary::tanh_computation;

using common::FloatOp;

// e = exp(-x); 1 / (1 + e).
struct SigmoidF32 : FloatOp {
  explicit SigmoidF32(const UnaryRecord&) {}
  static f32x8 vector(f32x8 x) {
    const f32x8 e = simd::exp(negate(x));
    return simd::div(splat(1.0f), simd::add(splat(1.0f), e));
  }
};

// tanh of x clamped to [-16, 16]; a NaN x gives +1.
struct TanhF32 : FloatOp {
  explicit TanhF32(const UnaryRecord&) {}
  static f32x8 vector(f32x8 x) { return tanh_computation(tanh_clamp(x)); }
};

// v = alpha * (-x); e = exp(v); x / (1 + e).
struct SwishF32 : FloatOp {
  f32x8 alpha;
  explicit SwishF32(const SwishRecord& r) : alpha(simd::splat(r.alpha)) {}
  f32x8 vector(f32x8 x) const {
    const f32x8 e = simd::exp(simd::mul(alpha, negate(x)));
    return simd::div(x, simd::add(splat(1.0f), e));
  }
};

// e = exp(x); s = log(1 + e), literally (no softplus shortcut); t = tanh of
// s without a clamp; x * t.
struct MishF32 : FloatOp {
  explicit MishF32(const UnaryRecord&) {}
  static f32x8 vector(f32x8 x) {
    const f32x8 e = simd::exp(x);
    const f32x8 s = simd::log(simd::add(splat(1.0f), e));
    return simd::mul(x, tanh_computation(s));
  }
};

}  // namespace

TK_PARALLEL_FOR_BODY(sigmoid_f32, UnaryRecord, (unary::range_loop<SigmoidF32, UnaryRecord>))
TK_PARALLEL_FOR_BODY(tanh_f32, UnaryRecord, (unary::range_loop<TanhF32, UnaryRecord>))
TK_PARALLEL_FOR_BODY(swish_f32, SwishRecord, (unary::range_loop<SwishF32, SwishRecord>))
TK_PARALLEL_FOR_BODY(mish_f32, UnaryRecord, (unary::range_loop<MishF32, UnaryRecord>))

}  // namespace tk::kernels
