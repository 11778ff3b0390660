// The ways a parallel-for kernel's index space is handed out in checks: one
// range, ranges of one, odd sizes out of order, empty and reversed ranges in
// between, the caller alone and a pool with several workers. A kernel's
// output must not depend on the split.
//
//   for (const check::RangeSplit& split : check::range_splits(n, pool)) {
//     output.reset();
//     split.run(kernel, &record, n);
//     if (!output.holds(expected)) ...  // split.name says which split
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "check/verdict.h"
#include "tk_host/host.h"
#include "tk_host/patch_log.h"

namespace tk::check {

struct RangeSplit {
  std::string name;
  // Runs `kernel` over [0, n) with this split; KernelError propagates.
  std::function<void(EntryFn kernel, void* job_record, int32_t n)> run;
};

// The splits for an index space of n elements (n >= 0), on the calling
// thread and on `pool`. Several hand out one index per range, so keep n to
// a few thousand.
std::vector<RangeSplit> range_splits(int32_t n, host::ThreadPool& pool);

// Scripted ranges that together cover [0, n) exactly once, in a scrambled
// order, with chunk sizes 1, 2, 3, ... cycling up to `max_chunk`, and an empty
// and a reversed range after every few chunks.
std::vector<host::Range> scrambled_ranges(int32_t n, int32_t max_chunk);

// A random partition of [0, n) into pieces of assorted sizes (1 to 31), in
// random order, with empty ranges (one with end < begin) mixed in.
std::vector<host::Range> shuffled_ranges(int32_t n, std::mt19937& rng);

// The first ranges of a script as text, for a failure message.
std::string ranges_text(std::span<const host::Range> script);

// A script dealt into two: ranges 0, 2, 4, ... and ranges 1, 3, 5, ...;
// run one after the other they give the first a chance to write into the
// second's indexes.
struct ScriptHalves {
  std::vector<host::Range> first, second;
};
ScriptHalves alternate_halves(std::span<const host::Range> script);

// Which of [0, n) the ranges cover.
std::vector<bool> covered_by(std::span<const host::Range> ranges, int32_t n);

// Every index of [0, n) was reported in exactly one range of the log, each
// with the job's own record.
Verdict ranges_reported_once(const host::PatchLog& log, const void* record, int32_t n);

}  // namespace tk::check
