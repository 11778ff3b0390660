// Grid sampling in two and three dimensions: every channel plane of a batch
// item is read at the same P points of normalised coordinates, by nearest or
// (bi/tri)linear interpolation, with zeros, border or reflection padding.
//
// A range is a run of flat output indices i = (n * C + c) * P + s. It is
// split into (n, c, s) once; then the walk keeps pointers to the current
// plane, to the batch item's grid points and to the output, and takes
// chunks of up to eight consecutive points. A chunk is computed eight lanes
// at a time: coordinates, weights and clamping as lane operations, the reads
// as gathers. A short chunk (the end of a plane or of the range) copies its
// points into a small zeroed buffer and runs the same vector code; its
// unused lanes sample point (0, 0) and are not stored. Each output element
// gets exactly the operations of its own point, whichever way it is reached.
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
// whose point is outside gives +0.0. The gather is made of lane loads: on
// the AMD cores here the gather instruction is microcoded and takes about
// twice as long.
template <Pad pad>
inline f32x8 read(const float* plane, i32x8 index, i32x8 valid) {
  const f32x8 v = simd::gather_by_loads(plane, index);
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

// ---- the two samplers, eight points at a time -------------------------------
//
// Every channel plane of a batch item is sampled at the same points, so the
// work splits into taps (what a chunk of points reads: element indices,
// validity, weights), computed from the coordinates once, and their
// application to one plane (the gathers and the interpolation), repeated for
// every channel the range covers.

// One lane's element index and validity along one axis.
struct NearestTap {
  i32x8 index, valid;
};

// Two neighbours per axis and their weights: 2 corners in 1-D, 4 in 2-D, 8
// in 3-D, corner a + 2b + 4c at (x_a, y_b, z_c).
template <int32_t corners>
struct LinearTaps {
  i32x8 index[corners], valid[corners];
  f32x8 fx, one_minus_fx, fy, one_minus_fy, fz, one_minus_fz;
  // 2-D: every lane's four corners lie inside, unclamped: (x0, y0) at
  // first[j], the others at first[j] + 1, + W and + W + 1.
  bool interior;
  alignas(32) int32_t first[simd::kLanes];
};

// x along W, y along H; element (x, y) of a plane at y * W + x.
struct Geometry2d {
  Axis x, y;
  i32x8 width;
  ptrdiff_t width_scalar;

  explicit Geometry2d(const GridSample2dRecord& r)
      : x(make_axis(r.in_width, r.align_corners != 0)),
        y(make_axis(r.in_height, r.align_corners != 0)),
        width(simd::splat(r.in_width)),
        width_scalar(r.in_width) {}

  static constexpr int32_t kCoordinates = 2;
  using Linear = LinearTaps<4>;

  static void load_points(const float* points, f32x8 (&g)[3]) { simd::deinterleave(points, g[0], g[1]); }

  i32x8 element(i32x8 cx, i32x8 cy) const { return simd::add(simd::mul_lo(cy, width), cx); }

  template <Pad pad>
  NearestTap nearest_taps(const f32x8 (&g)[3]) const {
    const NearestAxis ax = nearest_axis(to_pixel<pad>(g[0], x), x);
    const NearestAxis ay = nearest_axis(to_pixel<pad>(g[1], y), y);
    return {element(ax.index, ay.index), simd::bit_and(ax.inside, ay.inside)};
  }

  template <Pad pad>
  Linear linear_taps(const f32x8 (&g)[3]) const {
    const LinearAxis ax = linear_axis(to_pixel<pad>(g[0], x), x);
    const LinearAxis ay = linear_axis(to_pixel<pad>(g[1], y), y);
    Linear t;
    const i32x8 xs[2] = {ax.index0, ax.index1}, ys[2] = {ay.index0, ay.index1};
    const i32x8 vx[2] = {ax.inside0, ax.inside1}, vy[2] = {ay.inside0, ay.inside1};
    for (int b = 0; b < 2; ++b)
      for (int a = 0; a < 2; ++a) {
        t.index[a + 2 * b] = element(xs[a], ys[b]);
        t.valid[a + 2 * b] = simd::bit_and(vx[a], vy[b]);
      }
    const f32x8 one = simd::splat(1.0f);
    t.fx = ax.frac;
    t.one_minus_fx = simd::sub(one, ax.frac);
    t.fy = ay.frac;
    t.one_minus_fy = simd::sub(one, ay.frac);
    // x0 in [0, W - 2] and y0 in [0, H - 2] in every lane: then clamping
    // changes nothing and every corner is valid, and a row's two corners
    // are neighbours in memory.
    const i32x8 x_inner = simd::bit_and(ax.inside0, ax.inside1);
    t.interior = simd::all(simd::as_f32_mask(simd::bit_and(x_inner, simd::bit_and(ay.inside0, ay.inside1))));
    simd::store(t.first, t.index[0]);
    return t;
  }

  // q_ab is the value at (x_a, y_b): along y first, then along x.
  template <Pad pad>
  f32x8 apply(const float* plane, const Linear& t) const {
    f32x8 q00, q10, q01, q11;
    if (t.interior) {
      simd::load_pairs(plane, t.first, q00, q10);
      simd::load_pairs(plane + width_scalar, t.first, q01, q11);
    } else {
      q00 = read<pad>(plane, t.index[0], t.valid[0]);
      q10 = read<pad>(plane, t.index[1], t.valid[1]);
      q01 = read<pad>(plane, t.index[2], t.valid[2]);
      q11 = read<pad>(plane, t.index[3], t.valid[3]);
    }
    const f32x8 left = lerp_value_first(q00, q01, t.one_minus_fy, t.fy);
    const f32x8 right = lerp_value_first(q10, q11, t.one_minus_fy, t.fy);
    return lerp_weight_first(left, right, t.one_minus_fx, t.fx);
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
  using Linear = LinearTaps<8>;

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
  NearestTap nearest_taps(const f32x8 (&g)[3]) const {
    const NearestAxis ax = nearest_axis(to_pixel<pad>(g[0], x), x);
    const NearestAxis ay = nearest_axis(to_pixel<pad>(g[1], y), y);
    const NearestAxis az = nearest_axis(to_pixel<pad>(g[2], z), z);
    return {element(ax.index, ay.index, az.index), simd::bit_and(simd::bit_and(ax.inside, ay.inside), az.inside)};
  }

  template <Pad pad>
  Linear linear_taps(const f32x8 (&g)[3]) const {
    const LinearAxis ax = linear_axis(to_pixel<pad>(g[0], x), x);
    const LinearAxis ay = linear_axis(to_pixel<pad>(g[1], y), y);
    const LinearAxis az = linear_axis(to_pixel<pad>(g[2], z), z);
    Linear t;
    const i32x8 xs[2] = {ax.index0, ax.index1}, ys[2] = {ay.index0, ay.index1}, zs[2] = {az.index0, az.index1};
    const i32x8 vx[2] = {ax.inside0, ax.inside1}, vy[2] = {ay.inside0, ay.inside1};
    const i32x8 vz[2] = {az.inside0, az.inside1};
    for (int c = 0; c < 2; ++c)
      for (int b = 0; b < 2; ++b)
        for (int a = 0; a < 2; ++a) {
          t.index[a + 2 * b + 4 * c] = element(xs[a], ys[b], zs[c]);
          t.valid[a + 2 * b + 4 * c] = simd::bit_and(simd::bit_and(vx[a], vy[b]), vz[c]);
        }
    const f32x8 one = simd::splat(1.0f);
    t.fx = ax.frac;
    t.one_minus_fx = simd::sub(one, ax.frac);
    t.fy = ay.frac;
    t.one_minus_fy = simd::sub(one, ay.frac);
    t.fz = az.frac;
    t.one_minus_fz = simd::sub(one, az.frac);
    return t;
  }

  // Along z for each (x_a, y_b) first (c_ab), then along y, then along x.
  template <Pad pad>
  f32x8 apply(const float* plane, const Linear& t) const {
    f32x8 c[4];
    for (int ab = 0; ab < 4; ++ab) {
      const f32x8 q0 = read<pad>(plane, t.index[ab], t.valid[ab]);
      const f32x8 q1 = read<pad>(plane, t.index[ab + 4], t.valid[ab + 4]);
      c[ab] = lerp_weight_first(q0, q1, t.one_minus_fz, t.fz);
    }
    // c[a + 2b] is c_ab.
    const f32x8 left = lerp_value_first(c[0], c[2], t.one_minus_fy, t.fy);
    const f32x8 right = lerp_value_first(c[1], c[3], t.one_minus_fy, t.fy);
    return lerp_weight_first(left, right, t.one_minus_fx, t.fx);
  }
};

// ---- the walk over one range ---------------------------------------------------

// The taps of `count` (1..8) points starting at `points`.
template <bool linear, Pad pad, typename Geometry>
[[gnu::always_inline]] inline auto taps_of(const Geometry& geometry, const float* points, int32_t count) {
  constexpr int32_t dims = Geometry::kCoordinates;
  f32x8 g[3];
  if (count == simd::kLanes) {
    Geometry::load_points(points, g);
  } else {
    float few[simd::kLanes * dims] = {};
    for (int32_t j = 0; j < count * dims; ++j) few[j] = points[j];
    Geometry::load_points(few, g);
  }
  if constexpr (linear) {
    return geometry.template linear_taps<pad>(g);
  } else {
    return geometry.template nearest_taps<pad>(g);
  }
}

template <bool linear, Pad pad, typename Geometry, typename Taps>
[[gnu::always_inline]] inline void sample_plane(const Geometry& geometry, const float* plane, const Taps& taps,
                                                float* out, int32_t count) {
  f32x8 result;
  if constexpr (linear) {
    result = geometry.template apply<pad>(plane, taps);
  } else {
    result = read<pad>(plane, taps.index, taps.valid);
  }
  if (count == simd::kLanes) {
    simd::store(out, result);
  } else {
    simd::with_count(count, [&](auto n) { simd::store_first<decltype(n)::value>(out, result); });
  }
}

// The range as pieces of planes: where it holds whole planes of one batch
// item, the taps of each chunk of points are computed once and applied to
// all those planes; a plane it holds only in part is walked chunk by chunk.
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
  int32_t left = end - begin;
  while (left > 0) {
    const int32_t whole = s == 0 ? left / points_per_plane : 0;
    if (whole > 0) {
      // Whole planes c ... c + planes - 1 of this batch item.
      const int32_t planes = whole < channels - c ? whole : channels - c;
      for (int32_t at = 0; at < points_per_plane; at += simd::kLanes) {
        const int32_t count = points_per_plane - at < simd::kLanes ? points_per_plane - at : simd::kLanes;
        const auto taps = taps_of<linear, pad>(geometry, row + static_cast<ptrdiff_t>(at) * dims, count);
        const float* p = plane;
        float* o = out + at;
        for (int32_t k = 0; k < planes; ++k) {
          sample_plane<linear, pad>(geometry, p, taps, o, count);
          p += plane_size;
          o += points_per_plane;
        }
      }
      const ptrdiff_t written = static_cast<ptrdiff_t>(planes) * points_per_plane;
      out += written;
      left -= static_cast<int32_t>(written);
      plane += planes * plane_size;
      c += planes;
    } else {
      // Part of one plane, from s to its end or the range's.
      const int32_t stop = points_per_plane - s < left ? points_per_plane : s + left;
      for (; s < stop; s += simd::kLanes) {
        const int32_t count = stop - s < simd::kLanes ? stop - s : simd::kLanes;
        const auto taps = taps_of<linear, pad>(geometry, row + static_cast<ptrdiff_t>(s) * dims, count);
        sample_plane<linear, pad>(geometry, plane, taps, out, count);
        out += count;
        left -= count;
      }
      s = stop;
      if (s < points_per_plane) break;  // the range ends inside this plane
      s = 0;
      plane += plane_size;
      ++c;
    }
    if (c == channels) {  // next batch item
      c = 0;
      row += row_floats;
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
