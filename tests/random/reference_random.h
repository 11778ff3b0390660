// The per-element generator written plainly, one element at a time, as the
// tests' reference.
#pragma once
#include <cstdint>

namespace tk::test {

inline uint32_t wang_hash(uint32_t n) {
  uint32_t h = (n ^ 61u) ^ (n >> 16);
  h = h * 9u;
  h = h ^ (h >> 4);
  h = h * 0x27D4EB2Du;
  h = h ^ (h >> 15);
  return h;
}

inline uint32_t xorshift(uint32_t s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

struct RefRandom {
  uint32_t state;

  explicit RefRandom(uint32_t k) {
    if (k == 0xFFFFFFFFu) k = 0x7FFFFFFFu;
    state = xorshift(wang_hash(k + 62u));
  }

  float next_float() {
    const float r = __builtin_bit_cast(float, 0x3F800000u | (state >> 9));
    state = xorshift(state);
    return r - 1.0f;
  }
};

}  // namespace tk::test
