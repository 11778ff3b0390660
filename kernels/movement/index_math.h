// What the movement kernels share beyond the byte fill and copy, the
// streaming stores and the trap-free division of kernels/common/: signed
// 32-bit index arithmetic that wraps like the host's, element addresses
// formed from such indexes, the null-checked block copy, and the strided row
// copies.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kernels/common/integer_division.h"
#include "kernels/common/streaming.h"
#include "kernels/simd/vector.h"
#include "kernels/simd/scalar.h"
#include "runtime/host_table.h"
#include "tk/abi.h"

namespace tk::movement {

using common::bulk_copy;
using common::bulk_fill;
using common::byte_copy;
using common::fill_pattern32;
using common::quot32;
using common::rem32;
using common::stream_elements;
using simd::wrapping_add;
using simd::wrapping_mul;
using simd::wrapping_sub;

// v + n for a negative index v along an axis of extent n, applied once;
// nothing is clamped.
inline int32_t wrap_index(int32_t v, int32_t n) { return v < 0 ? wrapping_add(v, n) : v; }

// Element `index` of a buffer of 32-bit words, the index widened with its
// sign. Integer arithmetic, so a null base with an offset is a plain address.
template <typename T>
inline T* element_at(T* base, int32_t index) {
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(base) +
                              static_cast<uintptr_t>(static_cast<int64_t>(index) * 4));
}

// A block copy of `words` > 0 words that tests its destination and then its
// source for null first, as every checked copy of these kernels does.
inline void checked_copy(uint32_t* dst, const uint32_t* src, size_t words, bool stream) {
  if (dst == nullptr) runtime::raise(kArgumentNullException, "destination");
  if (src == nullptr) runtime::raise(kArgumentNullException, "source");
  bulk_copy(dst, src, words, stream);
}

// Lane j of the result: first + j * step, wrapping.
inline simd::i32x8 index_ramp(int32_t first, int32_t step) {
  return simd::add(simd::splat(first), simd::mul_lo(simd::lane_index(), simd::splat(step)));
}

// out[t] = in[first + t * step] for t < m (indexes wrapping in 32 bits),
// eight at a time: steps 2 and -1 with plain loads that never reach past the
// elements the row needs, any other step with gathers, and the last few
// through the same gather with the lanes past m switched off.
inline void copy_row_from_strided(uint32_t* out, const uint32_t* in, int32_t first, int32_t step, int32_t m) {
  const int32_t* src = reinterpret_cast<const int32_t*>(in);
  int32_t* dst = reinterpret_cast<int32_t*>(out);
  int32_t t = 0;
  if (step == 2) {
    // The second load ends one element past element t + 7; stop while a
    // further element of the row lies beyond it.
    for (; t + simd::kLanes + 1 <= m; t += simd::kLanes) {
      const int32_t* p = element_at(src, wrapping_add(first, wrapping_mul(2, t)));
      simd::store(dst + t, simd::even_lanes(simd::load(p), simd::load(p + simd::kLanes)));
    }
  } else if (step == -1) {
    for (; t + simd::kLanes <= m; t += simd::kLanes)
      simd::store(dst + t, simd::reverse_lanes(simd::load(element_at(src, wrapping_sub(first, t + 7)))));
  }
  const int32_t step8 = wrapping_mul(step, 8);
  simd::i32x8 index = index_ramp(wrapping_add(first, wrapping_mul(t, step)), step);
  for (; t + simd::kLanes <= m; t += simd::kLanes) {
    simd::store(dst + t, simd::gather(src, index));
    index = simd::add(index, simd::splat(step8));
  }
  simd::with_count(m - t, [&](auto count) {
    simd::store_first<decltype(count)::value>(dst + t, simd::gather_masked(src, index, simd::first_lanes(m - t)));
  });
}

// out[first + t * step] = in[t] for t < m, in ascending order of t.
inline void copy_row_to_strided(uint32_t* out, const uint32_t* in, int32_t first, int32_t step, int32_t m) {
  int32_t index = first;
  for (int32_t t = 0; t < m; ++t) {
    *element_at(out, index) = in[t];
    index = wrapping_add(index, step);
  }
}

}  // namespace tk::movement
