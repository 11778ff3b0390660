// The checking harness (check/) as the suites use it: its names in
// tk::test, its range splits on the suites' pool, and its verdicts taken by
// GoogleTest's assertions as their own results.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "check/guarded_words.h"
#include "check/range_splits.h"
#include "check/split_outputs.h"
#include "check/verdict.h"
#include "check/words.h"
#include "common/module_fixture.h"

namespace tk::test {

using check::float_of;
using check::GuardedWords;
using check::pattern_word;
using check::RangeSplit;
using check::scrambled_ranges;
using check::words_of;

inline std::vector<RangeSplit> range_splits(int32_t n) { return check::range_splits(n, pool()); }

inline check::Verdict outputs_under_splits(EntryFn kernel, void* record, int32_t index_space, GuardedWords& out,
                                           std::span<const uint32_t> expected) {
  return check::outputs_under_splits(kernel, record, index_space, out, expected, pool());
}

}  // namespace tk::test
