// Byte fill and byte copy. Short blocks use a few overlapping vector stores;
// long ones use the processor's string instructions, which on current x86
// cores move whole cache lines without reading the destination first and
// match what the system's own memset and memcpy do at those sizes.
#include "kernels/common/bytes.h"

#include "kernels/simd/platform.h"
#include "kernels/simd/vector.h"

namespace tk::common {
namespace {

// Above this many bytes the string instructions beat a vector loop.
constexpr size_t kStringThreshold = 2048;

// The pattern as seen from a byte offset `offset` into the fill.
inline uint32_t pattern_at(uint32_t value, size_t offset) {
  const unsigned shift = static_cast<unsigned>(offset & 3) * 8;
  return shift == 0 ? value : (value >> shift) | (value << (32 - shift));
}

inline void store4(uint8_t* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }
// 32 bytes at any alignment, through the vector layer.
static_assert(simd::kVectorBytes == 32);
inline void store32(uint8_t* p, simd::i32x8 v) { simd::store(reinterpret_cast<int32_t*>(p), v); }
inline simd::i32x8 load32(const uint8_t* p) { return simd::load(reinterpret_cast<const int32_t*>(p)); }

}  // namespace

void fill_pattern32(void* dst_void, uint32_t value, size_t n) {
  uint8_t* dst = static_cast<uint8_t*>(dst_void);
  if (n < 32) {
    // Whole words, then the last bytes one by one.
    size_t i = 0;
    for (; i + 4 <= n; i += 4) store4(dst + i, value);
    for (; i < n; ++i) dst[i] = static_cast<uint8_t>(value >> ((i & 3) * 8));
    return;
  }
  if (n <= kStringThreshold || !platform::kHasStringMoves) {
    const simd::i32x8 v = simd::splat(static_cast<int32_t>(value));
    size_t i = 0;
    for (; i + 32 <= n; i += 32) store32(dst + i, v);
    // The last, overlapping store ends exactly at n.
    if (i < n) store32(dst + n - 32, simd::splat(static_cast<int32_t>(pattern_at(value, n - 32))));
    return;
  }
  // Whole words with the string store, then the few bytes left over.
  const size_t words = n / 4;
  platform::string_fill32(dst, value, words);
  for (size_t i = words * 4; i < n; ++i) dst[i] = static_cast<uint8_t>(value >> ((i & 3) * 8));
}

void byte_fill(void* dst, uint8_t value, size_t n) { fill_pattern32(dst, value * 0x01010101u, n); }

void byte_copy(void* dst_void, const void* src_void, size_t n) {
  uint8_t* dst = static_cast<uint8_t*>(dst_void);
  const uint8_t* src = static_cast<const uint8_t*>(src_void);
  if (n < 32) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
    return;
  }
  if (n <= kStringThreshold || !platform::kHasStringMoves) {
    // Loads before stores within each step; the last step overlaps the one
    // before, which is harmless since source and destination are disjoint.
    size_t i = 0;
    for (; i + 32 <= n; i += 32) store32(dst + i, load32(src + i));
    if (i < n) store32(dst + n - 32, load32(src + n - 32));
    return;
  }
  platform::string_copy(dst, src, n);
}

}  // namespace tk::common
