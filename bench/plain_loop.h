// A plain loop as a second same-run reference: the kernel's operation (or
// one with the same traffic) written the obvious way, compiled -O3 for AVX2
// in the benchmark program, and scheduled through the same pool with the
// same host calls as a kernel. The ratio to it says what the module's
// engine costs or gains over what the compiler makes of a simple loop.
#pragma once

#include <cstdint>
#include <functional>

#include "harness.h"

#if defined(__GNUC__) && !defined(__clang__)
#define TK_PLAIN_LOOP [[gnu::optimize("O3")]]
#else
#define TK_PLAIN_LOOP
#endif

namespace tk::bench {

// The host's range and patch calls, then job.loop(job, begin, end) per
// non-empty range: a parallel-for entry point for any Job with a member
// `void (*loop)(const Job&, int32_t begin, int32_t end)`.
void plain_ranges(void* record, void* patch_data, void* ranges, int32_t worker,
                  const std::function<void(int32_t, int32_t)>& loop);

template <class Job>
void plain_entry(void* record, void*, void* patch_data, void* ranges, int32_t worker) {
  const Job& job = *static_cast<const Job*>(record);
  plain_ranges(record, patch_data, ranges, worker, [&](int32_t begin, int32_t end) { job.loop(job, begin, end); });
}

// The kernel, the memcpy reference and the plain loop, each `repeats` times
// per iteration, in an order that rotates every iteration. Sets report()'s
// counters (GB/s, memcpy_GB/s, ratio_to_memcpy) plus loop_GB/s and
// ratio_to_plain_loop (the median over iterations of loop time / kernel
// time).
void run_with_plain_loop(benchmark::State& state, int repeats, const std::function<void()>& kernel,
                         const std::function<void()>& plain, const Reference& reference, double bytes,
                         int64_t elements);

}  // namespace tk::bench
