// A plain loop as a second same-run reference: the kernel's operation (or
// one with the same traffic) written the obvious way, compiled -O3 for AVX2
// in the benchmark program, and scheduled through the same pool with the
// same host calls as a kernel. The ratio to it says what the module's
// engine costs or gains over what the compiler makes of a simple loop.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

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

// A same-run peer of a kernel besides the bandwidth reference: `run` does
// the peer's version of one kernel call. It is reported as `rate_name`, the
// kernel's bytes over the peer's median time in GB/s, and `ratio_name`, the
// median over iterations of peer time / kernel time (above 1: the kernel is
// faster).
struct Peer {
  const char* rate_name;
  const char* ratio_name;
  std::function<void()> run;
};

// The kernel, the reference and each peer, each `repeats` times per
// iteration, in an order that rotates every iteration. Sets report()'s
// counters (GB/s, `reference_name`, `reference_ratio_name`) and each peer's.
void run_with_peers(benchmark::State& state, int repeats, const std::function<void()>& kernel,
                    const std::vector<Peer>& peers, const Reference& reference, const char* reference_name,
                    const char* reference_ratio_name, double bytes, int64_t elements);

// run_with_peers with the memcpy reference and the plain loop as the peer:
// GB/s, memcpy_GB/s, ratio_to_memcpy, loop_GB/s and ratio_to_plain_loop.
void run_with_plain_loop(benchmark::State& state, int repeats, const std::function<void()>& kernel,
                         const std::function<void()>& plain, const Reference& reference, double bytes,
                         int64_t elements);

// The traffic of a sum over the outer axis of a rows x columns matrix (a
// vector-matrix product when `weights` is given: row r scaled by
// weights[r]): a range of output columns [begin, end) is summed over all
// rows in row order, in a local buffer of up to kPlainColumns columns, and
// then stored. So a worker reads (end - begin) * 4 bytes from every row, as
// the kernel must, since each output's sum runs over the rows in order.
struct PlainColumnSum {
  void (*loop)(const PlainColumnSum&, int32_t begin, int32_t end);
  const float* input;
  const float* weights;  // null: a plain sum
  int64_t rows;
  int64_t row_stride;  // elements
  float* output;
};

inline constexpr int32_t kPlainColumns = 1024;

void plain_column_sum(const PlainColumnSum& job, int32_t begin, int32_t end);

}  // namespace tk::bench
