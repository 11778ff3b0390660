// Runs a parallel-for kernel under every range split of tests/common/
// range_splits.h and checks that each split writes exactly the expected
// 32-bit words into a guarded destination, nothing outside it.
//
//   GuardedWords out(n);
//   Record record{..., reinterpret_cast<float*>(out.data()), ...};
//   EXPECT_TRUE(test::outputs_under_splits(kernel, &record, n, out, expected));
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "common/guarded_words.h"
#include "common/range_splits.h"
#include "tk_host/host.h"

namespace tk::test {

// `out` is reset to its untouched content before every split (so words the
// kernel must not write are expected to keep it). `index_space` is the
// length of the job's index space, which may differ from the word count.
inline ::testing::AssertionResult outputs_under_splits(EntryFn kernel, void* record, int32_t index_space,
                                                       GuardedWords& out, std::span<const uint32_t> expected) {
  const std::vector<uint32_t> untouched(out.size(), GuardedWords::kUntouched);
  for (const RangeSplit& split : range_splits(index_space)) {
    out.set(untouched);
    split.run(kernel, record, index_space);
    ::testing::AssertionResult r = out.holds(expected);
    if (!r) return r << " (split " << split.name << ")";
  }
  return ::testing::AssertionSuccess();
}

// The bit patterns of a float vector.
inline std::vector<uint32_t> words_of(std::span<const float> values) {
  std::vector<uint32_t> w(values.size());
  for (size_t i = 0; i < values.size(); ++i) w[i] = __builtin_bit_cast(uint32_t, values[i]);
  return w;
}

inline float float_of(uint32_t word) { return __builtin_bit_cast(float, word); }

}  // namespace tk::test
