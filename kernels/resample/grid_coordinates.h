// The coordinate rules of grid sampling, eight points at a time: a padding
// mode's fold of a normalised coordinate, its unnormalising to a position
// along one axis of the input, the element indices that position reads
// (nearest, or the two neighbours of linear interpolation, with their
// weight), clamped into the axis, and whether each lies inside it; and the
// read of eight elements of a plane, where zeros padding gives +0.0 for a
// point outside.
#pragma once

#include <stdint.h>

#include "kernels/simd/vector.h"

namespace tk::kernels::grid {

using simd::f32x8;
using simd::f64x4;
using simd::i32x8;

// What a padding mode does to a coordinate and to the corners' validity.
// `other` is any mode value but 0, 1 and 2: coordinates unchanged, every
// corner valid with clamped indices.
enum class Pad { zeros, border, reflection, other };

// fold(v) = v where |v| < 4, otherwise v - 4 * trunc(v * 0.25) in double,
// rounded to float: fmodf(v, 4) for finite v, NaN for infinite or NaN v.
// The double steps are exact, so the rounding to float is too.
inline f32x8 fold4(f32x8 v) {
  const f64x4 quarter = simd::splat(0.25), four = simd::splat(4.0);
  f64x4 lo = simd::widen_lower(v), hi = simd::widen_upper(v);
  lo = simd::sub(lo, simd::mul(four, simd::trunc(simd::mul(lo, quarter))));
  hi = simd::sub(hi, simd::mul(four, simd::trunc(simd::mul(hi, quarter))));
  const f32x8 folded = simd::join(simd::narrow_to_f32(lo), simd::narrow_to_f32(hi));
  return simd::select(simd::lt(simd::abs(v), simd::splat(4.0f)), v, folded);
}

// Step 1 of the transform: the padding fold of one coordinate.
template <Pad pad>
inline f32x8 fold_coordinate(f32x8 g) {
  if constexpr (pad == Pad::border) {
    // min(g, 1) first, taking 1 for a NaN g; then max with -1.
    const f32x8 one = simd::splat(1.0f), minus_one = simd::splat(-1.0f);
    const f32x8 low = simd::select(simd::lt(g, one), g, one);
    return simd::select(simd::gt(low, minus_one), low, minus_one);
  } else if constexpr (pad == Pad::reflection) {
    // |fold(fold(g - 1) + 4) - 2| - 1: period 4, within [-1, 1].
    const f32x8 inner = simd::add(fold4(simd::sub(g, simd::splat(1.0f))), simd::splat(4.0f));
    return simd::sub(simd::abs(simd::sub(fold4(inner), simd::splat(2.0f))), simd::splat(1.0f));
  } else {
    return g;
  }
}

// One axis of the input: its extent S and the unnormalising constants.
// With align_corners p = u * (S - 1), otherwise p = u * S - 0.5; the first is
// written u * (S - 1) - 0, which gives the same bits for every u (x - +0 is x,
// -0 and NaN included), so both are one formula.
struct Axis {
  f32x8 scale, offset;
  i32x8 extent, last;
};

inline Axis make_axis(int32_t extent, bool align_corners) {
  const float s = static_cast<float>(extent);
  return {simd::splat(align_corners ? s - 1.0f : s), simd::splat(align_corners ? 0.0f : 0.5f),
          simd::splat(extent), simd::splat(extent - 1)};
}

// The whole transform: fold, then u = (g + 1) * 0.5 and p from u.
template <Pad pad>
inline f32x8 to_pixel(f32x8 g, const Axis& axis) {
  const f32x8 u = simd::mul(simd::add(fold_coordinate<pad>(g), simd::splat(1.0f)), simd::splat(0.5f));
  return simd::sub(simd::mul(u, axis.scale), axis.offset);
}

// Lane masks of 0 <= x < extent.
inline i32x8 inside(i32x8 x, const Axis& axis) {
  return simd::bit_and(simd::gt(x, simd::splat(int32_t{-1})), simd::gt(axis.extent, x));
}
inline i32x8 clamp_index(i32x8 x, const Axis& axis) {
  return simd::min(simd::max(x, simd::zero_i32()), axis.last);
}

// The two neighbours of p along one axis for linear interpolation: x0 =
// floor(p) as int32 (NaN and out-of-range give -2147483648), x1 = x0 + 1,
// their clamped indices, whether each lies inside, and f = p - float(x0).
struct LinearAxis {
  i32x8 index0, index1;  // clamped
  i32x8 inside0, inside1;
  f32x8 frac;
};

inline LinearAxis linear_axis(f32x8 p, const Axis& axis) {
  const i32x8 x0 = simd::to_i32_trunc(simd::floor(p));
  const i32x8 x1 = simd::add(x0, simd::splat(int32_t{1}));
  return {clamp_index(x0, axis), clamp_index(x1, axis), inside(x0, axis), inside(x1, axis),
          simd::sub(p, simd::to_f32(x0))};
}

// The nearest index along one axis: p rounded to nearest even, as int32.
struct NearestAxis {
  i32x8 index;  // clamped
  i32x8 inside;
};

inline NearestAxis nearest_axis(f32x8 p, const Axis& axis) {
  const i32x8 x = simd::to_i32_trunc(simd::round_nearest(p));
  return {clamp_index(x, axis), inside(x, axis)};
}

// A read of eight plane elements at clamped indices; in zeros mode a lane
// whose point is outside gives +0.0. The gather is made of lane loads, which
// take about half as long as the gather instruction on cores that microcode
// it.
template <Pad pad>
inline f32x8 read(const float* plane, i32x8 index, i32x8 valid) {
  const f32x8 v = simd::gather_by_loads(plane, index);
  if constexpr (pad == Pad::zeros) return simd::select(simd::from_bits(valid), v, simd::zero_f32());
  return v;
}

}  // namespace tk::kernels::grid
