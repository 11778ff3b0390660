// The special values of the tables of known results at the kernels' edges,
// and a table's expected result: exact bits, or any NaN.
#pragma once
#include <cstdint>
#include <limits>

#include "common/broadcast_reference.h"

namespace tk::test {

inline constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
inline constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
inline constexpr float kInf = std::numeric_limits<float>::infinity();
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr uint32_t kNaNa = 0x7FC12345;    // a quiet NaN with a payload
inline constexpr uint32_t kNaNb = 0xFFE00001;    // another, negative
inline constexpr uint32_t kSNaN = 0x7F800001;    // a signalling NaN
inline constexpr uint32_t kMinSub = 0x00000001;  // smallest positive subnormal
inline constexpr uint32_t kNegMinSub = 0x80000001;

struct Want {
  uint32_t bits;
  bool any_nan = false;
};
inline constexpr Want kAnyNaN{0, true};

inline bool meets(const Want& w, uint32_t got) { return w.any_nan ? is_nan_bits(got) : got == w.bits; }

}  // namespace tk::test
