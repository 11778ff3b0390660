// The taps of grid sampling per geometry and interpolation, eight points at
// a time. Every channel plane of a batch item is sampled at the same points,
// so the work splits into taps (what a chunk of points reads: element
// indices, validity, weights), made from the coordinates once, and their
// application to one plane (the reads and the interpolation), repeated for
// every plane. A sampler is one interpolation on one geometry with one
// padding mode; what the scheduler asks of it:
//
//   struct Sampler {
//     using Taps = ...;  // a chunk's taps, with a `kind` and a `registers`
//                        // part (Taps::Registers)
//     kCompact, kEmpty, kCoordinates  // from SamplerTraits
//     explicit Sampler(const Record&);
//     void make_taps(const float* points, int32_t count, Taps&) const;  // count 1..8
//     template <Kind> f32x8 apply(const float* plane, const Taps&, const Taps::Registers&) const;
//     template <Kind> void prefetch(const float* plane, const Taps&, const Taps::Registers&) const;
//   };
//
// `Registers` is the part of a chunk's taps that every plane's application
// uses; the scheduler copies it into registers once per chunk, so that the
// output stores (which could alias the taps in memory) do not force it to be
// reloaded for every plane.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernels/resample/grid_coordinates.h"
#include "kernels/simd/avx2.h"
#include "tk/records.h"

namespace tk::kernels::grid {

// Taps come in three kinds, by what their application needs:
// - compact: the chunk's reads lie close together in memory and take the
//   sampler's short reads. 2-D bilinear: every corner of every lane lies
//   inside, so a row's two corners are neighbours, read as one pair.
//   2-D nearest: the first lane's element and the last one's lie less than
//   a row apart, in that order, so the chunk runs along a row (and needs no
//   prefetch hints; the reads are the same as general).
// - empty (zeros padding only): no corner of any lane is valid, so every
//   read gives +0.0 and the result is the same for every plane, computed
//   once with the same operations from zero corners (`constant`);
// - general: clamped reads, masked in zeros mode (2-D bilinear reads them
//   as pairs too, and picks each corner within its pair).
enum class Kind : uint8_t { general, compact, empty };
constexpr int kKinds = 3;

// The coordinates of `count` (1..8) points from `points` into g[0 ..
// dims - 1]; a short chunk's points are copied into a zeroed buffer first,
// so its unused lanes sample point (0, 0[, 0]).
template <typename Geometry>
[[gnu::always_inline]] inline void load_chunk(const float* points, int32_t count, f32x8 (&g)[3]) {
  constexpr int32_t dims = Geometry::kCoordinates;
  if (count == simd::kLanes) {
    Geometry::load_points(points, g);
  } else {
    float few[simd::kLanes * dims] = {};
    for (int32_t j = 0; j < count * dims; ++j) few[j] = points[j];
    Geometry::load_points(few, g);
  }
}

// a * (1 - f) + f * b, and (1 - f) * a + f * b: the two orders of the
// definition (the operand order only shows in which NaN survives).
inline f32x8 lerp_value_first(f32x8 a, f32x8 b, f32x8 one_minus_f, f32x8 f) {
  return simd::add(simd::mul(a, one_minus_f), simd::mul(f, b));
}
inline f32x8 lerp_weight_first(f32x8 a, f32x8 b, f32x8 one_minus_f, f32x8 f) {
  return simd::add(simd::mul(one_minus_f, a), simd::mul(f, b));
}

// What the scheduler reads off a sampler's type: its taps, whether they
// take the compact kind, whether the empty one (only in zeros padding, where
// an invalid corner reads +0.0), and the floats per grid point.
template <typename TapsType, bool compact, Pad pad, int32_t coordinates>
struct SamplerTraits {
  using Taps = TapsType;
  static constexpr bool kCompact = compact, kEmpty = pad == Pad::zeros;
  static constexpr int32_t kCoordinates = coordinates;
};

// ---- geometries ------------------------------------------------------------

// x along W, y along H; element (x, y) of a plane at y * W + x.
struct Geometry2d {
  static constexpr int32_t kCoordinates = 2;
  Axis x, y;
  i32x8 width;
  ptrdiff_t row_floats;  // W

  explicit Geometry2d(const GridSample2dRecord& r)
      : x(make_axis(r.in_width, r.align_corners != 0)),
        y(make_axis(r.in_height, r.align_corners != 0)),
        width(simd::splat(r.in_width)),
        row_floats(r.in_width) {}

  static void load_points(const float* points, f32x8 (&g)[3]) { simd::deinterleave(points, g[0], g[1]); }

  // The nearest element of each lane, and whether it lies inside.
  template <Pad pad>
  void nearest(const f32x8 (&g)[3], i32x8& element, i32x8& valid) const {
    const NearestAxis ax = nearest_axis(to_pixel<pad>(g[0], x), x);
    const NearestAxis ay = nearest_axis(to_pixel<pad>(g[1], y), y);
    element = simd::add(simd::mul_lo(ay.index, width), ax.index);
    valid = simd::bit_and(ax.inside, ay.inside);
  }
};

// x along W, y along H, z along D; element (x, y, z) at (z * H + y) * W + x.
struct Geometry3d {
  static constexpr int32_t kCoordinates = 3;
  Axis x, y, z;
  i32x8 width, height;

  explicit Geometry3d(const GridSample3dRecord& r)
      : x(make_axis(r.in_width, r.align_corners != 0)),
        y(make_axis(r.in_height, r.align_corners != 0)),
        z(make_axis(r.in_depth, r.align_corners != 0)),
        width(simd::splat(r.in_width)),
        height(simd::splat(r.in_height)) {}

  static void load_points(const float* points, f32x8 (&g)[3]) { simd::deinterleave3(points, g[0], g[1], g[2]); }

  i32x8 element(i32x8 cx, i32x8 cy, i32x8 cz) const {
    return simd::add(simd::mul_lo(simd::add(simd::mul_lo(cz, height), cy), width), cx);
  }

  template <Pad pad>
  void nearest(const f32x8 (&g)[3], i32x8& element_index, i32x8& valid) const {
    const NearestAxis ax = nearest_axis(to_pixel<pad>(g[0], x), x);
    const NearestAxis ay = nearest_axis(to_pixel<pad>(g[1], y), y);
    const NearestAxis az = nearest_axis(to_pixel<pad>(g[2], z), z);
    element_index = element(ax.index, ay.index, az.index);
    valid = simd::bit_and(simd::bit_and(ax.inside, ay.inside), az.inside);
  }
};

// ---- nearest, in either geometry --------------------------------------------

// The nearest element of each lane and whether it is valid.
struct NearestTaps {
  struct Registers {};
  i32x8 index, valid;
  f32x8 constant;  // kind empty: the result (+0.0)
  Kind kind;
  Registers registers;
  int32_t ends[2];  // 2-D: the elements of the first and the last lane, for prefetch
};

template <typename Geometry, Pad pad>
struct Nearest : SamplerTraits<NearestTaps, Geometry::kCoordinates == 2, pad, Geometry::kCoordinates> {
  using Taps = NearestTaps;
  Geometry geometry;

  template <typename Record>
  explicit Nearest(const Record& r) : geometry(r) {}

  [[gnu::always_inline]] void make_taps(const float* points, int32_t count, Taps& t) const {
    f32x8 g[3];
    load_chunk<Geometry>(points, count, g);
    geometry.template nearest<pad>(g, t.index, t.valid);
    t.constant = simd::zero_f32();
    t.kind = Kind::general;
    if constexpr (Geometry::kCoordinates == 2) {
      alignas(32) int32_t at[simd::kLanes];
      simd::store(at, t.index);
      t.ends[0] = at[0];
      t.ends[1] = at[simd::kLanes - 1];
      if (t.ends[1] >= t.ends[0] && t.ends[1] - t.ends[0] < geometry.row_floats) t.kind = Kind::compact;
    }
    if constexpr (pad == Pad::zeros)
      if (!simd::any(t.valid)) t.kind = Kind::empty;
  }

  template <Kind kind>
  f32x8 apply(const float* plane, const Taps& t, const Taps::Registers&) const {
    return read<pad>(plane, t.index, t.valid);
  }

  // Kind general: the lines two rows below the first and the last point
  // (see Bilinear2d::prefetch). A compact chunk runs along a row, where the
  // hardware's own prefetch follows, and asks for nothing.
  template <Kind kind>
  void prefetch(const float* plane, const Taps& t, const Taps::Registers&) const {
    if constexpr (Geometry::kCoordinates == 2 && kind == Kind::general) {
      const float* below = plane + 2 * geometry.row_floats;
      simd::prefetch(below + t.ends[0]);
      simd::prefetch(below + t.ends[1]);
    }
  }
};

// ---- 2-D bilinear ------------------------------------------------------------

// Every read is a pair of neighbours (x, x + 1) of one row, one 8-byte load,
// and a point's two corners of a row sit in neighbouring lanes, (x0, x1). The
// eight points are spread over two vectors per row: points 0 1 | 4 5 and
// 2 3 | 6 7 (the order in which the final even/odd split per 128-bit half
// puts them back in sequence); vectors 0 and 1 hold row y0, vectors 2 and 3
// row y1.
// - Kind compact: the pair is (x0, x1) itself, every corner is valid and
//   row y1 is the next row; registers.pair_start is all the reads need.
// - Kind general, W >= 2: point j's pair in row b starts at pair_start[b][j],
//   column clamp(x0, 0, W - 2) of row clamp(y_b), so that both clamped corner
//   columns lie in it; `pick` says which lane of the pair each corner lane
//   takes. W = 1: every column clamps to 0, pair_start[b][j] is that element
//   and both corners of the row read it.
// `valid` (zeros padding) masks the corners outside the input.
struct Bilinear2dTaps {
  struct Registers {
    f32x8 one_minus_fy[2], fy[2];       // each point's weight twice, for its (x0, x1) lanes
    f32x8 fx_pair[2];                   // (1 - fx, fx) for each point's (left, right) lanes
    int32_t pair_start[simd::kLanes];   // kind compact: each point's pair in row y0
  };
  Registers registers;
  alignas(32) int32_t pair_start[2][simd::kLanes];  // kind general: each point's pair in rows y0, y1
  i32x8 pick[2];
  i32x8 valid[4];
  f32x8 constant;  // kind empty: the result
  Kind kind;
};

// Along y first, for both corners of a row at once: left = q00 * (1 - fy) +
// fy * q01 and right = q10 * (1 - fy) + fy * q11 in neighbouring lanes; then
// (1 - fx) * left and fx * right, and their sum.
inline f32x8 bilinear_pairs(const f32x8 (&q)[4], const Bilinear2dTaps::Registers& w) {
  f32x8 weighted[2];
  for (int h = 0; h < 2; ++h) {
    const f32x8 along_y = simd::add(simd::mul(q[h], w.one_minus_fy[h]), simd::mul(w.fy[h], q[h + 2]));
    weighted[h] = simd::mul(w.fx_pair[h], along_y);
  }
  return simd::add(simd::even_lanes_per_half(weighted[0], weighted[1]),
                   simd::odd_lanes_per_half(weighted[0], weighted[1]));
}

template <Pad pad>
struct Bilinear2d : SamplerTraits<Bilinear2dTaps, true, pad, 2> {
  using Taps = Bilinear2dTaps;
  Geometry2d geometry;
  i32x8 last_pair;  // the last column a pair may start at: W - 2, or 0 for W = 1
  i32x8 pair_slot;  // 0 0 2 2 0 0 2 2: the first lane of each lane's pair within its half

  explicit Bilinear2d(const GridSample2dRecord& r)
      : geometry(r),
        last_pair(simd::splat(r.in_width >= 2 ? r.in_width - 2 : 0)),
        pair_slot(simd::shift_left<1>(simd::bit_and(simd::shift_right_logical<1>(simd::lane_index()),
                                                    simd::splat(int32_t{1})))) {}

  [[gnu::always_inline]] void make_taps(const float* points, int32_t count, Taps& t) const {
    f32x8 g[3];
    load_chunk<Geometry2d>(points, count, g);
    const LinearAxis ax = linear_axis(to_pixel<pad>(g[0], geometry.x), geometry.x);
    const LinearAxis ay = linear_axis(to_pixel<pad>(g[1], geometry.y), geometry.y);
    const f32x8 one = simd::splat(1.0f);
    const f32x8 one_minus_fy = simd::sub(one, ay.frac), one_minus_fx = simd::sub(one, ax.frac);
    Taps::Registers& w = t.registers;
    w.one_minus_fy[0] = simd::interleave_lower_per_half(one_minus_fy, one_minus_fy);
    w.one_minus_fy[1] = simd::interleave_upper_per_half(one_minus_fy, one_minus_fy);
    w.fy[0] = simd::interleave_lower_per_half(ay.frac, ay.frac);
    w.fy[1] = simd::interleave_upper_per_half(ay.frac, ay.frac);
    w.fx_pair[0] = simd::interleave_lower_per_half(one_minus_fx, ax.frac);
    w.fx_pair[1] = simd::interleave_upper_per_half(one_minus_fx, ax.frac);
    const i32x8 row0 = simd::mul_lo(ay.index0, geometry.width);
    // x0 in [0, W - 2] and y0 in [0, H - 2] in every lane: then clamping
    // changes nothing, every corner is valid and row y1 follows row y0.
    const i32x8 x_inner = simd::bit_and(ax.inside0, ax.inside1);
    if (simd::all(simd::as_f32_mask(simd::bit_and(x_inner, simd::bit_and(ay.inside0, ay.inside1))))) {
      simd::store(w.pair_start, simd::add(row0, ax.index0));
      t.kind = Kind::compact;
      return;
    }
    // Both clamped columns lie in the pair from `start`: x0 < 0 gives 0 for
    // both, x0 >= W - 1 gives W - 1 for both (lane 1 of the pair from W - 2).
    const i32x8 start = simd::min(ax.index0, last_pair);
    simd::store(t.pair_start[0], simd::add(row0, start));
    simd::store(t.pair_start[1], simd::add(simd::mul_lo(ay.index1, geometry.width), start));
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
      if (!simd::any(any_valid)) t.kind = Kind::empty;
      const f32x8 zeros[4] = {};
      t.constant = bilinear_pairs(zeros, w);
    }
  }

  // The pairs of one row for the points 0 1 | 4 5 and 2 3 | 6 7.
  static void load_row(const float* row, const int32_t* pair_start, f32x8& first, f32x8& second) {
    first = simd::load_pairs_at(row, pair_start[0], pair_start[1], pair_start[4], pair_start[5]);
    second = simd::load_pairs_at(row, pair_start[2], pair_start[3], pair_start[6], pair_start[7]);
  }

  // Asks for lines a later chunk will probably read: two rows below the
  // first and the last point of this one. Grids usually run down the
  // input as their points go on, so the next row of points reads about
  // there, and the hardware's own prefetch cannot follow a rotated grid.
  // A wrong guess costs only the two hints.
  template <Kind kind>
  void prefetch(const float* plane, const Taps& t, const Taps::Registers& w) const {
    const float* below = plane + 2 * geometry.row_floats;
    if constexpr (kind == Kind::compact) {
      simd::prefetch(below + w.pair_start[0]);
      simd::prefetch(below + w.pair_start[7]);
    } else {
      simd::prefetch(below + t.pair_start[1][0]);
      simd::prefetch(below + t.pair_start[1][7]);
    }
  }

  template <Kind kind>
  f32x8 apply(const float* plane, const Taps& t, const Taps::Registers& w) const {
    f32x8 q[4];
    if constexpr (kind == Kind::compact) {
      load_row(plane, w.pair_start, q[0], q[1]);
      load_row(plane + geometry.row_floats, w.pair_start, q[2], q[3]);  // row y1 is row y0 + 1
    } else {
      for (int b = 0; b < 2; ++b) {
        if (geometry.row_floats >= 2) {
          f32x8 first, second;
          load_row(plane, t.pair_start[b], first, second);
          q[2 * b] = simd::permute_within_halves(first, t.pick[0]);
          q[2 * b + 1] = simd::permute_within_halves(second, t.pick[1]);
        } else {
          const f32x8 v = simd::gather_by_loads(plane, simd::load(t.pair_start[b]));
          q[2 * b] = simd::interleave_lower_per_half(v, v);
          q[2 * b + 1] = simd::interleave_upper_per_half(v, v);
        }
      }
      if constexpr (pad == Pad::zeros)
        for (int k = 0; k < 4; ++k) q[k] = simd::bit_and(q[k], simd::from_bits(t.valid[k]));
    }
    return bilinear_pairs(q, w);
  }
};

// ---- 3-D trilinear -----------------------------------------------------------

// Two neighbours per axis and their weights, corner a + 2b + 4c at (x_a, y_b,
// z_c).
struct Trilinear3dTaps {
  struct Registers {
    f32x8 fx, one_minus_fx, fy, one_minus_fy, fz, one_minus_fz;
  };
  i32x8 index[8], valid[8];
  Registers registers;
  f32x8 constant;  // kind empty: the result
  Kind kind;
};

// Along z for each (x_a, y_b) first (c_ab), then along y, then along x.
inline f32x8 trilinear(const f32x8 (&q)[8], const Trilinear3dTaps::Registers& w) {
  f32x8 c[4];
  for (int ab = 0; ab < 4; ++ab) c[ab] = lerp_weight_first(q[ab], q[ab + 4], w.one_minus_fz, w.fz);
  // c[a + 2b] is c_ab.
  const f32x8 left = lerp_value_first(c[0], c[2], w.one_minus_fy, w.fy);
  const f32x8 right = lerp_value_first(c[1], c[3], w.one_minus_fy, w.fy);
  return lerp_weight_first(left, right, w.one_minus_fx, w.fx);
}

template <Pad pad>
struct Trilinear3d : SamplerTraits<Trilinear3dTaps, false, pad, 3> {
  using Taps = Trilinear3dTaps;
  Geometry3d geometry;

  explicit Trilinear3d(const GridSample3dRecord& r) : geometry(r) {}

  [[gnu::always_inline]] void make_taps(const float* points, int32_t count, Taps& t) const {
    f32x8 g[3];
    load_chunk<Geometry3d>(points, count, g);
    const LinearAxis ax = linear_axis(to_pixel<pad>(g[0], geometry.x), geometry.x);
    const LinearAxis ay = linear_axis(to_pixel<pad>(g[1], geometry.y), geometry.y);
    const LinearAxis az = linear_axis(to_pixel<pad>(g[2], geometry.z), geometry.z);
    const i32x8 xs[2] = {ax.index0, ax.index1}, ys[2] = {ay.index0, ay.index1}, zs[2] = {az.index0, az.index1};
    const i32x8 vx[2] = {ax.inside0, ax.inside1}, vy[2] = {ay.inside0, ay.inside1};
    const i32x8 vz[2] = {az.inside0, az.inside1};
    i32x8 any_valid = simd::zero_i32();
    for (int c = 0; c < 2; ++c)
      for (int b = 0; b < 2; ++b)
        for (int a = 0; a < 2; ++a) {
          t.index[a + 2 * b + 4 * c] = geometry.element(xs[a], ys[b], zs[c]);
          t.valid[a + 2 * b + 4 * c] = simd::bit_and(simd::bit_and(vx[a], vy[b]), vz[c]);
          any_valid = simd::bit_or(any_valid, t.valid[a + 2 * b + 4 * c]);
        }
    const f32x8 one = simd::splat(1.0f);
    t.registers = {ax.frac, simd::sub(one, ax.frac), ay.frac, simd::sub(one, ay.frac),
                   az.frac, simd::sub(one, az.frac)};
    t.kind = Kind::general;
    if constexpr (pad == Pad::zeros)
      if (!simd::any(any_valid)) t.kind = Kind::empty;
    const f32x8 zeros[8] = {};
    t.constant = trilinear(zeros, t.registers);
  }

  template <Kind>
  f32x8 apply(const float* plane, const Taps& t, const Taps::Registers& w) const {
    f32x8 q[8];
    for (int k = 0; k < 8; ++k) q[k] = read<pad>(plane, t.index[k], t.valid[k]);
    return trilinear(q, w);
  }

  template <Kind>
  void prefetch(const float*, const Taps&, const Taps::Registers&) const {}
};

}  // namespace tk::kernels::grid
