// The module's two bulk primitives (the module links no C library).
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace tk::common {

// Sets n bytes at dst to value. n = 0 touches no memory.
void byte_fill(void* dst, uint8_t value, size_t n);

// Copies n bytes from src to dst; the two must not overlap. n = 0 touches no
// memory.
void byte_copy(void* dst, const void* src, size_t n);

// Stores the 32-bit pattern `value` over n bytes at dst, as if dst were an
// array of repeated `value` words (byte k of the result is byte k mod 4 of
// the little-endian word), whatever the alignment of dst.
void fill_pattern32(void* dst, uint32_t value, size_t n);

}  // namespace tk::common
