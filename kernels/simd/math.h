// The vector math layer: every function takes and returns whole vectors and
// is written on the operations of the vector layer only (no library calls),
// so a scalar use of it -- a splat or a partial vector -- gives the same bits
// as a lane of a full vector. Each function states its error bound and its
// special values beside its code.
//
//   float, 8 lanes:  exp, expm1, log, pow, atan2, cos
//   double, 4 lanes: log, cos, sin
#pragma once
#include "kernels/simd/math_f64.h"
#include "kernels/simd/math_trig.h"
#include "kernels/simd/math_exp_log.h"
#include "kernels/simd/math_pow.h"
#include "kernels/simd/math_atan2.h"
