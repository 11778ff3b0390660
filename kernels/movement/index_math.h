// What the movement kernels share beyond the byte fill and copy: signed 32-bit
// index arithmetic that wraps like the host's, element addresses formed from
// such indexes, the null-checked block copy, and the strided row copy.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kernels/movement/bytes.h"
#include "kernels/simd/avx2.h"
#include "kernels/simd/scalar.h"
#include "runtime/host_table.h"
#include "tk/abi.h"

namespace tk::movement {

using simd::wrapping_add;
using simd::wrapping_mul;
using simd::wrapping_sub;

// Truncating division and remainder that never trap: a zero divisor (which
// no valid record holds) gives quotient 0 and remainder x, and -2^31 / -1
// wraps to -2^31 with remainder 0.
inline int32_t quot32(int32_t x, int32_t y) {
  if (y == 0) return 0;
  if (y == -1) return wrapping_sub(0, x);
  return x / y;
}
inline int32_t rem32(int32_t x, int32_t y) {
  if (y == 0) return x;
  if (y == -1) return 0;
  return x % y;
}

// Element `index` of a buffer of 32-bit words, the index widened with its
// sign. Integer arithmetic, so a null base with an offset is a plain address.
template <typename T>
inline T* element_at(T* base, int32_t index) {
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(base) +
                              static_cast<uintptr_t>(static_cast<int64_t>(index) * 4));
}

// A block copy that tests its destination and then its source for null
// first, as every checked copy of these kernels does. bytes > 0.
inline void checked_copy(void* dst, const void* src, size_t bytes) {
  if (dst == nullptr) runtime::raise(kArgumentNullException, "destination");
  if (src == nullptr) runtime::raise(kArgumentNullException, "source");
  byte_copy(dst, src, bytes);
}

// The same for a fill with all-zero bits.
inline void checked_zero(void* dst, size_t bytes) {
  if (dst == nullptr) runtime::raise(kArgumentNullException, "destination");
  byte_fill(dst, 0, bytes);
}

// Lane j of the result: first + j * step, wrapping.
inline simd::i32x8 index_ramp(int32_t first, int32_t step) {
  return simd::add(simd::splat(first), simd::mul_lo(simd::lane_index(), simd::splat(step)));
}

// The first n lanes true.
inline simd::i32x8 first_lanes(int32_t n) { return simd::gt(simd::splat(n), simd::lane_index()); }

// out[t] = in[first + t * step] for t < m (indexes wrapping in 32 bits),
// eight at a time with gathers; the last few through the same gather with
// the lanes past m switched off.
inline void gather_row(uint32_t* out, const uint32_t* in, int32_t first, int32_t step, int32_t m) {
  const int32_t* src = reinterpret_cast<const int32_t*>(in);
  int32_t* dst = reinterpret_cast<int32_t*>(out);
  const int32_t step8 = wrapping_mul(step, 8);
  simd::i32x8 index = index_ramp(first, step);
  int32_t t = 0;
  for (; t + simd::kLanes <= m; t += simd::kLanes) {
    simd::store(dst + t, simd::gather(src, index));
    index = simd::add(index, simd::splat(step8));
  }
  simd::with_count(m - t, [&](auto count) {
    simd::store_first<decltype(count)::value>(dst + t, simd::gather_masked(src, index, first_lanes(m - t)));
  });
}

// out[first + t * step] = in[t] for t < m, in ascending order of t.
inline void scatter_row(uint32_t* out, const uint32_t* in, int32_t first, int32_t step, int32_t m) {
  int32_t index = first;
  for (int32_t t = 0; t < m; ++t) {
    *element_at(out, index) = in[t];
    index = wrapping_add(index, step);
  }
// Index arithmetic shared by the gather and scatter kernels: the wrap of a
// negative index, divisions that never trap, and the element offset of the
// element-wise schemes (tensors of rank up to 8 with dense divisor strides).
// All of it is wrapping 32-bit arithmetic.
#pragma once
#include <stdint.h>

#include "kernels/simd/scalar.h"
#include "tk/records.h"

namespace tk::movement {

// v + n for a negative v, applied once; nothing is clamped.
inline int32_t wrap_index(int32_t v, int32_t n) { return v < 0 ? simd::wrapping_add(v, n) : v; }

// Signed 32-bit quotient and remainder that never trap: a zero divisor
// (never in a valid record) gives 0 and the dividend, -1 the wrapped
// negation and 0.
inline int32_t quotient(int32_t x, int32_t d) {
  if (d == 0) return 0;
  if (d == -1) return simd::wrapping_sub(0, x);
  return x / d;
}
inline int32_t remainder(int32_t x, int32_t d) {
  if (d == 0) return x;
  if (d == -1) return 0;
  return x % d;
}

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

}  // namespace tk::movement
