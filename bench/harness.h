// What every benchmark shares: the module and the pools it runs on, scratch
// memory kept across benchmarks, and the timed loop that interleaves the
// kernel with its same-run reference.
//
// Every benchmark reports GB/s (bytes read + written), elements/s, the
// reference's GB/s and the ratio of the two: the kernel against the
// machine's own memcpy or memset over the same volume, on the same threads,
// with the same kind of data (see bandwidth.h). Compare ratios: these
// machines are shared, and absolute figures drift from run to run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bandwidth.h"
#include "tk/abi.h"
#include "tk_host/host.h"

namespace tk::bench {

// The module under test, started on first use (TK_MODULE or this build's).
const host::Module& module();

// A kernel entry point by name, or null when this module does not export it.
EntryFn find_kernel(std::string_view name);

// Skips the benchmark when `kernel` is null; returns whether it did.
bool skip_unless_exported(benchmark::State& state, EntryFn kernel, std::string_view name);

// The two thread counts every benchmark runs with: one worker per hardware
// thread, and a single worker (the calling thread).
host::ThreadPool& pool_all();
host::ThreadPool& pool_one();

// Scratch memory kept across benchmarks, page-aligned and touched: slot
// `slot` with at least `bytes` bytes. `contents` names what the caller keeps
// there (sizes included); `fill` runs only when the slot does not hold those
// contents yet. An empty name means "anything": the slot is then taken as
// clobbered.
void* scratch(int slot, size_t bytes, std::string_view contents = {},
              const std::function<void(void*)>& fill = {});

// Small jobs are repeated inside one timed iteration so that the clock's own
// cost stays negligible; the reference is repeated as often.
int repeats_for(size_t bytes);

// Seconds for one call of `body` on the wall clock.
template <typename Body>
double time_once(Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall-clock seconds of each iteration, of the kernel and of the reference
// run next to it.
struct Pairs {
  std::vector<double> kernel, reference;
};

// The benchmark loop: each iteration runs the kernel `repeats` times (the
// time the benchmark reports, real time also for the multithreaded ones) and
// the reference as often, alternating which goes first.
template <typename Kernel>
Pairs timed_pairs(benchmark::State& state, int repeats, Kernel&& kernel, const Reference& reference) {
  auto run_kernel = [&] {
    for (int k = 0; k < repeats; ++k) kernel();
  };
  auto run_reference = [&] {
    for (int k = 0; k < repeats; ++k) reference.run();
  };
  Pairs pairs;
  for (auto _ : state) {
    const bool reference_first = pairs.kernel.size() % 2 == 1;
    if (reference_first) pairs.reference.push_back(time_once(run_reference));
    pairs.kernel.push_back(time_once(run_kernel));
    state.SetIterationTime(pairs.kernel.back());
    if (!reference_first) pairs.reference.push_back(time_once(run_reference));
  }
  return pairs;
}

// Each side once per iteration, in an order that rotates every iteration;
// side 0 is the one whose time the benchmark reports. Returns the times of
// each side.
std::vector<std::vector<double>> time_sides(benchmark::State& state, const std::vector<std::function<void()>>& sides);

double median_of(std::vector<double> values);
// Median over iterations of numerator[i] / denominator[i].
double median_ratio(const std::vector<double>& numerator, const std::vector<double>& denominator);

// Sets the counters of a timed_pairs loop in which one kernel call moves
// `bytes` bytes (read + written) over `elements` elements: GB/s and the
// reference's GB/s (as `reference_name`) from their median iterations, and
// `ratio_name`, the median over the iterations of kernel GB/s / reference
// GB/s. elements/s comes from the mean, like the time column.
void report(benchmark::State& state, const Pairs& pairs, int repeats, double bytes, int64_t elements,
            const Reference& reference, const char* reference_name, const char* ratio_name);

// Registers a benchmark; they all report the wall-clock time they measure.
benchmark::internal::Benchmark* add(const std::string& name, std::function<void(benchmark::State&)> fn);

// "1KiB", "4MiB", ...
std::string size_name(size_t bytes);
// "threads:N" for the pool's worker count, "threads:1" without a pool.
std::string threads_name(const host::ThreadPool* pool);

// Each bench file registers its benchmarks here; main() calls these in the
// order the listing shows.
void register_math_benchmarks();
void register_resample_benchmarks();
void register_signal_benchmarks();
void register_fill_copy_benchmarks();
void register_broadcast_benchmarks();
void register_unary_benchmarks();
void register_random_benchmarks();
void register_normalization_conv_benchmarks();
void register_gather_scatter_benchmarks();
void register_contraction_benchmarks();
void register_movement_benchmarks();
void register_chained_benchmarks();
void register_block_benchmarks();
void register_pool_benchmarks();

}  // namespace tk::bench
