// Running kernels: a single-shot kernel once on the calling thread, and a
// parallel-for kernel over an index space on the calling thread alone or on
// a persistent work-stealing pool of workers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "tk/abi.h"
#include "tk_host/errors.h"

namespace tk::host {

struct Range {
  int32_t begin;
  int32_t end;
};

// The ranges a job's kernel reports, collected for the tests and `tk check`
// (tk_host/patch_log.h, not installed). Every `log` parameter below may stay
// null, its default.
class PatchLog;

// Runs a single-shot kernel once on the calling thread. Throws KernelError if
// it aborts.
void run_single(EntryFn kernel, void* job_record);

// A persistent pool of workers; the thread calling parallel_for is worker 0,
// so a pool of one worker runs everything on the caller.
class ThreadPool {
 public:
  // workers <= 0: one per hardware thread (at most 65535). An idle thread (a worker between
  // jobs, the caller waiting for the others) spins for `idle_spin` before it
  // sleeps. A worker that slept starts the next job late (a wake-up through
  // the kernel, slow on a virtual machine), which delays that job's end, so
  // the workers that finished first sleep in turn: back-to-back jobs keep
  // paying for wake-ups when the spin is shorter than the gaps a straggler
  // leaves. A pool that has the machine to itself and runs job after job
  // (a benchmark, an engine's hot loop) does best with about a millisecond;
  // the default suits pools that share the cores with other work.
  static constexpr std::chrono::nanoseconds kDefaultIdleSpin = std::chrono::microseconds(50);
  explicit ThreadPool(int workers = 0, std::chrono::nanoseconds idle_spin = kDefaultIdleSpin);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int workers() const { return static_cast<int>(threads_.size()) + 1; }

  // The grain of a job is the fewest indexes worth a worker's share: handing
  // a job to another thread costs a few microseconds (publishing it, the
  // worker noticing, the caller waiting for the last one), as much as an
  // elementwise kernel spends on tens of thousands of elements. The pool
  // cannot tell what an index costs, so its default grain only keeps tiny
  // index spaces (below 2 * kDefaultGrain) on the calling thread; a host
  // that knows the kernel passes grain_for_cost() of what one index costs.
  static constexpr int32_t kDefaultGrain = 16;
  // The work a worker's share should hold at least, counted in elements of
  // an elementwise add: some 0.06 ns each on one Zen 5 core, so about 2 us,
  // about what handing a share to a spinning worker and waiting for it to
  // finish costs: below this much work per worker, a job runs faster on
  // fewer of them.
  static constexpr int64_t kGrainWork = 32768;
  // The grain for indexes that each cost about `cost` elements of an
  // elementwise add: 1 for an add, subtract, multiply or divide, an element
  // of normalization apply or a term of a sum; about K / 2 for an output of
  // a product of K terms (the register tiles do a term in half an add's
  // time); a few tens for an element of a transcendental activation.
  static constexpr int32_t grain_for_cost(int64_t cost) {
    if (cost < 1) cost = 1;
    return static_cast<int32_t>((kGrainWork + cost - 1) / cost);
  }

  // How many workers, the caller included, take part in a job over [0, n):
  // no more than the pool has, than there are batches (batch > 0), or than
  // shares of `grain` indexes (at least one) fit in n. 1 means the
  // job runs on the calling thread alone; the other workers are not told of
  // it at all.
  int workers_for(int32_t n, int32_t batch = 0, int32_t grain = kDefaultGrain) const;

  // Runs a parallel-for kernel over [0, n) on workers_for(n, batch, grain)
  // workers, the caller first among them: each starts on its own share of
  // the index space, takes it `batch` indexes at a time, and then steals
  // batches from the others' shares. A given batch cuts the index space on
  // its grid from 0: every range is one batch (the last may be short).
  // batch <= 0 picks one from n and the worker count, over even shares.
  // Throws KernelError if a worker aborted; once one has, no further ranges
  // are handed out.
  void parallel_for(EntryFn kernel, void* job_record, int32_t n, int32_t batch = 0,
                    PatchLog* log = nullptr, int32_t grain = kDefaultGrain);

  // Hands out exactly `script`, in order, one range per steal to whichever
  // worker asks next (empty, out-of-order and one-element ranges included).
  void parallel_for_scripted(EntryFn kernel, void* job_record, std::span<const Range> script,
                             PatchLog* log = nullptr);

  struct Job;  // the host's work-distribution state, passed as `ranges`

 private:
  void run_job(Job& job);
  void worker_main(int index);
  void work_on(Job& job, int index);

  // A job is published in one word, its generation and the number of
  // workers it uses: idle workers spin on that word, and those whose index
  // is below the count take their slot of the job. The caller, once every
  // range is handed out, makes the calls of the slots no worker has taken
  // yet, so a job never waits for a thread that has not started on it. A
  // worker that has spun for idle_spin_ sleeps on a place of its own, and a
  // job wakes the sleepers it uses in a tree (each woken worker wakes the
  // next ones), so that no thread makes many wake-up calls in a row.
  // A worker's own place to sleep, so that a job wakes only its workers;
  // `asleep` is read and written under `mutex`. `claimed`, on a line of its
  // own, is the last generation whose slot of this worker a thread took.
  struct alignas(64) Sleeper {
    bool asleep = false;
    std::mutex mutex;
    std::condition_variable wake;
    alignas(64) std::atomic<uint64_t> claimed{0};
  };

  uint64_t publish(int workers);
  static bool claim(Sleeper& sleeper, uint64_t generation);
  void wake_children(int index, int workers);
  void finish_slots(int count);
  static void wake_if_asleep(Sleeper& sleeper);

  std::vector<std::thread> threads_;
  std::unique_ptr<Sleeper[]> sleepers_;  // one per worker; [0], the caller's, unused
  std::mutex run_mutex_;                 // one job at a time
  std::mutex mutex_;
  std::condition_variable done_;
  const std::chrono::nanoseconds idle_spin_;
  // What idle workers read, apart from what the running workers write.
  alignas(64) std::atomic<uint64_t> published_{0};
  std::atomic<Job*> job_{nullptr};
  std::atomic<bool> stop_{false};
  alignas(64) std::atomic<int> pending_{0};  // slots of the job not yet finished
};

// Runs a parallel-for kernel over [0, n) on the calling thread alone, in one
// range (batch <= 0) or in ranges of `batch`.
void run_on_caller(EntryFn kernel, void* job_record, int32_t n, int32_t batch = 0,
                   PatchLog* log = nullptr);

}  // namespace tk::host
