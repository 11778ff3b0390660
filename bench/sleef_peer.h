// SLEEF as the same-run peer of the kernels built on the standard math
// functions, as OpenBLAS is for the products: each kernel's definition
// written as a plain loop over SLEEF's u10 (1-ULP) AVX2 functions, run on
// the same data through the same pool, with the same ranges and host calls
// as the kernel. Its counters are sleef_GB/s and ratio_to_sleef, the median
// of SLEEF loop time / kernel time (above 1: the kernel is faster), and
// sleef_max_diff, the largest |kernel - SLEEF loop| / max(1, |kernel|,
// |SLEEF loop|) over the outputs: a check that both compute the same
// definition, a few 1e-7 when they do (relative for outputs above 1,
// absolute below, where cancellations such as Hann's 0.5 - 0.5 cos near 0
// make relative differences meaningless).
//
// Without SLEEF (TK_BENCH_SLEEF undefined) no kernel has a peer and the
// benchmarks run without one.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "harness.h"
#include "plain_loop.h"

namespace tk::bench {

// The cache-resident size these kernels also run at: 32K elements per
// worker (in and out, 256 KiB, stay in L2), this many calls per timed
// iteration, so that elements/s shows the arithmetic rate apart from the
// memory's.
inline constexpr int32_t kResidentPerWorker = 1 << 15;
inline constexpr int kResidentRepeats = 8;

// One kernel's SLEEF loop and what it reads: the operands `a` (and `b`) of
// the elementwise kernels, the windows' period, the normal sampler's seed,
// mean and scale. `out` is the peer's own output buffer.
struct SleefJob {
  void (*loop)(const SleefJob&, int32_t begin, int32_t end) = nullptr;
  const float* a = nullptr;
  const float* b = nullptr;
  float* out = nullptr;
  float alpha = 0;     // swish_f32
  int32_t period = 0;  // the windows
  int32_t seed = 0;    // random_normal_f32
  float mean = 0, scale = 0;
};

// The benchmark of a kernel over [0, n) on `pool`, `repeats` calls per timed
// iteration, writing `kernel_out`: against `reference` (reported as
// `reference_name` and `reference_ratio_name`), the `peers` given (the plain
// loop, say) and, when `kernel_name` has one, the SLEEF loop on the operands
// set in `job`, with sleef_max_diff comparing the two outputs. Without any
// peer it is timed_pairs and report().
void run_with_sleef(benchmark::State& state, std::string_view kernel_name, int repeats,
                    const std::function<void()>& kernel, std::vector<Peer> peers, SleefJob& job,
                    host::ThreadPool* pool, int32_t n, const float* kernel_out, const Reference& reference,
                    const char* reference_name, const char* reference_ratio_name, double bytes);

}  // namespace tk::bench
