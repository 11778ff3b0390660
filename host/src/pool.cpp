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

// The published word: the generation above kCountBits, the number of
// workers the job uses below.
constexpr int kCountBits = 16;
constexpr int kMaxWorkers = (1 << kCountBits) - 1;

constexpr int count_of(uint64_t word) { return static_cast<int>(word & kMaxWorkers); }
constexpr uint64_t generation_of(uint64_t word) { return word >> kCountBits; }

// Waking a sleeping thread costs the waker several microseconds of system
// call on a virtual machine, so a job that finds its workers asleep wakes
// them in a tree: the caller wakes worker 1 only, and worker i, once awake,
// wakes workers 2i and 2i + 1.
constexpr int first_child(int index) { return index == 0 ? 1 : 2 * index; }
constexpr int children(int index) { return index == 0 ? 1 : 2; }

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
  for (int i = 1; i < workers(); ++i) wake_if_asleep(sleepers_[i]);
  for (std::thread& t : threads_) t.join();
}

// Publishes the next generation for the first `workers` workers; returns
// it. A worker goes to sleep holding its own mutex, and whoever wakes it
// looks at its flag holding the same mutex after having seen the new word,
// so either the worker's check of the word comes after that look (and sees
// the new generation, or a later one) or the waker finds the worker asleep
// and wakes it; no ordering of independent stores and loads is relied on,
// which emulators of weakly ordered processors do not always keep.
uint64_t ThreadPool::publish(int workers) {
  const uint64_t generation = generation_of(published_.load(std::memory_order_relaxed)) + 1;
  published_.store(generation << kCountBits | static_cast<uint64_t>(workers), std::memory_order_seq_cst);
  return generation;
}

// Takes worker slot `sleeper` of the job of `generation` for the calling
// thread, unless another thread took it: the claimed generation only grows,
// so a thread that saw a job late finds its slot taken and leaves the job
// alone.
bool ThreadPool::claim(Sleeper& sleeper, uint64_t generation) {
  uint64_t claimed = sleeper.claimed.load(std::memory_order_relaxed);
  while (claimed < generation)
    if (sleeper.claimed.compare_exchange_weak(claimed, generation, std::memory_order_acq_rel)) return true;
  return false;
}

void ThreadPool::wake_children(int index, int workers) {
  const int first = first_child(index);
  for (int child = first; child < std::min(first + children(index), workers); ++child)
    wake_if_asleep(sleepers_[child]);
}

// `count` slots of the running job are done; whoever finishes the last one
// tells the caller, which may be asleep on done_.
void ThreadPool::finish_slots(int count) {
  if (pending_.fetch_sub(count, std::memory_order_acq_rel) == count) {
    std::lock_guard lock(mutex_);
    done_.notify_one();
  }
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
  uint64_t seen = 0;  // the generation of the last job this worker was called for
  uint64_t word = 0;
  const auto called = [&] {
    word = published_.load(std::memory_order_seq_cst);
    return (generation_of(word) != seen && count_of(word) > index) || stop_.load(std::memory_order_relaxed);
  };
  for (;;) {
    if (!spin_until(called, idle_spin_)) {
      std::unique_lock lock(me.mutex);
      me.asleep = true;
      while (!called()) me.wake.wait(lock);
      me.asleep = false;
    }
    if (stop_.load(std::memory_order_relaxed)) return;
    seen = generation_of(word);
    wake_children(index, count_of(word));
    // While a claimed slot runs, its job cannot end, so job_ is that job.
    if (!claim(me, seen)) continue;
    work_on(*job_.load(std::memory_order_relaxed), index);
    finish_slots(1);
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
  pending_.store(job.workers, std::memory_order_relaxed);
  const uint64_t generation = publish(job.workers);
  wake_children(0, job.workers);
  work_on(job, 0);
  // Every range has been handed out (or the job aborted): a worker that has
  // not taken its slot yet would only find nothing to do, so the caller
  // makes its call rather than wait for its thread to be scheduled.
  int finished = 1;
  for (int w = 1; w < job.workers; ++w)
    if (claim(sleepers_[w], generation)) {
      work_on(job, w);
      ++finished;
    }
  finish_slots(finished);
  auto done = [&] { return pending_.load(std::memory_order_acquire) == 0; };
  if (!spin_until(done, idle_spin_)) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, done);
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
