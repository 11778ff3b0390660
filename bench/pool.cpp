// What the reference pool costs a job: the time from the caller's
// parallel_for to its return for a job with no work, spread over every
// worker (one index each, grain 1), so that the figure is the hand-off alone
// (publishing the job, waking the workers, each worker's call, the caller
// waiting for the last).
//
//   pool/handoff/empty/back_to_back/threads:N   jobs one after the other on
//       the benchmarks' pool, whose idle threads spin between them
//   pool/handoff/empty/after_idle/threads:N     each job after a pause longer
//       than the idle spin of a pool with the default spin: every worker
//       is asleep and is woken through the operating system
//   pool/handoff/fill_value_b32/4KiB/threads:N  a job with a little work
//       (1024 elements) on every worker, back to back
//
// Counters: us_per_job, the median over iterations of the time of one job;
// one_thread_us_per_job, the same job on a pool of one worker (the caller
// alone) in the same rotation; handoff_us, their difference.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "plain_loop.h"
#include "tk/records.h"

namespace tk::bench {
namespace {

using host::ThreadPool;

struct EmptyJob {
  void (*loop)(const EmptyJob&, int32_t begin, int32_t end);
};

void empty_loop(const EmptyJob&, int32_t, int32_t) {}

// Jobs timed per iteration: enough that the clock's cost is negligible,
// few enough that an iteration stays short.
constexpr int kJobsPerIteration = 64;

// Times `job` on `pool` and on a pool of one, in rotation: each iteration
// times `jobs` jobs back to back on each, after `pause` (not timed).
template <typename Job>
void time_handoff(benchmark::State& state, ThreadPool& pool, ThreadPool& one, Job job, int jobs,
                  std::chrono::microseconds pause) {
  std::vector<double> times[2];
  ThreadPool* pools[2] = {&pool, &one};
  size_t turn = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < 2; ++k) {
      const size_t side = (turn + k) % 2;
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
      times[side].push_back(time_once([&] {
        for (int j = 0; j < jobs; ++j) job(*pools[side]);
      }));
      if (side == 0) state.SetIterationTime(times[0].back());
    }
    ++turn;
  }
  if (times[0].empty()) return;
  const double all_us = median_of(times[0]) / jobs * 1e6, one_us = median_of(times[1]) / jobs * 1e6;
  state.counters["us_per_job"] = all_us;
  state.counters["one_thread_us_per_job"] = one_us;
  state.counters["handoff_us"] = all_us - one_us;
}

void bench_empty(benchmark::State& state, ThreadPool& pool, ThreadPool& one, std::chrono::microseconds pause) {
  EmptyJob record{&empty_loop};
  const auto job = [&](ThreadPool& p) {
    p.parallel_for(&plain_entry<EmptyJob>, &record, p.workers(), 0, nullptr, 1);
  };
  time_handoff(state, pool, one, job, pause.count() > 0 ? 1 : kJobsPerIteration, pause);
}

void bench_fill(benchmark::State& state, ThreadPool& pool, ThreadPool& one) {
  const EntryFn kernel = find_kernel("fill_value_b32");
  if (skip_unless_exported(state, kernel, "fill_value_b32")) return;
  constexpr int32_t kPerWorker = 1024;
  const int32_t n = kPerWorker * pool.workers();
  FillValueRecord record{scratch(0, static_cast<size_t>(n) * 4), 0x3F800000};
  const auto job = [&](ThreadPool& p) { p.parallel_for(kernel, &record, n, 0, nullptr, kPerWorker); };
  time_handoff(state, pool, one, job, kJobsPerIteration, std::chrono::microseconds(0));
}

// A pool with the default idle spin, the workers of pool_all().
ThreadPool& pool_default_spin() {
  static ThreadPool pool(pool_all().workers());
  return pool;
}

}  // namespace

void register_pool_benchmarks() {
  const std::string threads = threads_name(&pool_all());
  add("pool/handoff/empty/back_to_back/" + threads,
      [](benchmark::State& s) { bench_empty(s, pool_all(), pool_one(), std::chrono::microseconds(0)); });
  // A pause of a few times the default idle spin.
  add("pool/handoff/empty/after_idle/" + threads, [](benchmark::State& s) {
    bench_empty(s, pool_default_spin(), pool_one(), std::chrono::microseconds(300));
  });
  add("pool/handoff/fill_value_b32/" + size_name(4096) + "/" + threads,
      [](benchmark::State& s) { bench_fill(s, pool_all(), pool_one()); });
}

}  // namespace tk::bench
