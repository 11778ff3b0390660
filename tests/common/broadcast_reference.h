// Plain reference machinery for the two-operand elementwise kernels: the
// element an operand contributes to a flat output index (found through the
// output coordinates, the way a reader of the shapes would), value sources
// rich in special cases, and bit-pattern helpers.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "check/words.h"
#include "tk/records.h"

namespace tk::test {

using Shape = std::vector<int32_t>;

using check::bits_of;
using check::float_of;
using check::hex;
inline uint32_t bits_of_int(int32_t i) { return static_cast<uint32_t>(i); }
inline int32_t int_of(uint32_t u) { return static_cast<int32_t>(u); }
inline bool is_nan_bits(uint32_t u) { return (u & 0x7F800000u) == 0x7F800000u && (u & 0x007FFFFFu) != 0; }

inline int64_t count_of(std::span<const int32_t> shape) {
  int64_t n = 1;
  for (int32_t e : shape) n *= e;
  return n;
}

// The shape two operands broadcast to (numpy rules; the shapes are assumed
// compatible).
inline Shape broadcast_of(const Shape& a, const Shape& b) {
  const size_t rank = std::max(a.size(), b.size());
  Shape out(rank);
  for (size_t k = 0; k < rank; ++k) {
    const int32_t x = k < a.size() ? a[a.size() - 1 - k] : 1;
    const int32_t y = k < b.size() ? b[b.size() - 1 - k] : 1;
    out[rank - 1 - k] = x == 1 ? y : x;
  }
  return out;
}

// Element offset, in a dense operand of shape `operand`, of the element that
// belongs to flat output index i: split i into output coordinates, then add
// coordinate times the operand's own dense stride along every axis where the
// operand is not broadcast.
inline int64_t operand_offset(std::span<const int32_t> output, std::span<const int32_t> operand, int64_t i) {
  int64_t offset = 0, stride = 1;
  for (size_t k = 0; k < output.size(); ++k) {  // innermost first
    const int32_t out_extent = output[output.size() - 1 - k];
    const int32_t op_extent = k < operand.size() ? operand[operand.size() - 1 - k] : 1;
    const int64_t coordinate = i % out_extent;
    i /= out_extent;
    if (op_extent != 1) offset += coordinate * stride;
    stride *= op_extent;
  }
  return offset;
}

inline std::string shape_text(std::span<const int32_t> s) {
  std::string t = "(";
  for (size_t i = 0; i < s.size(); ++i) t += (i ? "," : "") + std::to_string(s[i]);
  return t + ")";
}

inline std::string walk_text(const OperandWalk& w) {
  std::string t = "{dims (";
  for (int k = 0; k < w.rank || k == 0; ++k) t += (k ? "," : "") + std::to_string(w.dims[k]);
  t += ") strides (";
  for (int k = 0; k < w.rank || k == 0; ++k) t += (k ? "," : "") + std::to_string(w.strides[k]);
  return t + ") rank " + std::to_string(w.rank) + "}";
}

// A walk held along its innermost axis (stride flag 0) spans one element
// there, or the other walk streams: otherwise a run would need a held
// operand to stream.
inline bool runs_are_sound(const OperandWalk& a, const OperandWalk& b) {
  const bool a_ok = a.strides[0] != 0 || a.dims[0] == 1 || b.strides[0] == 1;
  const bool b_ok = b.strides[0] != 0 || b.dims[0] == 1 || a.strides[0] == 1;
  return a_ok && b_ok;
}

// Entries a kernel must not read (above the rank; axis 0 is always read)
// and the reserved word get values that break any kernel that reads them.
inline void poison_unused(OperandWalk& w) {
  for (int k = std::max(w.rank, 1); k < kMaxRank; ++k) {
    w.dims[k] = 1;
    w.strides[k] = 1 << 20;
  }
  w.reserved = 0x5A5A5A5A;
}

// ---- values ---------------------------------------------------------------

inline const std::vector<int32_t>& special_ints() {
  static const std::vector<int32_t> v = {
      std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min() + 1,
      std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max() - 1,
      0, 1, -1, 2, -2, 3, -3, 7, -7, 255, -256, 65536, -65536, 46341, 1 << 30, -(1 << 30)};
  return v;
}

inline const std::vector<uint32_t>& special_floats() {
  static const std::vector<uint32_t> v = {
      0x00000000, 0x80000000,              // +0, -0
      0x7F800000, 0xFF800000,              // +inf, -inf
      0x7FC00000, 0xFFC00000,              // quiet NaNs
      0x7FC12345, 0xFFE00001,              // quiet NaNs with payloads
      0x7F800001, 0x7FA00000, 0xFF812345,  // signalling NaNs
      0x00000001, 0x80000001,              // smallest subnormals
      0x007FFFFF, 0x807FFFFF,              // largest subnormals
      0x00400000,                          // a subnormal in the middle
      0x00800000, 0x80800000,              // smallest normals
      0x7F7FFFFF, 0xFF7FFFFF,              // largest finite
      bits_of(1.0f), bits_of(-1.0f), bits_of(2.0f), bits_of(-2.0f), bits_of(3.0f), bits_of(-3.0f),
      bits_of(0.5f), bits_of(0.25f), bits_of(0.1f), bits_of(5.5f), bits_of(-5.5f), bits_of(4.0f),
      bits_of(-4.0f), bits_of(7.0f), bits_of(-7.0f), bits_of(1e-10f), bits_of(-1e-10f),
      0x3F800001,                          // 1 + 2^-23
      0x3F7FFFFF,                          // 1 - 2^-24
      bits_of(16777216.0f), bits_of(16777218.0f), bits_of(0x1p60f), bits_of(-0x1p60f),
      bits_of(0x1p-126f * 3.0f)};
  return v;
}

// Integers: specials, small values (so that equal operands, small divisors
// and exact quotients are common), powers of two and their neighbours, and
// uniform 32-bit patterns.
inline uint32_t random_int(std::mt19937& rng) {
  const uint32_t kind = rng() % 8;
  if (kind < 2) return bits_of_int(special_ints()[rng() % special_ints().size()]);
  if (kind < 5) return bits_of_int(static_cast<int32_t>(rng() % 21) - 10);
  if (kind < 6) {
    const int32_t p = static_cast<int32_t>(1u << (rng() % 31));
    const int32_t v = p + static_cast<int32_t>(rng() % 3) - 1;
    return bits_of_int(rng() % 2 ? v : -v);
  }
  return rng();
}

// Floats: specials (NaNs with payloads, infinities, signed zeros,
// subnormals), a handful of close values (so that comparisons, min and max
// see equal and adjacent operands), small integers (exact quotients and
// remainders), finite values of moderate exponent, and uniform bit patterns.
inline uint32_t random_float(std::mt19937& rng) {
  static const float kClose[] = {1.0f, 0x1.000002p0f, 0x1.fffffep-1f, -1.0f, 2.0f, 0.5f, 3.0f, -3.0f};
  const uint32_t kind = rng() % 10;
  if (kind < 3) return special_floats()[rng() % special_floats().size()];
  if (kind < 5) return bits_of(kClose[rng() % (sizeof kClose / sizeof kClose[0])]);
  if (kind < 6) return bits_of(static_cast<float>(static_cast<int>(rng() % 41) - 20));
  if (kind < 8) {
    const uint32_t exponent = 127 - 40 + rng() % 81;  // 2^-40 .. 2^40
    return (rng() & 0x80000000u) | (exponent << 23) | (rng() & 0x007FFFFFu);
  }
  return rng();
}

inline std::vector<uint32_t> random_values(bool floats, size_t n, std::mt19937& rng) {
  std::vector<uint32_t> v(n);
  for (uint32_t& x : v) x = floats ? random_float(rng) : random_int(rng);
  return v;
}

}  // namespace tk::test
