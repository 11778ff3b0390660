// Index arithmetic of the gather and scatter kernels beyond index_math.h:
// the clamped rank and axis, and the element offset of the element-wise
// schemes (tensors of rank up to 8 with dense divisor strides).
#pragma once
#include <stdint.h>

#include "kernels/movement/index_math.h"
#include "kernels/simd/vector.h"
#include "kernels/simd/scalar.h"
#include "tk/records.h"

namespace tk::movement {

inline int32_t clamp_rank(int32_t rank) { return rank < 0 ? 0 : (rank > kMaxRank ? kMaxRank : rank); }

// Unsigned quotient and remainder; a zero divisor (never in a valid record)
// gives quotient 0 and leaves the dividend as the remainder instead of
// trapping.
inline uint32_t take_quotient(uint32_t& rem, uint32_t divisor) {
  if (divisor == 0) return 0;
  const uint32_t c = rem / divisor;
  rem %= divisor;
  return c;
}

// The rank and axis as the kernels read them. Both are clamped to the
// arrays of the record, so that a record with an impossible rank or axis
// reads nothing outside itself; every valid record is unchanged by this.
struct RankAxis {
  int32_t rank, axis;
};
inline RankAxis rank_axis(int32_t rank, int32_t axis) {
  return {clamp_rank(rank), axis < 0 ? 0 : (axis > kMaxRank - 1 ? kMaxRank - 1 : axis)};
}

// The element offset of index i for the axis value v', by the definition:
// unsigned divisions down the dense strides of the index space, every
// coordinate but the axis's weighted by the other tensor's strides, the axis
// coordinate replaced by v', the innermost remainder added with weight 1.
inline int32_t element_offset(const int32_t* divisors, const int32_t* strides, RankAxis ra, uint32_t i,
                              int32_t v) {
  uint32_t rem = i, offset = 0;
  for (int32_t k = 0; k < ra.rank - 1; ++k) {
    const uint32_t c = take_quotient(rem, static_cast<uint32_t>(divisors[k]));
    if (k != ra.axis) offset += c * static_cast<uint32_t>(strides[k]);
  }
  if (ra.axis == ra.rank - 1) take_quotient(rem, static_cast<uint32_t>(divisors[ra.axis]));
  offset += static_cast<uint32_t>(v) * static_cast<uint32_t>(strides[ra.axis]) + rem;
  return static_cast<int32_t>(offset);
}

// Whether consecutive indices of the record move along the innermost axis in
// runs: positive divisors, each a multiple of the next (the dense strides of
// a real shape), and a unit innermost divisor when the axis is innermost.
// Within a run of such a record only the remainder changes, by one per
// index, so one decomposition per run gives every offset of the run.
inline bool runs_along_innermost(const int32_t* divisors, RankAxis ra) {
  if (ra.rank < 1 || ra.axis > ra.rank - 1) return false;
  for (int32_t k = 0; k < ra.rank - 1; ++k) {
    if (divisors[k] <= 0) return false;
    if (k + 1 < ra.rank - 1 && divisors[k] % divisors[k + 1] != 0) return false;
  }
  return ra.axis < ra.rank - 1 || divisors[ra.axis] == 1;
}

// For a record that runs_along_innermost, splits [begin, end) at the ends of
// innermost rows and calls run(i, len, base, step) for each piece: base is
// the element offset of index i with v' = 0, and along the piece the
// remainder adds `step` per index (1, or 0 where the axis is the innermost
// one, whose remainder is then always 0). Returns false, calling nothing,
// for any other record.
template <typename Run>
inline bool for_each_innermost_run(const int32_t* divisors, const int32_t* strides, RankAxis ra, int32_t begin,
                                   int32_t end, Run&& run) {
  if (!runs_along_innermost(divisors, ra)) return false;
  const int32_t row = ra.rank >= 2 ? divisors[ra.rank - 2] : INT32_MAX;
  const int32_t step = ra.axis < ra.rank - 1 ? 1 : 0;
  for (int32_t i = begin; i < end;) {
    const int32_t left_in_row = row - (ra.rank >= 2 ? i % row : 0);
    const int32_t len = end - i < left_in_row ? end - i : left_in_row;
    run(i, len, element_offset(divisors, strides, ra, static_cast<uint32_t>(i), 0), step);
    i += len;
  }
  return true;
}

// For the (outer, axis, inner) views with positive divisors: splits [begin,
// end) into runs of one outer position (i / outer_stride) and consecutive
// positions after the axis (q = i mod inner, always 0 when inner is 1) and
// calls run(i, len, outer, q) for each.
template <typename Run>
inline void for_each_flat_run(int32_t outer_stride, int32_t inner, int32_t begin, int32_t end, Run&& run) {
  for (int32_t i = begin; i < end;) {
    const int32_t outer = i / outer_stride, q = i % inner;
    int32_t len = outer_stride - i % outer_stride;
    if (inner > 1 && inner - q < len) len = inner - q;
    if (end - i < len) len = end - i;
    run(i, len, outer, q);
    i += len;
  }
}

// A run along the innermost axis reads (gather) or updates (scatter) the n
// elements of one row in random order, which the hardware does not fetch
// ahead; the next run's row, at next_row, is asked for meanwhile, one line
// every `group` elements of the run, spread so that the row's lines are all
// asked for by the run's end.
struct NextRowFetch {
  uintptr_t next_row;
  int32_t n, step, fetched;
};

inline NextRowFetch next_row_fetch(uintptr_t next_row, int32_t n, int32_t len, int32_t group) {
  constexpr int32_t kLine = 16;  // 32-bit elements per cache line
  return {next_row, n, len >= n ? kLine : ((n + len - 1) / len * group + kLine - 1) / kLine * kLine, 0};
}

// Called once per `group` elements of the run.
inline void fetch_next(NextRowFetch& f) {
  if (f.fetched < f.n)
    simd::prefetch(reinterpret_cast<const void*>(f.next_row + 4u * static_cast<uint32_t>(f.fetched)));
  f.fetched += f.step;
}

}  // namespace tk::movement
