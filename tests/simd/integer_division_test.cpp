// The trap-free int32 division of kernels/common/integer_division.h: on one
// value and per lane it must give truncating division and remainder, the
// stated results for a zero divisor and for -2147483648 / -1, and the same
// bits in both forms (the division kernels use the vector form, the index
// arithmetic the one-value form).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "kernels/common/integer_division.h"

namespace {

namespace simd = tk::simd;
using tk::common::quot32;
using tk::common::rem32;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

struct Expected {
  int32_t quotient;
  int32_t remainder;
};

// Written from the definition in 64 bits, where nothing traps or wraps but
// the one quotient that leaves int32.
Expected reference(int32_t x, int32_t y) {
  if (y == 0) return {0, x};
  const int64_t q = int64_t{x} / y;
  return {static_cast<int32_t>(static_cast<uint32_t>(q)), static_cast<int32_t>(int64_t{x} % y)};
}

std::vector<std::pair<int32_t, int32_t>> cases() {
  const int32_t edges[] = {0, 1, -1, 2, -2, 3, -3, 7, -7, kMax, kMin, kMin + 1, kMax - 1, 65536, -65536};
  std::vector<std::pair<int32_t, int32_t>> out;
  for (int32_t x : edges)
    for (int32_t y : edges) out.emplace_back(x, y);
  std::mt19937 rng(21);
  for (int k = 0; k < 4096; ++k) {
    const int32_t x = static_cast<int32_t>(rng());
    // Small divisors as often as any: they give the large quotients.
    const int32_t y = static_cast<int32_t>(k % 2 ? rng() : rng() % 17) - (k % 2 ? 0 : 8);
    out.emplace_back(x, y);
  }
  return out;
}

TEST(IntegerDivision, OutsideTheDomain) {
  EXPECT_EQ(quot32(5, 0), 0);
  EXPECT_EQ(rem32(5, 0), 5);
  EXPECT_EQ(rem32(kMin, 0), kMin);
  EXPECT_EQ(quot32(kMin, -1), kMin);
  EXPECT_EQ(rem32(kMin, -1), 0);
}

TEST(IntegerDivision, OneValueAndLanesAgreeWithTheDefinition) {
  const std::vector<std::pair<int32_t, int32_t>> all = cases();
  for (size_t at = 0; at < all.size(); at += 8) {
    alignas(32) int32_t x[8] = {}, y[8] = {}, q[8], r[8];
    for (size_t j = 0; j < 8 && at + j < all.size(); ++j) std::tie(x[j], y[j]) = all[at + j];
    simd::store(q, quot32(simd::load(x), simd::load(y)));
    simd::store(r, rem32(simd::load(x), simd::load(y)));
    for (int j = 0; j < 8; ++j) {
      const Expected e = reference(x[j], y[j]);
      SCOPED_TRACE(testing::Message() << x[j] << " / " << y[j]);
      EXPECT_EQ(quot32(x[j], y[j]), e.quotient);
      EXPECT_EQ(rem32(x[j], y[j]), e.remainder);
      EXPECT_EQ(q[j], e.quotient) << "lane " << j;
      EXPECT_EQ(r[j], e.remainder) << "lane " << j;
    }
  }
}

}  // namespace
