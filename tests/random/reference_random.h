// The per-element generator written plainly, one element at a time, as the
// tests' reference.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string_view>

#include "common/module_fixture.h"

namespace tk::test {

// The kernels the random tests run against the generator below, each under
// every range split; the table is checked against the catalogue's random rows.
inline constexpr const char* kRandomKernels[] = {"random_uniform_f32", "random_normal_f32", "random_bernoulli_f32",
                                                 "sample_categorical_i32"};

// The entry point of a kernel of the table (a name outside it fails the test).
inline EntryFn random_kernel(std::string_view name) {
  bool in_table = false;
  for (const char* k : kRandomKernels) in_table = in_table || name == k;
  EXPECT_TRUE(in_table) << name << " is not in kRandomKernels";
  return module().kernel(name);
}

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
