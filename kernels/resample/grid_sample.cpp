// Grid sampling in two and three dimensions: every channel plane of a batch
// item is read at the same P points of normalised coordinates, by nearest or
// (bi/tri)linear interpolation, with zeros, border or reflection padding.
//
// A range is a run of flat output indices i = (n * C + c) * P + s. It is
// split into (n, c, s) once; then the walk keeps a pointer to the current
// plane, to the batch item's grid points and to the output, and hands out
// chunks of up to eight consecutive points of one plane. A chunk is computed
// eight lanes at a time: coordinates, weights and clamping as lane
// operations, the reads as gathers. A short chunk (the end of a plane or of
// the range) copies its points into a small zeroed buffer and runs the same
// vector code; its unused lanes sample point (0, 0) and are not stored.
#include "kernels/simd/avx2.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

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
  const i32x8 x0 = simd::truncate_to_i32(simd::floor(p));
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
  const i32x8 x = simd::truncate_to_i32(simd::round_even(p));
  return {clamp_index(x, axis), inside(x, axis)};
}

// A read of eight plane elements at clamped indices; in zeros mode a lane
// whose point is outside gives +0.0.
template <Pad pad>
inline f32x8 read(const float* plane, i32x8 index, i32x8 valid) {
  const f32x8 v = simd::gather(plane, index);
  if constexpr (pad == Pad::zeros) return simd::select(simd::from_bits(valid), v, simd::zero_f32());
  return v;
}

// a * (1 - f) + f * b, and (1 - f) * a + f * b: the two orders of the
// definition (the operand order only shows in which NaN survives).
inline f32x8 lerp_value_first(f32x8 a, f32x8 b, f32x8 one_minus_f, f32x8 f) {
  return simd::add(simd::mul(a, one_minus_f), simd::mul(f, b));
}
inline f32x8 lerp_weight_first(f32x8 a, f32x8 b, f32x8 one_minus_f, f32x8 f) {
  return simd::add(simd::mul(one_minus_f, a), simd::mul(f, b));
}

// ---- the two samplers, eight points of one plane at a time -------------------

// x along W, y along H; element (x, y) of a plane at y * W + x.
struct Geometry2d {
  Axis x, y;
  i32x8 width;

  explicit Geometry2d(const GridSample2dRecord& r)
      : x(make_axis(r.in_width, r.align_corners != 0)),
        y(make_axis(r.in_height, r.align_corners != 0)),
        width(simd::splat(r.in_width)) {}

  static constexpr int32_t kCoordinates = 2;

  static void load_points(const float* points, f32x8 (&g)[3]) { simd::deinterleave(points, g[0], g[1]); }

  i32x8 element(i32x8 cx, i32x8 cy) const { return simd::add(simd::mul_lo(cy, width), cx); }

  template <Pad pad>
  f32x8 nearest(const float* plane, const f32x8 (&g)[3]) const {
    const NearestAxis ax = nearest_axis(to_pixel<pad>(g[0], x), x);
    const NearestAxis ay = nearest_axis(to_pixel<pad>(g[1], y), y);
    return read<pad>(plane, element(ax.index, ay.index), simd::bit_and(ax.inside, ay.inside));
  }

  template <Pad pad>
  f32x8 linear(const float* plane, const f32x8 (&g)[3]) const {
    const LinearAxis ax = linear_axis(to_pixel<pad>(g[0], x), x);
    const LinearAxis ay = linear_axis(to_pixel<pad>(g[1], y), y);
    // q_ab is the value at (x_a, y_b).
    const f32x8 q00 = read<pad>(plane, element(ax.index0, ay.index0), simd::bit_and(ax.inside0, ay.inside0));
    const f32x8 q10 = read<pad>(plane, element(ax.index1, ay.index0), simd::bit_and(ax.inside1, ay.inside0));
    const f32x8 q01 = read<pad>(plane, element(ax.index0, ay.index1), simd::bit_and(ax.inside0, ay.inside1));
    const f32x8 q11 = read<pad>(plane, element(ax.index1, ay.index1), simd::bit_and(ax.inside1, ay.inside1));
    const f32x8 one = simd::splat(1.0f);
    const f32x8 one_minus_fy = simd::sub(one, ay.frac);
    const f32x8 left = lerp_value_first(q00, q01, one_minus_fy, ay.frac);
    const f32x8 right = lerp_value_first(q10, q11, one_minus_fy, ay.frac);
    return lerp_weight_first(left, right, simd::sub(one, ax.frac), ax.frac);
  }
};

// x along W, y along H, z along D; element (x, y, z) at (z * H + y) * W + x.
struct Geometry3d {
  Axis x, y, z;
  i32x8 width, height;

  explicit Geometry3d(const GridSample3dRecord& r)
      : x(make_axis(r.in_width, r.align_corners != 0)),
        y(make_axis(r.in_height, r.align_corners != 0)),
        z(make_axis(r.in_depth, r.align_corners != 0)),
        width(simd::splat(r.in_width)),
        height(simd::splat(r.in_height)) {}

  static constexpr int32_t kCoordinates = 3;

  static void load_points(const float* points, f32x8 (&g)[3]) {
    const i32x8 stride3 = simd::mul_lo(simd::lane_index(), simd::splat(int32_t{3}));
    g[0] = simd::gather(points, stride3);
    g[1] = simd::gather(points + 1, stride3);
    g[2] = simd::gather(points + 2, stride3);
  }

  i32x8 element(i32x8 cx, i32x8 cy, i32x8 cz) const {
    return simd::add(simd::mul_lo(simd::add(simd::mul_lo(cz, height), cy), width), cx);
  }

  template <Pad pad>
  f32x8 nearest(const float* plane, const f32x8 (&g)[3]) const {
    const NearestAxis ax = nearest_axis(to_pixel<pad>(g[0], x), x);
    const NearestAxis ay = nearest_axis(to_pixel<pad>(g[1], y), y);
    const NearestAxis az = nearest_axis(to_pixel<pad>(g[2], z), z);
    return read<pad>(plane, element(ax.index, ay.index, az.index),
                     simd::bit_and(simd::bit_and(ax.inside, ay.inside), az.inside));
  }

  template <Pad pad>
  f32x8 linear(const float* plane, const f32x8 (&g)[3]) const {
    const LinearAxis ax = linear_axis(to_pixel<pad>(g[0], x), x);
    const LinearAxis ay = linear_axis(to_pixel<pad>(g[1], y), y);
    const LinearAxis az = linear_axis(to_pixel<pad>(g[2], z), z);
    const f32x8 one = simd::splat(1.0f);
    const f32x8 one_minus_fz = simd::sub(one, az.frac);
    // c_ab: along z at (x_a, y_b), from q_ab0 and q_ab1.
    auto along_z = [&](i32x8 cx, i32x8 cy, i32x8 inside_xy) {
      const f32x8 q0 = read<pad>(plane, element(cx, cy, az.index0), simd::bit_and(inside_xy, az.inside0));
      const f32x8 q1 = read<pad>(plane, element(cx, cy, az.index1), simd::bit_and(inside_xy, az.inside1));
      return lerp_weight_first(q0, q1, one_minus_fz, az.frac);
    };
    const f32x8 c00 = along_z(ax.index0, ay.index0, simd::bit_and(ax.inside0, ay.inside0));
    const f32x8 c01 = along_z(ax.index0, ay.index1, simd::bit_and(ax.inside0, ay.inside1));
    const f32x8 c10 = along_z(ax.index1, ay.index0, simd::bit_and(ax.inside1, ay.inside0));
    const f32x8 c11 = along_z(ax.index1, ay.index1, simd::bit_and(ax.inside1, ay.inside1));
    const f32x8 one_minus_fy = simd::sub(one, ay.frac);
    const f32x8 left = lerp_value_first(c00, c01, one_minus_fy, ay.frac);
    const f32x8 right = lerp_value_first(c10, c11, one_minus_fy, ay.frac);
    return lerp_weight_first(left, right, simd::sub(one, ax.frac), ax.frac);
  }
};

// ---- the walk over one range ---------------------------------------------------

// Samples `count` (1..8) points starting at `points` from `plane` into `out`.
template <bool linear, Pad pad, typename Geometry>
[[gnu::always_inline]] inline void sample_chunk(const Geometry& geometry, const float* plane,
                                                const float* points, float* out, int32_t count) {
  constexpr int32_t dims = Geometry::kCoordinates;
  f32x8 g[3];
  if (count == simd::kLanes) {
    Geometry::load_points(points, g);
  } else {
    float few[simd::kLanes * dims] = {};
    for (int32_t j = 0; j < count * dims; ++j) few[j] = points[j];
    Geometry::load_points(few, g);
  }
  f32x8 result;
  if constexpr (linear) {
    result = geometry.template linear<pad>(plane, g);
  } else {
    result = geometry.template nearest<pad>(plane, g);
  }
  if (count == simd::kLanes) {
    simd::store(out, result);
  } else {
    simd::with_count(count, [&](auto n) { simd::store_first<decltype(n)::value>(out, result); });
  }
}

template <bool linear, Pad pad, typename Geometry, typename Record>
void walk(const Record& r, int32_t begin, int32_t end) {
  constexpr int32_t dims = Geometry::kCoordinates;
  const int32_t points_per_plane = r.out_plane_size, channels = r.channels;
  const Geometry geometry(r);
  // Split begin into (n, c, s) once.
  int32_t s = begin % points_per_plane;
  const int32_t plane_index = begin / points_per_plane;
  int32_t c = plane_index % channels;
  const int32_t n = plane_index / channels;
  const ptrdiff_t plane_size = r.in_plane_size;
  const ptrdiff_t row_floats = static_cast<ptrdiff_t>(points_per_plane) * dims;
  const float* plane = r.input + static_cast<ptrdiff_t>(plane_index) * plane_size;
  const float* row = r.grid + static_cast<ptrdiff_t>(n) * row_floats;  // the batch item's points
  float* out = r.output + begin;
  for (int32_t left = end - begin; left > 0;) {
    int32_t count = points_per_plane - s;
    if (count > left) count = left;
    if (count > simd::kLanes) count = simd::kLanes;
    sample_chunk<linear, pad>(geometry, plane, row + static_cast<ptrdiff_t>(s) * dims, out, count);
    out += count;
    left -= count;
    s += count;
    if (s == points_per_plane) {  // next channel plane, and after the last, next batch item
      s = 0;
      plane += plane_size;
      if (++c == channels) {
        c = 0;
        row += row_floats;
      }
    }
  }
}

// The routine is chosen once per range.
template <typename Geometry, typename Record>
void grid_sample_range(const Record& r, int32_t begin, int32_t end) {
  // P or C of zero would leave no output to write (and the split into
  // (n, c, s) would divide by zero).
  if (r.out_plane_size <= 0 || r.channels <= 0) return;
  const bool linear = r.interpolation_mode != kInterpolationNearest;
  switch (r.padding_mode) {
    case kPaddingZeros:
      return linear ? walk<true, Pad::zeros, Geometry>(r, begin, end)
                    : walk<false, Pad::zeros, Geometry>(r, begin, end);
    case kPaddingBorder:
      return linear ? walk<true, Pad::border, Geometry>(r, begin, end)
                    : walk<false, Pad::border, Geometry>(r, begin, end);
    case kPaddingReflection:
      return linear ? walk<true, Pad::reflection, Geometry>(r, begin, end)
                    : walk<false, Pad::reflection, Geometry>(r, begin, end);
    default:
      return linear ? walk<true, Pad::other, Geometry>(r, begin, end)
                    : walk<false, Pad::other, Geometry>(r, begin, end);
  }
}

void grid_sample_2d_range(const GridSample2dRecord& r, int32_t begin, int32_t end) {
  grid_sample_range<Geometry2d>(r, begin, end);
}
void grid_sample_3d_range(const GridSample3dRecord& r, int32_t begin, int32_t end) {
  grid_sample_range<Geometry3d>(r, begin, end);
}

}  // namespace

TK_PARALLEL_FOR_BODY(grid_sample_2d_f32, GridSample2dRecord, grid_sample_2d_range)
TK_PARALLEL_FOR_BODY(grid_sample_3d_f32, GridSample3dRecord, grid_sample_3d_range)

}  // namespace tk::kernels
