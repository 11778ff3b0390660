// Running kernels: single-shot calls, and parallel-for jobs on a persistent
// work-stealing pool.
#include "kernels/simd/platform.h"

#include <algorithm>

#include "tk_host/host.h"

namespace tk::host {

// The `ranges` argument the module passes back to steal_range.
struct ThreadPool::Job {
  EntryFn kernel = nullptr;
  void* job_record = nullptr;
  PatchLog* log = nullptr;
  int workers = 1;

  // Batched distribution: worker w owns share w and takes `batch` indexes at
  // a time from it; an empty-handed worker steals from the other shares.
  struct alignas(64) Share {
    std::atomic<int64_t> next{0};
    int64_t end = 0;
  };
  std::unique_ptr<Share[]> shares;
  int64_t batch = 1;

  // Scripted distribution: the ranges in order, one per steal.
  bool scripted = false;
  std::span<const Range> script;
  std::atomic<size_t> script_next{0};

  // Once a worker aborted, nobody gets another range.
  std::atomic<bool> aborted{false};
  std::mutex error_mutex;
  std::exception_ptr error;

  void fail(std::exception_ptr e) {
    aborted.store(true, std::memory_order_relaxed);
    std::lock_guard lock(error_mutex);
    if (!error) error = std::move(e);
  }
};

uint8_t steal_range(void* ranges, int32_t worker, int32_t* begin, int32_t* end) {
  auto& job = *static_cast<ThreadPool::Job*>(ranges);
  if (job.aborted.load(std::memory_order_relaxed)) return 0;
  if (job.scripted) {
    const size_t i = job.script_next.fetch_add(1, std::memory_order_relaxed);
    if (i >= job.script.size()) return 0;
    *begin = job.script[i].begin;
    *end = job.script[i].end;
    return 1;
  }
  for (int k = 0; k < job.workers; ++k) {
    ThreadPool::Job::Share& share = job.shares[(worker + k) % job.workers];
    if (share.next.load(std::memory_order_relaxed) >= share.end) continue;
    const int64_t at = share.next.fetch_add(job.batch, std::memory_order_relaxed);
    if (at < share.end) {
      *begin = static_cast<int32_t>(at);
      *end = static_cast<int32_t>(std::min(at + job.batch, share.end));
      return 1;
    }
  }
  return 0;
}

namespace {

// Calls an entry point and checks that the kernel left the thread's frame
// chain as it found it, on return and on abort alike.
void call_kernel(EntryFn kernel, void* job_record, void* patch_data, void* ranges, int32_t worker) {
  void** head = frame_chain_head();
  void* const before = *head;
  try {
    kernel(job_record, nullptr, patch_data, ranges, worker);
  } catch (...) {
    if (*head != before) std::terminate();  // the chain is corrupt: nothing can be trusted
    throw;
  }
  if (*head != before) throw std::logic_error("kernel returned without restoring the frame chain");
}

void prepare_batched(ThreadPool::Job& job, int32_t n, int32_t batch, int workers) {
  job.workers = workers;
  job.shares = std::make_unique<ThreadPool::Job::Share[]>(workers);
  const int64_t total = std::max<int32_t>(n, 0);
  if (batch <= 0) {
    // Even shares, a few batches each: stealing stays possible while
    // per-range overhead stays negligible.
    for (int w = 0; w < workers; ++w) {
      job.shares[w].next.store(total * w / workers, std::memory_order_relaxed);
      job.shares[w].end = total * (w + 1) / workers;
    }
    const int64_t per_worker = (total + workers - 1) / workers;
    job.batch = std::max<int64_t>(1, (per_worker + 3) / 4);
    return;
  }
  // The caller's batch: shares of whole batches on the grid of `batch` from
  // index 0, so that every range is one batch of that grid (the last one
  // may be short), as a job system splits a parallel-for by its batch
  // count. With fewer batches than workers, some workers start with an empty
  // share and only steal.
  const int64_t batches = (total + batch - 1) / batch;
  for (int w = 0; w < workers; ++w) {
    job.shares[w].next.store(std::min(total, batches * w / workers * batch), std::memory_order_relaxed);
    job.shares[w].end = std::min(total, batches * (w + 1) / workers * batch);
  }
  job.batch = batch;
}

}  // namespace

void run_single(EntryFn kernel, void* job_record) {
  // Single-shot kernels ignore the other arguments.
  call_kernel(kernel, job_record, nullptr, nullptr, 0);
}

void run_on_caller(EntryFn kernel, void* job_record, int32_t n, int32_t batch, PatchLog* log) {
  ThreadPool::Job job;
  job.kernel = kernel;
  job.job_record = job_record;
  job.log = log;
  prepare_batched(job, n, batch <= 0 ? std::max<int32_t>(n, 1) : batch, 1);
  call_kernel(kernel, job_record, log, &job, 0);
}

namespace {

// Spins until `ready()` or until `budget` has passed; true if it became
// ready. Every few dozen pauses the thread yields its core, so that a
// thread with work on the same core (another pool's, say) is not kept
// waiting for the end of the spin.
template <class Ready>
bool spin_until(Ready ready, std::chrono::nanoseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      tk::platform::cpu_relax();
    }
    if (std::chrono::steady_clock::now() >= deadline) return ready();
    std::this_thread::yield();
  }
}

}  // namespace

ThreadPool::ThreadPool(int workers, std::chrono::nanoseconds idle_spin) : idle_spin_(idle_spin) {
  if (workers <= 0) workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  workers = std::min(workers, kMaxWorkers);
  sleepers_ = std::make_unique<Sleeper[]>(workers);
  threads_.reserve(workers - 1);
  for (int i = 1; i < workers; ++i) threads_.emplace_back([this, i] { worker_main(i); });
}

void ThreadPool::wake_if_asleep(Sleeper& sleeper) {
  std::lock_guard lock(sleeper.mutex);
  if (sleeper.asleep) sleeper.wake.notify_one();
}

ThreadPool::~ThreadPool() {
  stop_.store(true, std::memory_order_relaxed);
  publish(workers());
  for (int i = 1; i < workers(); ++i) wake_if_asleep(sleepers_[i]);
  for (std::thread& t : threads_) t.join();
}

// Publishes the next generation for the first `workers` workers; the caller
// then wakes those of them that sleep. A worker goes to sleep holding its
// own mutex, and the caller looks at its flag holding the same mutex, so
// either the worker's check of the word comes after the caller's look (and
// sees the new generation, stored before it) or the caller finds the worker
// asleep and wakes it; no ordering of independent stores and loads is relied
// on, which emulators of weakly ordered processors do not always keep.
void ThreadPool::publish(int workers) {
  const uint64_t generation = (published_.load(std::memory_order_relaxed) >> kCountBits) + 1;
  published_.store(generation << kCountBits | static_cast<uint64_t>(workers), std::memory_order_seq_cst);
}

int ThreadPool::workers_for(int32_t n, int32_t batch, int32_t grain) const {
  const int64_t total = std::max<int32_t>(n, 0);
  int64_t usable = workers();
  if (batch > 0) usable = std::min(usable, (total + batch - 1) / batch);
  usable = std::min<int64_t>(usable, total / std::max<int32_t>(grain, 1));
  return static_cast<int>(std::max<int64_t>(usable, 1));
}

void ThreadPool::work_on(Job& job, int index) {
  try {
    call_kernel(job.kernel, job.job_record, job.log, &job, index);
  } catch (...) {
    job.fail(std::current_exception());
  }
}

void ThreadPool::worker_main(int index) {
  Sleeper& me = sleepers_[index];
  uint64_t seen = 0;  // the generation of the last job taken part in
  uint64_t word = 0;
  const auto mine = [&] {
    word = published_.load(std::memory_order_seq_cst);
    return (word >> kCountBits) != seen && static_cast<int>(word & kMaxWorkers) > index;
  };
  for (;;) {
    if (!spin_until(mine, idle_spin_)) {
      std::unique_lock lock(me.mutex);
      me.asleep = true;
      while (!mine()) me.wake.wait(lock);
      me.asleep = false;
    }
    seen = word >> kCountBits;
    if (stop_.load(std::memory_order_relaxed)) return;
    work_on(*job_.load(std::memory_order_relaxed), index);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard lock(mutex_);
      done_.notify_one();
    }
  }
}

void ThreadPool::run_job(Job& job) {
  if (job.workers == 1) {  // the caller's alone: nothing to publish or wait for
    work_on(job, 0);
    if (job.error) std::rethrow_exception(job.error);
    return;
  }
  std::lock_guard run_lock(run_mutex_);
  job_.store(&job, std::memory_order_relaxed);
  pending_.store(job.workers - 1, std::memory_order_relaxed);
  publish(job.workers);
  for (int i = 1; i < job.workers; ++i) wake_if_asleep(sleepers_[i]);
  work_on(job, 0);
  auto finished = [&] { return pending_.load(std::memory_order_acquire) == 0; };
  if (!spin_until(finished, idle_spin_)) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, finished);
  }
  if (job.error) std::rethrow_exception(job.error);
}

void ThreadPool::parallel_for(EntryFn kernel, void* job_record, int32_t n, int32_t batch, PatchLog* log,
                              int32_t grain) {
  Job job;
  job.kernel = kernel;
  job.job_record = job_record;
  job.log = log;
  prepare_batched(job, n, batch, workers_for(n, batch, grain));
  run_job(job);
}

void ThreadPool::parallel_for_scripted(EntryFn kernel, void* job_record, std::span<const Range> script,
                                       PatchLog* log) {
  Job job;
  job.kernel = kernel;
  job.job_record = job_record;
  job.log = log;
  job.workers = workers();
  job.scripted = true;
  job.script = script;
  run_job(job);
}

}  // namespace tk::host
