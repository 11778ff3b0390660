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
#include "kernels/simd/vector.h"
#include "tk/records.h"

namespace tk::kernels::grid {

// Taps come in three kinds, by what their application needs:
// - compact: the chunk's reads lie close together in memory and take the
//   sampler's short reads. Bilinear and trilinear: every corner of every
//   lane lies inside, so a row's two corners are neighbours, read as one
//   pair, and the other rows follow the first at fixed distances. 2-D
//   nearest: the first lane's element and the last one's lie less than a
//   row apart, in that order, so the chunk runs along a row (and needs no
//   prefetch hints; the reads are the same as general).
// - empty (zeros padding only): no corner of any lane is valid, so every
//   read gives +0.0 and the result is the same for every plane, computed
//   once with the same operations from zero corners (`constant`);
// - general: clamped reads, masked in zeros mode (the linear samplers read
//   them as pairs too, and pick each corner within its pair).
enum class Kind : uint8_t { general, compact, empty };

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
      // Hints only where the chunk runs across a few rows, as a rotated
      // lattice does; along one row the hardware's prefetch follows, and
      // points scattered over the plane give no guess.
      const int64_t span = int64_t{t.ends[1]} - t.ends[0];
      if ((span >= 0 && span < geometry.row_floats) || span >= 4 * geometry.row_floats ||
          span <= -4 * geometry.row_floats)
        t.kind = Kind::compact;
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

// ---- reads by neighbour pairs (2-D bilinear, 3-D trilinear) -------------------

// Every read is a pair of neighbours (x, x + 1) of one row, one 8-byte load,
// and a point's two corners of a row sit in neighbouring lanes, (x0, x1). The
// eight points are spread over two vectors per row: points 0 1 | 4 5 and
// 2 3 | 6 7 (the order in which the final even/odd split per 128-bit half
// puts them back in sequence).
// - Kind compact: the pair is (x0, x1) itself, every corner is valid and the
//   rows are the first one's neighbours (a row, a plane of the volume
//   further); the first row's pair starts are all the reads need.
// - Kind general, W >= 2: point j's pair in a row starts at column
//   clamp(x0, 0, W - 2) of that row (clamped), so that both clamped corner
//   columns lie in it; `pick` says which lane of the pair each corner lane
//   takes. W = 1: every column clamps to 0, the pair start is that element
//   and both corners of the row read it.
// In zeros padding `valid` masks the corners outside the input.
struct PairColumns {
  i32x8 last_pair;  // the last column a pair may start at: W - 2, or 0 for W = 1
  i32x8 pair_slot;  // 0 0 2 2 0 0 2 2: the first lane of each lane's pair within its half
  ptrdiff_t row_floats;

  explicit PairColumns(int32_t width)
      : last_pair(simd::splat(width >= 2 ? width - 2 : 0)),
        pair_slot(simd::shift_left<1>(simd::bit_and(simd::shift_right_logical<1>(simd::lane_index()),
                                                    simd::splat(int32_t{1})))),
        row_floats(width) {}

  // Lanes (a_j, b_j) for the points 0 1 | 4 5 in out[0] and 2 3 | 6 7 in out[1].
  static void spread(f32x8 a, f32x8 b, f32x8 (&out)[2]) {
    out[0] = simd::interleave_lower_per_half(a, b);
    out[1] = simd::interleave_upper_per_half(a, b);
  }
  static void spread(i32x8 a, i32x8 b, i32x8 (&out)[2]) {
    f32x8 f[2];
    spread(simd::from_bits(a), simd::from_bits(b), f);
    out[0] = simd::bits(f[0]);
    out[1] = simd::bits(f[1]);
  }

  // Zero padding: which corners of each row r are valid, the pairs (x0, x1)
  // against the row's own validity, into valid[2 r] and valid[2 r + 1];
  // whether any corner of the chunk is.
  template <int rows>
  static bool valid_corners(const LinearAxis& ax, const i32x8 (&row_valid)[rows], i32x8* valid) {
    i32x8 any_valid = simd::zero_i32();
    for (int r = 0; r < rows; ++r) {
      i32x8 pair[2];
      spread(simd::bit_and(ax.inside0, row_valid[r]), simd::bit_and(ax.inside1, row_valid[r]), pair);
      valid[2 * r] = pair[0];
      valid[2 * r + 1] = pair[1];
      any_valid = simd::bit_or(any_valid, simd::bit_or(pair[0], pair[1]));
    }
    return simd::any(any_valid);
  }

  // Kind general: the column each pair starts at, and the picks. Both
  // clamped columns lie in the pair from `start`: x0 < 0 gives 0 for both,
  // x0 >= W - 1 gives W - 1 for both (lane 1 of the pair from W - 2).
  i32x8 start(const LinearAxis& ax, i32x8 (&pick)[2]) const {
    const i32x8 start = simd::min(ax.index0, last_pair);
    spread(simd::sub(ax.index0, start), simd::sub(ax.index1, start), pick);
    pick[0] = simd::add(pick[0], pair_slot);
    pick[1] = simd::add(pick[1], pair_slot);
    return start;
  }

  // The pairs of one row for the points 0 1 | 4 5 and 2 3 | 6 7.
  [[gnu::always_inline]] static void load_row(const float* row, const int32_t* pair_start, f32x8& first, f32x8& second) {
    first = simd::load_pairs_at(row, pair_start[0], pair_start[1], pair_start[4], pair_start[5]);
    second = simd::load_pairs_at(row, pair_start[2], pair_start[3], pair_start[6], pair_start[7]);
  }

  // Kind general: the corners of one row, each corner lane its own column.
  [[gnu::always_inline]] void read_row(const float* plane, const int32_t* pair_start, const i32x8 (&pick)[2], f32x8& first,
                f32x8& second) const {
    if (row_floats >= 2) {
      load_row(plane, pair_start, first, second);
      first = simd::permute_within_halves(first, pick[0]);
      second = simd::permute_within_halves(second, pick[1]);
    } else {
      const f32x8 v = simd::gather_by_loads(plane, simd::load(pair_start));
      first = simd::interleave_lower_per_half(v, v);
      second = simd::interleave_upper_per_half(v, v);
    }
  }
};

// The last step of both: (1 - fx) * left and fx * right, with left and right
// in neighbouring lanes, and their sum, back in point order.
[[gnu::always_inline]] inline f32x8 along_x_pairs(const f32x8 (&left_right)[2], const f32x8 (&fx_pair)[2]) {
  const f32x8 weighted0 = simd::mul(fx_pair[0], left_right[0]);
  const f32x8 weighted1 = simd::mul(fx_pair[1], left_right[1]);
  return simd::add(simd::even_lanes_per_half(weighted0, weighted1), simd::odd_lanes_per_half(weighted0, weighted1));
}

// ---- 2-D bilinear ------------------------------------------------------------

// Vectors 0 and 1 hold row y0, vectors 2 and 3 row y1; kind compact: row y1
// is row y0 + 1.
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
// along x.
[[gnu::always_inline]] inline f32x8 bilinear_pairs(const f32x8 (&q)[4], const Bilinear2dTaps::Registers& w) {
  f32x8 along_y[2];
  for (int h = 0; h < 2; ++h)
    along_y[h] = simd::add(simd::mul(q[h], w.one_minus_fy[h]), simd::mul(w.fy[h], q[h + 2]));
  return along_x_pairs(along_y, w.fx_pair);
}

template <Pad pad>
struct Bilinear2d : SamplerTraits<Bilinear2dTaps, true, pad, 2> {
  using Taps = Bilinear2dTaps;
  Geometry2d geometry;
  PairColumns columns;

  explicit Bilinear2d(const GridSample2dRecord& r) : geometry(r), columns(r.in_width) {}

  [[gnu::always_inline]] void make_taps(const float* points, int32_t count, Taps& t) const {
    f32x8 g[3];
    load_chunk<Geometry2d>(points, count, g);
    const LinearAxis ax = linear_axis(to_pixel<pad>(g[0], geometry.x), geometry.x);
    const LinearAxis ay = linear_axis(to_pixel<pad>(g[1], geometry.y), geometry.y);
    const f32x8 one = simd::splat(1.0f);
    const f32x8 one_minus_fy = simd::sub(one, ay.frac), one_minus_fx = simd::sub(one, ax.frac);
    Taps::Registers& w = t.registers;
    PairColumns::spread(one_minus_fy, one_minus_fy, w.one_minus_fy);
    PairColumns::spread(ay.frac, ay.frac, w.fy);
    PairColumns::spread(one_minus_fx, ax.frac, w.fx_pair);
    const i32x8 row0 = simd::mul_lo(ay.index0, geometry.width);
    // x0 in [0, W - 2] and y0 in [0, H - 2] in every lane: then clamping
    // changes nothing, every corner is valid and row y1 follows row y0.
    const i32x8 x_inner = simd::bit_and(ax.inside0, ax.inside1);
    if (simd::all(simd::as_f32_mask(simd::bit_and(x_inner, simd::bit_and(ay.inside0, ay.inside1))))) {
      simd::store(w.pair_start, simd::add(row0, ax.index0));
      t.kind = Kind::compact;
      return;
    }
    const i32x8 start = columns.start(ax, t.pick);
    simd::store(t.pair_start[0], simd::add(row0, start));
    simd::store(t.pair_start[1], simd::add(simd::mul_lo(ay.index1, geometry.width), start));
    t.kind = Kind::general;
    if constexpr (pad == Pad::zeros) {
      const i32x8 rows[2] = {ay.inside0, ay.inside1};
      if (!PairColumns::valid_corners(ax, rows, t.valid)) {
        const f32x8 zeros[4] = {};
        t.constant = bilinear_pairs(zeros, w);
        t.kind = Kind::empty;
      }
    }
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
      PairColumns::load_row(plane, w.pair_start, q[0], q[1]);
      PairColumns::load_row(plane + geometry.row_floats, w.pair_start, q[2], q[3]);  // row y1 is row y0 + 1
    } else {
      for (int b = 0; b < 2; ++b) columns.read_row(plane, t.pair_start[b], t.pick, q[2 * b], q[2 * b + 1]);
      if constexpr (pad == Pad::zeros)
        for (int k = 0; k < 4; ++k) q[k] = simd::bit_and(q[k], simd::from_bits(t.valid[k]));
    }
    return bilinear_pairs(q, w);
  }
};

// ---- 3-D trilinear -----------------------------------------------------------

// Rows r = b + 2c hold (y_b, z_c), two vectors each: q[2r] and q[2r + 1];
// kind compact: row r is row 0 plus b rows and c planes of the volume.
struct Trilinear3dTaps {
  struct Registers {
    f32x8 one_minus_fz[2], fz[2], one_minus_fy[2], fy[2];  // each point's weight twice
    f32x8 fx_pair[2];                                      // (1 - fx, fx)
    int32_t pair_start[simd::kLanes];                      // kind compact: each point's pair in row 0
  };
  Registers registers;
  alignas(32) int32_t pair_start[4][simd::kLanes];  // kind general: each point's pair in rows 0 .. 3
  i32x8 pick[2];
  i32x8 valid[8];
  f32x8 constant;  // kind empty: the result
  Kind kind;
};

// Along z for each (x_a, y_b) first: c_ab = (1 - fz) * q_ab0 + fz * q_ab1,
// for both a at once; then along y, left = c00 * (1 - fy) + fy * c01 and
// right = c10 * (1 - fy) + fy * c11 in neighbouring lanes; then along x.
[[gnu::always_inline]] inline f32x8 trilinear_pairs(const f32x8 (&q)[8], const Trilinear3dTaps::Registers& w) {
  f32x8 along_y[2];
  for (int h = 0; h < 2; ++h) {
    f32x8 c[2];  // c[b]: (c_0b, c_1b)
    for (int b = 0; b < 2; ++b)
      c[b] = simd::add(simd::mul(w.one_minus_fz[h], q[2 * b + h]), simd::mul(w.fz[h], q[2 * (b + 2) + h]));
    along_y[h] = simd::add(simd::mul(c[0], w.one_minus_fy[h]), simd::mul(w.fy[h], c[1]));
  }
  return along_x_pairs(along_y, w.fx_pair);
}

template <Pad pad>
struct Trilinear3d : SamplerTraits<Trilinear3dTaps, true, pad, 3> {
  using Taps = Trilinear3dTaps;
  Geometry3d geometry;
  PairColumns columns;
  ptrdiff_t volume_plane;  // H * W: from one z to the next

  explicit Trilinear3d(const GridSample3dRecord& r)
      : geometry(r), columns(r.in_width), volume_plane(ptrdiff_t{r.in_height} * r.in_width) {}

  [[gnu::always_inline]] void make_taps(const float* points, int32_t count, Taps& t) const {
    f32x8 g[3];
    load_chunk<Geometry3d>(points, count, g);
    const LinearAxis ax = linear_axis(to_pixel<pad>(g[0], geometry.x), geometry.x);
    const LinearAxis ay = linear_axis(to_pixel<pad>(g[1], geometry.y), geometry.y);
    const LinearAxis az = linear_axis(to_pixel<pad>(g[2], geometry.z), geometry.z);
    const f32x8 one = simd::splat(1.0f);
    const f32x8 one_minus_fz = simd::sub(one, az.frac), one_minus_fy = simd::sub(one, ay.frac);
    const f32x8 one_minus_fx = simd::sub(one, ax.frac);
    Taps::Registers& w = t.registers;
    PairColumns::spread(one_minus_fz, one_minus_fz, w.one_minus_fz);
    PairColumns::spread(az.frac, az.frac, w.fz);
    PairColumns::spread(one_minus_fy, one_minus_fy, w.one_minus_fy);
    PairColumns::spread(ay.frac, ay.frac, w.fy);
    PairColumns::spread(one_minus_fx, ax.frac, w.fx_pair);
    const i32x8 ys[2] = {ay.index0, ay.index1}, zs[2] = {az.index0, az.index1};
    // x0, y0, z0 at least 0 and x1, y1, z1 inside in every lane: clamping
    // changes nothing, every corner is valid, and the rows follow row 0.
    const i32x8 all_inside = simd::bit_and(simd::bit_and(simd::bit_and(ax.inside0, ax.inside1),
                                                         simd::bit_and(ay.inside0, ay.inside1)),
                                           simd::bit_and(az.inside0, az.inside1));
    if (simd::all(simd::as_f32_mask(all_inside))) {
      simd::store(w.pair_start, geometry.element(ax.index0, ys[0], zs[0]));
      t.kind = Kind::compact;
      return;
    }
    const i32x8 start = columns.start(ax, t.pick);
    for (int c = 0; c < 2; ++c)
      for (int b = 0; b < 2; ++b) simd::store(t.pair_start[b + 2 * c], geometry.element(start, ys[b], zs[c]));
    t.kind = Kind::general;
    if constexpr (pad == Pad::zeros) {
      const i32x8 vy[2] = {ay.inside0, ay.inside1}, vz[2] = {az.inside0, az.inside1};
      i32x8 rows[4];  // row b + 2 c: y_b and z_c
      for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 2; ++b) rows[b + 2 * c] = simd::bit_and(vy[b], vz[c]);
      if (!PairColumns::valid_corners(ax, rows, t.valid)) {
        const f32x8 zeros[8] = {};
        t.constant = trilinear_pairs(zeros, w);
        t.kind = Kind::empty;
      }
    }
  }

  template <Kind kind>
  f32x8 apply(const float* plane, const Taps& t, const Taps::Registers& w) const {
    f32x8 q[8];
    if constexpr (kind == Kind::compact) {
      for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 2; ++b)
          PairColumns::load_row(plane + b * columns.row_floats + c * volume_plane, w.pair_start,
                                q[2 * (b + 2 * c)], q[2 * (b + 2 * c) + 1]);
    } else {
      for (int r = 0; r < 4; ++r) columns.read_row(plane, t.pair_start[r], t.pick, q[2 * r], q[2 * r + 1]);
      if constexpr (pad == Pad::zeros)
        for (int k = 0; k < 8; ++k) q[k] = simd::bit_and(q[k], simd::from_bits(t.valid[k]));
    }
    return trilinear_pairs(q, w);
  }

  template <Kind>
  void prefetch(const float*, const Taps&, const Taps::Registers&) const {}
};

}  // namespace tk::kernels::grid
