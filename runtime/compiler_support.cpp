// The compiler may turn struct copies and zero-initialisation into calls of
// the C library's memory functions. The module links no C library, so these
// hidden definitions satisfy such calls inside the module; they are not
// exported.
#include <stddef.h>
#include <stdint.h>

#include "kernels/common/bytes.h"

#define TK_HIDDEN __attribute__((visibility("hidden"), used))

extern "C" {

TK_HIDDEN void* memset(void* dst, int value, size_t n) {
  tk::common::byte_fill(dst, static_cast<uint8_t>(value), n);
  return dst;
}

TK_HIDDEN void* memcpy(void* dst, const void* src, size_t n) {
  tk::common::byte_copy(dst, src, n);
  return dst;
}

TK_HIDDEN void* memmove(void* dst, const void* src, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (d < s) {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    for (size_t i = n; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return dst;
}

TK_HIDDEN int memcmp(const void* a, const void* b, size_t n) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

}  // extern "C"
