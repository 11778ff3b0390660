// When a kernel writes its output past the caches, decided the same way for
// every kernel, and the copies and fills that do so.
//
// A non-temporal store writes whole lines without reading them first, which
// saves a third of the memory traffic of a cached store, but it leaves
// nothing in the caches. In a network the next kernel usually reads this
// output at once, so streaming pays only where the output would not have
// stayed in the last-level cache anyway. The decision therefore rests on the
// size of the job's whole output, never on the size of one range: a job
// split over many workers writes its output to one shared last-level cache.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kernels/common/bytes.h"
#include "kernels/simd/vector.h"

namespace tk::common {

// Jobs whose whole output is at least this many bytes store past the caches
// (see streaming.cpp for the value and why).
[[gnu::visibility("hidden")]] extern const size_t kStreamOutputBytes;

// Whether a job with `output_bytes` bytes of output streams its stores.
// Kernels whose record does not give the whole output pass what they know
// of it (the part the record gives, and at least the range they write).
inline bool stream_output(size_t output_bytes) { return output_bytes >= kStreamOutputBytes; }

// A range shorter than this many elements stores through the caches even in
// a streaming job: its aligned head and tail would be most of it.
inline constexpr int64_t kStreamRangeMinElements = 64;

// Whether a range of `range_elements` 4-byte elements streams, in a job of
// which the record gives `job_elements` elements of output (0 where it
// gives none) and the range is itself a part.
inline bool stream_elements(size_t job_elements, int64_t range_elements) {
  if (range_elements < kStreamRangeMinElements) return false;
  const size_t range = static_cast<size_t>(range_elements);
  return stream_output((job_elements > range ? job_elements : range) * 4);
}

// The product of the `count` extents from dims[0] on, 0 when one of them is
// not positive: the element count of a dense tensor with those extents.
inline size_t extent_product(const int32_t* dims, int32_t count) {
  size_t n = 1;
  for (int32_t k = 0; k < count; ++k) {
    if (dims[k] <= 0) return 0;
    n *= static_cast<size_t>(dims[k]);
  }
  return n;
}

// 4-byte elements from p (4-byte aligned) to the next 32-byte boundary, 0 to
// 7: the head a streaming loop stores as usual before its aligned vectors.
inline size_t aligned_head(const void* p) { return (32 - reinterpret_cast<uintptr_t>(p) % 32) % 32 / 4; }

// byte_copy of `words` 4-byte words (stream false), or the same with the
// 32-byte aligned middle stored past the caches; a streaming caller ends its
// range with simd::stream_fence().
inline void bulk_copy(uint32_t* dst, const uint32_t* src, size_t words, bool stream) {
  if (!stream || words < kStreamRangeMinElements || reinterpret_cast<uintptr_t>(dst) % 4 != 0)
    return byte_copy(dst, src, words * 4);
  const size_t head = aligned_head(dst);
  byte_copy(dst, src, head * 4);
  size_t i = head;
  for (; i + simd::kLanes <= words; i += simd::kLanes)
    simd::store_stream(reinterpret_cast<int32_t*>(dst + i), simd::load(reinterpret_cast<const int32_t*>(src + i)));
  byte_copy(dst + i, src + i, (words - i) * 4);
}

// fill_pattern32 over `words` words, likewise.
inline void bulk_fill(uint32_t* dst, uint32_t value, size_t words, bool stream) {
  if (!stream || words < kStreamRangeMinElements || reinterpret_cast<uintptr_t>(dst) % 4 != 0)
    return fill_pattern32(dst, value, words * 4);
  const size_t head = aligned_head(dst);
  fill_pattern32(dst, value, head * 4);
  const simd::i32x8 v = simd::splat(static_cast<int32_t>(value));
  size_t i = head;
  for (; i + simd::kLanes <= words; i += simd::kLanes) simd::store_stream(reinterpret_cast<int32_t*>(dst + i), v);
  fill_pattern32(dst + i, value, (words - i) * 4);
}

}  // namespace tk::common
