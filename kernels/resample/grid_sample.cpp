// Grid sampling in two and three dimensions: every channel plane of a batch
// item is read at the same P points of normalised coordinates, by nearest or
// (bi/tri)linear interpolation, with zeros, border or reflection padding.
//
// A range is a run of flat output indices i = (n * C + c) * P + s. It is
// split into (n, c, s) once; then the walk keeps pointers to the current
// plane, to the batch item's grid points and to the output, and takes
// chunks of up to eight consecutive points. A chunk is computed eight lanes
// at a time: coordinates, weights and clamping as lane operations, the reads
// as lane loads (2-D bilinear: pairs of neighbours, one 8-byte load). A short
// chunk (the end of a plane or of the range) copies its points into a small
// zeroed buffer and runs the same vector code; its unused lanes sample point
// (0, 0) and are not stored. Each output element gets exactly the
// operations of its own point, whichever way it is reached. What a chunk of
// points reads is worked out once per block of points and reused for every
// plane of the range (see sample_points).
#include "kernels/common/streaming.h"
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
// application to one plane (the reads and the interpolation), repeated for
// every channel the range covers.
//
// Taps come in three kinds, by what their application needs:
// - interior (2-D bilinear only): every corner of every lane lies inside, so
//   a row's two corners are neighbours in memory, read as one pair;
// - empty (zeros padding only): no corner of any lane is valid, so every
//   read gives +0.0 and the result is the same for every plane, computed
//   once with the same operations from zero corners;
// - general: clamped reads, masked in zeros mode (2-D bilinear reads them
//   as pairs too, and picks each corner within its pair).
enum class Kind : uint8_t { general, interior, empty };
constexpr int kKinds = 3;

// The nearest element of each lane and whether it is valid.
struct NearestTaps {
  struct Held {};
  i32x8 index, valid;
  f32x8 constant;  // kind empty: the result (+0.0)
  Kind kind;
  Held held;
};

template <Pad pad>
inline f32x8 apply_nearest(const float* plane, const NearestTaps& t) {
  return read<pad>(plane, t.index, t.valid);
}

// The empty kind exists in zeros mode, where an invalid corner reads +0.0.
template <Pad pad, typename Taps>
inline void classify_empty(Taps& t, i32x8 any_valid) {
  if constexpr (pad == Pad::zeros) {
    if (!simd::any(any_valid)) t.kind = Kind::empty;
  }
}

// Bilinear 2-D taps. Every read is a pair of neighbours (x, x + 1) of one
// row, one 8-byte load, and a point's two corners of a row sit in
// neighbouring lanes, (x0, x1). The eight points are spread over two
// vectors per row: points 0 1 | 4 5 and 2 3 | 6 7 (the order in which the
// final even/odd split per 128-bit half puts them back in sequence);
// vectors 0 and 1 hold row y0, vectors 2 and 3 row y1.
// - Kind interior: the pair is (x0, x1) itself, every corner is valid and
//   row y1 is the next row; held.at is all the reads need.
// - Kind general, W >= 2: point j's pair in row b starts at at[b][j], column
//   clamp(x0, 0, W - 2) of row clamp(y_b), so that both clamped corner
//   columns lie in it; `pick` says which lane of the pair each corner lane
//   takes. W = 1: every column clamps to 0, at[b][j] is that element and
//   both corners of the row read it.
// `valid` (zeros padding) masks the corners outside the input.
struct Bilinear2dTaps {
  // Kept in registers while a chunk is applied to several planes.
  struct Held {
    f32x8 one_minus_fy[2], fy[2];  // each point's weight twice, for its (x0, x1) lanes
    f32x8 fx_pair[2];              // (1 - fx, fx) for each point's (left, right) lanes
    int32_t at[simd::kLanes];      // kind interior: each point's pair in row y0
  };
  Held held;
  alignas(32) int32_t at[2][simd::kLanes];  // kind general: each point's pair in rows y0, y1
  i32x8 pick[2];
  i32x8 valid[4];
  f32x8 constant;  // kind empty: the result
  Kind kind;
};

// Along y first, for both corners of a row at once: left = q00 * (1 - fy) +
// fy * q01 and right = q10 * (1 - fy) + fy * q11 in neighbouring lanes; then
// (1 - fx) * left and fx * right, and their sum.
inline f32x8 bilinear_pairs(const f32x8 (&q)[4], const Bilinear2dTaps::Held& t) {
  f32x8 weighted[2];
  for (int h = 0; h < 2; ++h) {
    const f32x8 along_y = simd::add(simd::mul(q[h], t.one_minus_fy[h]), simd::mul(t.fy[h], q[h + 2]));
    weighted[h] = simd::mul(t.fx_pair[h], along_y);
  }
  return simd::add(simd::even_lanes_per_half(weighted[0], weighted[1]),
                   simd::odd_lanes_per_half(weighted[0], weighted[1]));
}

// Trilinear taps: two neighbours per axis and their weights, corner a + 2b
// + 4c at (x_a, y_b, z_c).
struct Trilinear3dTaps {
  struct Held {
    f32x8 fx, one_minus_fx, fy, one_minus_fy, fz, one_minus_fz;
  };
  i32x8 index[8], valid[8];
  Held held;
  f32x8 constant;  // kind empty: the result
  Kind kind;
};

// Along z for each (x_a, y_b) first (c_ab), then along y, then along x.
inline f32x8 trilinear(const f32x8 (&q)[8], const Trilinear3dTaps::Held& t) {
  f32x8 c[4];
  for (int ab = 0; ab < 4; ++ab) c[ab] = lerp_weight_first(q[ab], q[ab + 4], t.one_minus_fz, t.fz);
  // c[a + 2b] is c_ab.
  const f32x8 left = lerp_value_first(c[0], c[2], t.one_minus_fy, t.fy);
  const f32x8 right = lerp_value_first(c[1], c[3], t.one_minus_fy, t.fy);
  return lerp_weight_first(left, right, t.one_minus_fx, t.fx);
}

// x along W, y along H; element (x, y) of a plane at y * W + x.
struct Geometry2d {
  Axis x, y;
  i32x8 width;
  i32x8 last_pair;  // the last column a pair may start at: W - 2, or 0 for W = 1
  i32x8 pair_slot;  // 0 0 2 2 0 0 2 2: the first lane of each lane's pair within its half
  ptrdiff_t width_scalar;

  explicit Geometry2d(const GridSample2dRecord& r)
      : x(make_axis(r.in_width, r.align_corners != 0)),
        y(make_axis(r.in_height, r.align_corners != 0)),
        width(simd::splat(r.in_width)),
        last_pair(simd::splat(r.in_width >= 2 ? r.in_width - 2 : 0)),
        pair_slot(simd::shift_left<1>(simd::bit_and(simd::shift_right_logical<1>(simd::lane_index()),
                                                    simd::splat(int32_t{1})))),
        width_scalar(r.in_width) {}

  static constexpr int32_t kCoordinates = 2;
  using Linear = Bilinear2dTaps;

  static void load_points(const float* points, f32x8 (&g)[3]) { simd::deinterleave(points, g[0], g[1]); }

  template <Pad pad>
  void nearest_taps(const f32x8 (&g)[3], NearestTaps& t) const {
    const NearestAxis ax = nearest_axis(to_pixel<pad>(g[0], x), x);
    const NearestAxis ay = nearest_axis(to_pixel<pad>(g[1], y), y);
    t = {simd::add(simd::mul_lo(ay.index, width), ax.index), simd::bit_and(ax.inside, ay.inside), simd::zero_f32(),
         Kind::general, {}};
    classify_empty<pad>(t, t.valid);
  }

  template <Pad pad>
  [[gnu::always_inline]] void linear_taps(const f32x8 (&g)[3], Linear& t) const {
    const LinearAxis ax = linear_axis(to_pixel<pad>(g[0], x), x);
    const LinearAxis ay = linear_axis(to_pixel<pad>(g[1], y), y);
    const f32x8 one = simd::splat(1.0f);
    const f32x8 one_minus_fy = simd::sub(one, ay.frac), one_minus_fx = simd::sub(one, ax.frac);
    Linear::Held& w = t.held;
    w.one_minus_fy[0] = simd::interleave_lower_per_half(one_minus_fy, one_minus_fy);
    w.one_minus_fy[1] = simd::interleave_upper_per_half(one_minus_fy, one_minus_fy);
    w.fy[0] = simd::interleave_lower_per_half(ay.frac, ay.frac);
    w.fy[1] = simd::interleave_upper_per_half(ay.frac, ay.frac);
    w.fx_pair[0] = simd::interleave_lower_per_half(one_minus_fx, ax.frac);
    w.fx_pair[1] = simd::interleave_upper_per_half(one_minus_fx, ax.frac);
    const i32x8 row0 = simd::mul_lo(ay.index0, width);
    // x0 in [0, W - 2] and y0 in [0, H - 2] in every lane: then clamping
    // changes nothing, every corner is valid and row y1 follows row y0.
    const i32x8 x_inner = simd::bit_and(ax.inside0, ax.inside1);
    if (simd::all(simd::as_f32_mask(simd::bit_and(x_inner, simd::bit_and(ay.inside0, ay.inside1))))) {
      simd::store(w.at, simd::add(row0, ax.index0));
      t.kind = Kind::interior;
      return;
    }
    // Both clamped columns lie in the pair from `start`: x0 < 0 gives 0 for
    // both, x0 >= W - 1 gives W - 1 for both (lane 1 of the pair from W - 2).
    const i32x8 start = simd::min(ax.index0, last_pair);
    simd::store(t.at[0], simd::add(row0, start));
    simd::store(t.at[1], simd::add(simd::mul_lo(ay.index1, width), start));
    const f32x8 pick0 = simd::from_bits(simd::sub(ax.index0, start));
    const f32x8 pick1 = simd::from_bits(simd::sub(ax.index1, start));
    t.pick[0] = simd::add(simd::bits(simd::interleave_lower_per_half(pick0, pick1)), pair_slot);
    t.pick[1] = simd::add(simd::bits(simd::interleave_upper_per_half(pick0, pick1)), pair_slot);
    t.kind = Kind::general;
    if constexpr (pad == Pad::zeros) {
      const i32x8 vy[2] = {ay.inside0, ay.inside1};
      i32x8 any_valid = simd::zero_i32();
      for (int b = 0; b < 2; ++b) {
        const f32x8 v0 = simd::from_bits(simd::bit_and(ax.inside0, vy[b]));
        const f32x8 v1 = simd::from_bits(simd::bit_and(ax.inside1, vy[b]));
        t.valid[2 * b] = simd::bits(simd::interleave_lower_per_half(v0, v1));
        t.valid[2 * b + 1] = simd::bits(simd::interleave_upper_per_half(v0, v1));
        any_valid = simd::bit_or(any_valid, simd::bit_or(t.valid[2 * b], t.valid[2 * b + 1]));
      }
      classify_empty<pad>(t, any_valid);
      const f32x8 zeros[4] = {};
      t.constant = bilinear_pairs(zeros, w);
    }
  }

  // The pairs of one row for the points 0 1 | 4 5 and 2 3 | 6 7.
  static void load_row(const float* row, const int32_t* at, f32x8& first, f32x8& second) {
    first = simd::load_pairs_at(row, at[0], at[1], at[4], at[5]);
    second = simd::load_pairs_at(row, at[2], at[3], at[6], at[7]);
  }

  // Asks for lines a later chunk will probably read: two rows below the
  // first and the last point of this one. Grids usually run down the
  // input as their points go on, so the next row of points reads about
  // there, and the hardware's own prefetch cannot follow a rotated grid.
  // A wrong guess costs only the two hints.
  template <Kind kind>
  void prefetch(const float* plane, const Linear& t, const Linear::Held& h) const {
    const float* below = plane + 2 * width_scalar;
    if constexpr (kind == Kind::interior) {
      simd::prefetch(below + h.at[0]);
      simd::prefetch(below + h.at[7]);
    } else {
      simd::prefetch(below + t.at[1][0]);
      simd::prefetch(below + t.at[1][7]);
    }
  }

  template <Pad pad, Kind kind>
  f32x8 apply(const float* plane, const Linear& t, const Linear::Held& h) const {
    f32x8 q[4];
    if constexpr (kind == Kind::interior) {
      load_row(plane, h.at, q[0], q[1]);
      load_row(plane + width_scalar, h.at, q[2], q[3]);  // row y1 is row y0 + 1
    } else {
      for (int b = 0; b < 2; ++b) {
        if (width_scalar >= 2) {
          f32x8 first, second;
          load_row(plane, t.at[b], first, second);
          q[2 * b] = simd::permute_within_halves(first, t.pick[0]);
          q[2 * b + 1] = simd::permute_within_halves(second, t.pick[1]);
        } else {
          const f32x8 v = simd::gather_by_loads(plane, simd::load(t.at[b]));
          q[2 * b] = simd::interleave_lower_per_half(v, v);
          q[2 * b + 1] = simd::interleave_upper_per_half(v, v);
        }
      }
      if constexpr (pad == Pad::zeros)
        for (int k = 0; k < 4; ++k) q[k] = simd::bit_and(q[k], simd::from_bits(t.valid[k]));
    }
    return bilinear_pairs(q, h);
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
  using Linear = Trilinear3dTaps;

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
  void nearest_taps(const f32x8 (&g)[3], NearestTaps& t) const {
    const NearestAxis ax = nearest_axis(to_pixel<pad>(g[0], x), x);
    const NearestAxis ay = nearest_axis(to_pixel<pad>(g[1], y), y);
    const NearestAxis az = nearest_axis(to_pixel<pad>(g[2], z), z);
    t = {element(ax.index, ay.index, az.index), simd::bit_and(simd::bit_and(ax.inside, ay.inside), az.inside),
         simd::zero_f32(), Kind::general, {}};
    classify_empty<pad>(t, t.valid);
  }

  template <Pad pad>
  void linear_taps(const f32x8 (&g)[3], Linear& t) const {
    const LinearAxis ax = linear_axis(to_pixel<pad>(g[0], x), x);
    const LinearAxis ay = linear_axis(to_pixel<pad>(g[1], y), y);
    const LinearAxis az = linear_axis(to_pixel<pad>(g[2], z), z);
    const i32x8 xs[2] = {ax.index0, ax.index1}, ys[2] = {ay.index0, ay.index1}, zs[2] = {az.index0, az.index1};
    const i32x8 vx[2] = {ax.inside0, ax.inside1}, vy[2] = {ay.inside0, ay.inside1};
    const i32x8 vz[2] = {az.inside0, az.inside1};
    i32x8 any_valid = simd::zero_i32();
    for (int c = 0; c < 2; ++c)
      for (int b = 0; b < 2; ++b)
        for (int a = 0; a < 2; ++a) {
          t.index[a + 2 * b + 4 * c] = element(xs[a], ys[b], zs[c]);
          t.valid[a + 2 * b + 4 * c] = simd::bit_and(simd::bit_and(vx[a], vy[b]), vz[c]);
          any_valid = simd::bit_or(any_valid, t.valid[a + 2 * b + 4 * c]);
        }
    const f32x8 one = simd::splat(1.0f);
    t.held = {ax.frac, simd::sub(one, ax.frac), ay.frac, simd::sub(one, ay.frac), az.frac, simd::sub(one, az.frac)};
    t.kind = Kind::general;
    classify_empty<pad>(t, any_valid);
    const f32x8 zeros[8] = {};
    t.constant = trilinear(zeros, t.held);
  }

  template <Pad pad, Kind kind>
  f32x8 apply(const float* plane, const Linear& t, const Linear::Held& w) const {
    f32x8 q[8];
    for (int k = 0; k < 8; ++k) q[k] = read<pad>(plane, t.index[k], t.valid[k]);
    return trilinear(q, w);
  }
};

// ---- the walk over one range ---------------------------------------------------

// The taps type of a routine.
template <bool linear, typename Geometry>
struct TapsOf {
  using Type = typename Geometry::Linear;
};
template <typename Geometry>
struct TapsOf<false, Geometry> {
  using Type = NearestTaps;
};

// The taps of `count` (1..8) points starting at `points`.
template <bool linear, Pad pad, typename Geometry, typename Taps>
[[gnu::always_inline]] inline void taps_of(const Geometry& geometry, const float* points, int32_t count, Taps& t) {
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
    geometry.template linear_taps<pad>(g, t);
  } else {
    geometry.template nearest_taps<pad>(g, t);
  }
}

// Planes sampled together chunk by chunk: few enough to keep their reads
// and writes in the caches, enough that the lines one chunk misses in all
// of them are fetched at once. Fewer planes left over go in a half group,
// then one by one.
constexpr int32_t kPlaneGroup = 8;

// One plane's results at the points of one chunk of taps of a known kind.
// `held` is the caller's copy of taps.held, kept in registers across
// planes.
template <bool linear, Pad pad, Kind kind, typename Geometry, typename Taps>
[[gnu::always_inline]] inline f32x8 sample_chunk(const Geometry& geometry, const float* plane, const Taps& taps,
                                                 const typename Taps::Held& held) {
  if constexpr (kind == Kind::empty) {
    return taps.constant;
  } else if constexpr (linear) {
    return geometry.template apply<pad, kind>(plane, taps, held);
  } else {
    return apply_nearest<pad>(plane, taps);
  }
}

template <bool linear, Pad pad, typename Geometry, typename Taps>
inline f32x8 sample_chunk_any(const Geometry& geometry, const float* plane, const Taps& taps) {
  switch (taps.kind) {
    case Kind::interior:
      if constexpr (linear && Geometry::kCoordinates == 2)
        return sample_chunk<linear, pad, Kind::interior>(geometry, plane, taps, taps.held);
      break;
    case Kind::empty:
      return taps.constant;
    case Kind::general:
      break;
  }
  return sample_chunk<linear, pad, Kind::general>(geometry, plane, taps, taps.held);
}

// The taps of a block of consecutive points are kept on the stack, about
// 8 KiB of them (at least one chunk of eight).
template <typename Taps>
inline constexpr int32_t kBlockChunks = sizeof(Taps) >= 8192 ? 1 : static_cast<int32_t>(8192 / sizeof(Taps));

// The results of `planes` consecutive planes (plane_size apart, their
// outputs out_stride apart) at the whole chunks of a block whose numbers are
// chunks[0 .. count - 1], all of one kind. A chunk's held taps stay in
// registers for all those planes (the output stores could otherwise alias
// them).
template <int32_t planes, bool stream, bool linear, Pad pad, Kind kind, typename Geometry, typename Taps>
[[gnu::always_inline]] inline void sample_chunks(const Geometry& geometry, const float* plane, ptrdiff_t plane_size,
                                                 const Taps* taps, const uint8_t* chunks, int32_t count, float* out,
                                                 ptrdiff_t out_stride) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t j = chunks[i];
    const typename Taps::Held held = taps[j].held;
    for (int32_t k = 0; k < planes; ++k) {
      if constexpr (linear && kind != Kind::empty && Geometry::kCoordinates == 2)
        geometry.template prefetch<kind>(plane + k * plane_size, taps[j], held);
      const f32x8 result = sample_chunk<linear, pad, kind>(geometry, plane + k * plane_size, taps[j], held);
      if constexpr (stream) {
        simd::store_stream(out + k * out_stride + j * simd::kLanes, result);
      } else {
        simd::store(out + k * out_stride + j * simd::kLanes, result);
      }
    }
  }
}

// All whole chunks of a block, kind by kind, in `planes` planes: the inner
// loops, with every call in them inlined.
template <int32_t planes, bool stream, bool linear, Pad pad, typename Geometry, typename Taps>
[[gnu::flatten]] void sample_block(const Geometry& geometry, const float* plane, ptrdiff_t plane_size, const Taps* taps,
                         const uint8_t (*by_kind)[kBlockChunks<Taps>], const int32_t* counts, float* out,
                         ptrdiff_t out_stride) {
  constexpr int general = static_cast<int>(Kind::general), interior = static_cast<int>(Kind::interior);
  constexpr int empty = static_cast<int>(Kind::empty);
  sample_chunks<planes, stream, linear, pad, Kind::general>(geometry, plane, plane_size, taps, by_kind[general],
                                                    counts[general], out, out_stride);
  if constexpr (linear && Geometry::kCoordinates == 2)
    sample_chunks<planes, stream, linear, pad, Kind::interior>(geometry, plane, plane_size, taps, by_kind[interior],
                                                       counts[interior], out, out_stride);
  if constexpr (pad == Pad::zeros)
    sample_chunks<planes, stream, linear, pad, Kind::empty>(geometry, plane, plane_size, taps, by_kind[empty],
                                                    counts[empty], out, out_stride);
}

// Points from .. to - 1 of one batch item (`points` is its first point),
// sampled in `planes` consecutive planes starting at `plane`; the output of
// point s of plane k goes to out[k * out_stride + s - from]. The points go
// block by block: a block's taps are computed once, then applied plane by
// plane, so that each plane is read and written in one sweep over the block
// (sweeping all planes for each chunk of eight points instead would touch
// as many far-apart cache lines at once as there are planes, and planes a
// power of two apart compete for the same cache sets). Within a plane the
// whole chunks go kind by kind, which keeps the branches out of the loops;
// the order does not matter, each chunk has its own outputs. With `stream`
// the whole chunks are stored past the caches; `out` and `out_stride` must
// then keep every chunk 32-byte aligned.
template <bool stream, bool linear, Pad pad, typename Geometry>
void sample_points(const Geometry& geometry, const float* points, int32_t from, int32_t to, const float* plane,
                   int32_t planes, ptrdiff_t plane_size, float* out, ptrdiff_t out_stride) {
  constexpr int32_t dims = Geometry::kCoordinates;
  using Taps = typename TapsOf<linear, Geometry>::Type;
  constexpr int32_t block_chunks = kBlockChunks<Taps>;
  static_assert(block_chunks <= 256, "chunk numbers are bytes");
  constexpr int32_t block_points = block_chunks * simd::kLanes;
  if (planes == 1) {
    // Nothing to share: each chunk's taps are used as soon as they are made.
    for (int32_t at = from; at < to; at += simd::kLanes) {
      const int32_t count = to - at < simd::kLanes ? to - at : simd::kLanes;
      Taps t;
      taps_of<linear, pad>(geometry, points + static_cast<ptrdiff_t>(at) * dims, count, t);
      if constexpr (linear && dims == 2) {
        if (t.kind == Kind::interior) geometry.template prefetch<Kind::interior>(plane, t, t.held);
        if (t.kind == Kind::general) geometry.template prefetch<Kind::general>(plane, t, t.held);
      }
      const f32x8 result = sample_chunk_any<linear, pad>(geometry, plane, t);
      float* o = out + (at - from);
      if (count < simd::kLanes) {
        simd::with_count(count, [&](auto c) { simd::store_first<decltype(c)::value>(o, result); });
      } else if constexpr (stream) {
        simd::store_stream(o, result);
      } else {
        simd::store(o, result);
      }
    }
    return;
  }
  Taps taps[block_chunks];
  uint8_t by_kind[kKinds][block_chunks];
  for (int32_t at = from; at < to; at += block_points) {
    const int32_t n = to - at < block_points ? to - at : block_points;
    const int32_t whole = n / simd::kLanes, tail = n % simd::kLanes;
    int32_t counts[kKinds] = {};
    for (int32_t j = 0; j < whole; ++j) {
      taps_of<linear, pad>(geometry, points + static_cast<ptrdiff_t>(at + j * simd::kLanes) * dims, simd::kLanes,
                           taps[j]);
      const auto kind = static_cast<int32_t>(taps[j].kind);
      by_kind[kind][counts[kind]++] = static_cast<uint8_t>(j);
    }
    if (tail > 0)
      taps_of<linear, pad>(geometry, points + static_cast<ptrdiff_t>(at + whole * simd::kLanes) * dims, tail,
                           taps[whole]);
    const float* p = plane;
    float* o = out + (at - from);
    int32_t k = 0;
    for (; k + kPlaneGroup <= planes; k += kPlaneGroup) {
      sample_block<kPlaneGroup, stream, linear, pad>(geometry, p, plane_size, taps, by_kind, counts, o, out_stride);
      p += kPlaneGroup * plane_size;
      o += kPlaneGroup * out_stride;
    }
    if (k + kPlaneGroup / 2 <= planes) {
      sample_block<kPlaneGroup / 2, stream, linear, pad>(geometry, p, plane_size, taps, by_kind, counts, o,
                                                         out_stride);
      p += kPlaneGroup / 2 * plane_size;
      o += kPlaneGroup / 2 * out_stride;
      k += kPlaneGroup / 2;
    }
    for (; k < planes; ++k) {
      sample_block<1, stream, linear, pad>(geometry, p, plane_size, taps, by_kind, counts, o, out_stride);
      p += plane_size;
      o += out_stride;
    }
    if (tail > 0) {
      // The last chunk of the block is short.
      p = plane;
      o = out + (at - from) + whole * simd::kLanes;
      for (k = 0; k < planes; ++k) {
        const f32x8 result = sample_chunk_any<linear, pad>(geometry, p, taps[whole]);
        simd::with_count(tail, [&](auto c) { simd::store_first<decltype(c)::value>(o, result); });
        p += plane_size;
        o += out_stride;
      }
    }
  }
}

// sample_points, streaming the stores where `stream` asks for it and the
// alignment allows: the points before the first 32-byte boundary of the
// output go through the caches.
template <bool linear, Pad pad, typename Geometry>
void sample_points_to(bool stream, const Geometry& geometry, const float* points, int32_t from, int32_t to,
                      const float* plane, int32_t planes, ptrdiff_t plane_size, float* out, ptrdiff_t out_stride) {
  const auto address = reinterpret_cast<uintptr_t>(out);
  if (stream && address % sizeof(float) == 0 && (planes == 1 || out_stride % simd::kLanes == 0)) {
    const auto head = static_cast<int32_t>(common::aligned_head(out));
    if (to - from > head) {
      sample_points<false, linear, pad>(geometry, points, from, from + head, plane, planes, plane_size, out,
                                        out_stride);
      sample_points<true, linear, pad>(geometry, points, from + head, to, plane, planes, plane_size, out + head,
                                       out_stride);
      return;
    }
  }
  sample_points<false, linear, pad>(geometry, points, from, to, plane, planes, plane_size, out, out_stride);
}

// Planes sampled in one sweep over the points: the taps are made once per
// sweep. More planes would share them further, but the neighbouring output
// points that read the same input lines would then be too many planes apart
// for the lines to stay in the caches (with 32 planes of 256 x 256 a sweep
// takes about twice as long per plane as with 8).
constexpr int32_t kSweepPlanes = 8;

// The range as pieces of planes: where it holds whole planes of one batch
// item, they are sampled in sweeps of up to kSweepPlanes planes; a plane it
// holds only in part is sampled alone. A job with a large output stores past
// the caches (kernels/common/streaming.h).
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
  // The record gives one batch item's output, the range another part.
  const bool stream = common::stream_elements(size_t{static_cast<uint32_t>(channels)} * static_cast<uint32_t>(points_per_plane), left);
  while (left > 0) {
    const int32_t whole = s == 0 ? left / points_per_plane : 0;
    if (whole > 0) {
      // Whole planes c ... c + planes - 1 of this batch item.
      const int32_t planes = whole < channels - c ? whole : channels - c;
      for (int32_t k = 0; k < planes; k += kSweepPlanes)
        sample_points_to<linear, pad>(stream, geometry, row, 0, points_per_plane, plane + k * plane_size,
                                      planes - k < kSweepPlanes ? planes - k : kSweepPlanes, plane_size,
                                      out + static_cast<ptrdiff_t>(k) * points_per_plane, points_per_plane);
      const ptrdiff_t written = static_cast<ptrdiff_t>(planes) * points_per_plane;
      out += written;
      left -= static_cast<int32_t>(written);
      plane += planes * plane_size;
      c += planes;
    } else {
      // Part of one plane, from s to its end or the range's.
      const int32_t stop = points_per_plane - s < left ? points_per_plane : s + left;
      sample_points_to<linear, pad>(stream, geometry, row, s, stop, plane, 1, plane_size, out, 0);
      out += stop - s;
      left -= stop - s;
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
  if (stream) simd::stream_fence();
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
