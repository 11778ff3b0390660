// The range splits every parallel-for kernel is run under: one range, ranges
// of one, odd sizes out of order, empty and reversed ranges in between, the
// caller alone and the pool with several workers. A kernel's output must not
// depend on the split.
//
//   for (const tk::test::RangeSplit& split : tk::test::range_splits(n)) {
//     reset(output);
//     split.run(kernel, &record, n);
//     EXPECT_TRUE(matches(output)) << split.name;
//   }
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "tk_host/host.h"

namespace tk::test {

struct RangeSplit {
  std::string name;
  // Runs `kernel` over [0, n) with this split; KernelError propagates.
  std::function<void(EntryFn kernel, void* job_record, int32_t n)> run;
};

// The splits for an index space of n elements (n >= 0). Several hand out one
// index per range, so keep n to a few thousand.
std::vector<RangeSplit> range_splits(int32_t n);

// Scripted ranges that together cover [0, n) exactly once, in a scrambled
// order, with chunk sizes 1, 2, 3, ... cycling up to `max_chunk`, and an empty
// and a reversed range after every few chunks.
std::vector<host::Range> scrambled_ranges(int32_t n, int32_t max_chunk);

}  // namespace tk::test
