// The odometer over an index space that the walking kernels share: the
// coordinates of a position along up to eight axes (entry 0 innermost),
// split once from the flat index where a range starts and then counted on
// one run along axis 0 at a time, with carries into the axes above. Division
// happens only in the split.
//
// What moves with the position is a follower: an element offset that carries
// by the broadcast record's carry steps (CarrySteps), one given by element
// strides (StridedOffset), or the coordinates and offset of an operand read
// with broadcasting and tiling along a dense index space (DenseBroadcast).
// The odometer tells its followers which axes moved:
//
//   split(k, q, c)   at the split: along axis k the running quotient of the
//                    index is q and its coordinate c = q mod dims[k]; only
//                    for the axes up to the last one with q != 0 (a follower
//                    starts at the position 0)
//   reset(k)         axis k went back from its extent to 0
//   moved(k)         axis k (k >= 1) moved on by one
//   along(m)         optional: the position moved m along axis 0 within
//                    its row (advance() calls it before any carry)
//
// All offset arithmetic is 32-bit and wraps like the host's int32
// arithmetic, so the order of a follower's steps does not change its bits.
#pragma once
#include <stdint.h>

#include "tk/records.h"

namespace tk::common {

// The shorter of two run lengths.
inline int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }

// The axes an odometer uses for a record's rank r: 1 .. 8, a rank of 0 or
// less using axis 0 alone.
inline int32_t axes_in_use(int32_t r) { return r < 1 ? 1 : (r > kMaxRank ? kMaxRank : r); }

struct Odometer {
  int32_t rank;             // axes in use, 1 .. 8
  int32_t dims[kMaxRank];   // extents, entries 0 .. rank - 1
  int32_t count[kMaxRank];  // coordinates, entries 0 .. rank - 1

  // Takes the extents d[0 .. r - 1] (r: see axes_in_use) and splits index
  // j >= 0 with the quotient form: q_0 = j, count[k] = q_k mod dims[k],
  // q_{k+1} = q_k div dims[k]. The outermost coordinate is wrapped too. The
  // extents the quotients divide by must be positive; once a quotient is 0
  // the coordinates above are 0 and nothing more is divided, so a range
  // starting at 0 divides nothing.
  template <class... Follow>
  void start(const int32_t* d, int32_t r, int32_t j, Follow&... follow) {
    rank = axes_in_use(r);
    for (int k = 0; k < rank; ++k) {
      dims[k] = d[k];
      count[k] = 0;
    }
    int32_t q = j;
    for (int k = 0; q != 0 && k < rank; ++k) {
      const int32_t c = q % dims[k];
      count[k] = c;
      (follow.split(k, q, c), ...);
      q /= dims[k];
    }
  }

  // After a run brought axis 0 to its extent: axis 0 goes back to 0 and
  // axis 1 moves on by one, and so on upwards while an axis reaches its
  // extent. The outermost axis in use goes back to 0 as well.
  template <class... Follow>
  void carry(Follow&... follow) {
    for (int k = 0;;) {
      count[k] = 0;
      (follow.reset(k), ...);
      if (++k == rank) return;
      ++count[k];
      (follow.moved(k), ...);
      if (count[k] != dims[k]) return;
    }
  }

  // Moves m along axis 0 within its row (count[0] + m <= dims[0]) and
  // carries when that reaches the row's end.
  template <class... Follow>
  void advance(int32_t m, Follow&... follow) {
    count[0] += m;
    ([&] {
      if constexpr (requires { follow.along(m); }) follow.along(m);
    }(), ...);
    if (count[0] == dims[0]) carry(follow...);
  }

  // Elements from the position to the end of its row.
  int32_t row_left() const { return dims[0] - count[0]; }
};

// Walks positions [j, end) in runs along axis 0: run(j, m) for the m
// positions from j, which lie in one row, then advances the odometer and
// its followers past them (with a carry where the run ends its row).
template <class Run, class... Follow>
inline void for_each_run(Odometer& o, int32_t j, int32_t end, Run&& run, Follow&... follow) {
  while (j < end) {
    const int32_t left = o.row_left();
    const int32_t m = end - j < left ? end - j : left;
    run(j, m);
    j += m;
    o.advance(m, follow...);
  }
}

// An element offset given by carry steps S[k]: the change of the offset
// when axis k moves on by one while the axes below go back to 0 (S[0] is the
// step along axis 0). At the split the offset is the sum of q_k * S[k].
struct CarrySteps {
  const int32_t* steps;
  uint32_t& offset;
  void split(int k, int32_t q, int32_t) { offset += static_cast<uint32_t>(q) * static_cast<uint32_t>(steps[k]); }
  void reset(int) {}
  void moved(int k) { offset += static_cast<uint32_t>(steps[k]); }
};

// An element offset given by element strides: the sum of count[k] *
// strides[k] over the axes in use (dims are the odometer's extents).
struct StridedOffset {
  const int32_t* dims;
  const int32_t* strides;
  int32_t& offset;
  void add(uint32_t x) { offset = static_cast<int32_t>(static_cast<uint32_t>(offset) + x); }
  void split(int k, int32_t, int32_t c) { add(static_cast<uint32_t>(c) * static_cast<uint32_t>(strides[k])); }
  void reset(int k) { add(0u - static_cast<uint32_t>(dims[k]) * static_cast<uint32_t>(strides[k])); }
  void moved(int k) { add(static_cast<uint32_t>(strides[k])); }
  void along(int32_t m) { add(static_cast<uint32_t>(m) * static_cast<uint32_t>(strides[0])); }
};

// An operand read along a dense index space with broadcasting: along each
// axis its coordinate is the position's coordinate modulo the operand's own
// extent (an extent of 1 broadcasts, a smaller one repeats the operand
// periodically: tiling). `outer` is its element offset over axes 1 and up,
// kept by the carries without division; along axis 0 the kernel reads the
// row itself from coordinate[0] on, wrapping at dims[0]. Extents and strides
// are entered innermost first by load().
struct DenseBroadcast {
  int32_t dims[kMaxRank];
  int32_t strides[kMaxRank];
  int32_t coordinate[kMaxRank];
  int32_t outer;

  // From right-aligned arrays (entry 7 innermost), `rank` axes.
  void load(const int32_t* d, const int32_t* s, int32_t rank) {
    for (int k = 0; k < rank; ++k) {
      dims[k] = d[kMaxRank - 1 - k];
      strides[k] = s[kMaxRank - 1 - k];
      coordinate[k] = 0;
    }
    outer = 0;
  }
  void add(int k, uint32_t times) {
    outer = static_cast<int32_t>(static_cast<uint32_t>(outer) + times * static_cast<uint32_t>(strides[k]));
  }
  void split(int k, int32_t, int32_t c) {
    coordinate[k] = c % dims[k];
    if (k != 0) add(k, static_cast<uint32_t>(coordinate[k]));
  }
  void reset(int k) {
    if (k != 0) add(k, 0u - static_cast<uint32_t>(coordinate[k]));
    coordinate[k] = 0;
  }
  void moved(int k) {
    if (++coordinate[k] != dims[k]) return add(k, 1u);
    coordinate[k] = 0;
    add(k, 1u - static_cast<uint32_t>(dims[k]));
  }
};

}  // namespace tk::common
