// 32-bit words as the checks compare them: the bits of a float, a float
// from its bits, the text of a word, and a test pattern without short
// repeats.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace tk::check {

inline uint32_t bits_of(float f) { return std::bit_cast<uint32_t>(f); }
inline float float_of(uint32_t u) { return std::bit_cast<float>(u); }

// The bit patterns of a float vector.
inline std::vector<uint32_t> words_of(std::span<const float> values) {
  std::vector<uint32_t> w(values.size());
  for (size_t i = 0; i < values.size(); ++i) w[i] = bits_of(values[i]);
  return w;
}

// "0x" and eight hexadecimal digits.
inline std::string hex(uint32_t u) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", u);
  return text;
}

// Element i of a test input: a pattern with no repeats over short distances,
// so a copy from the wrong place or in the wrong order shows.
inline uint32_t pattern_word(size_t i, uint32_t seed = 0) {
  uint32_t x = static_cast<uint32_t>(i) * 0x85EBCA77u + seed * 0xC2B2AE3Du + 0x27D4EB2Fu;
  x ^= x >> 15;
  return x * 0x2C1B3C6Du;
}

}  // namespace tk::check
