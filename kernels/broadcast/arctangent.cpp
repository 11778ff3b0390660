// The two-argument arctangent: the angle in [-pi, pi] of the point whose
// abscissa comes from b and whose ordinate comes from a, that is
// atan2(y = a, x = b), with the broadcasting of the two-operand kernels and
// the C99 special cases of the vector arctangent.
#include "kernels/broadcast/engine.h"
#include "kernels/common/element_types.h"
#include "kernels/simd/math.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"

namespace tk::kernels {
namespace {

using simd::f32x8;

struct Atan2F32 : common::FloatOp {
  static f32x8 vector(f32x8 a, f32x8 b) { return simd::atan2(a, b); }
};

}  // namespace

TK_PARALLEL_FOR_BODY(atan2_f32, BroadcastRecord, broadcast::range_loop<Atan2F32>)

}  // namespace tk::kernels
