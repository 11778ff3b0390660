// The reference host: everything a program needs to load the kernel module
// and run its kernels, as an engine's job system would.
//
//   tk::host::Module module = tk::host::Module::load();   // dlopen + start-up
//   tk::host::ThreadPool pool;                            // all cores
//
//   tk::FillValueRecord fill{buffer, 0x3F800000};         // 1.0f
//   pool.parallel_for(module.kernel("fill_value_b32"), &fill, count);
//
//   tk::ZeroFillRecord zero{buffer, count};
//   tk::host::run_single(module.kernel("zero_fill_b32"), &zero);
//
// A kernel that fails calls the host's abort function, which throws
// KernelError carrying the exception type name and message the kernel gave;
// parallel_for and run_single let it reach their caller. The pool stays
// usable for the next job.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tk/abi.h"
#include "tk/catalogue.h"

namespace tk::host {

// A kernel aborted: `type_name` is the host exception type it named (for
// example "System.ArgumentNullException"), `message` its message.
class KernelError : public std::runtime_error {
 public:
  KernelError(std::string type_name, std::string message);
  const std::string& type_name() const { return type_name_; }
  const std::string& message() const { return message_; }

 private:
  std::string type_name_;
  std::string message_;
};

// The module could not be loaded or started: the message names the file,
// export or host function at fault.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- host functions ---------------------------------------------------------

// Address of the calling thread's frame-chain head, the accessor the module
// gets from burst.setup_extra. The head is null whenever no kernel runs.
void** frame_chain_head();

// The reference resolver: maps the three host-function names to this host's
// functions and returns null for any other name (and remembers that name, see
// unresolved_names()).
void* resolve_host_function(const char* name);

// Names the reference resolver was asked for and could not resolve since the
// last call of this function (which clears the list).
std::vector<std::string> take_unresolved_names();

// The host's abort function: throws KernelError(type_name, message).
[[noreturn]] void host_abort(const char* type_name, const char* message);

// ---- the module ---------------------------------------------------------------

// The path of the module to load: $TK_MODULE when it is set and not empty,
// else `fallback`.
std::string module_path_or_override(const char* fallback);

// The module a program loads when it names none. Programs built against the
// `tk_host` target of this build get this build's module; programs built
// against `tk::host` of an installed package get the installed module, found
// from the prefix the package was found in. Elsewhere the name alone is
// given to the loader, which then searches its library path.
#ifndef TK_DEFAULT_MODULE_PATH
#define TK_DEFAULT_MODULE_PATH "libtk_kernels.so"
#endif

// That module, or $TK_MODULE when set.
inline std::string default_module_path() { return module_path_or_override(TK_DEFAULT_MODULE_PATH); }

class Module {
 public:
  // Loads the module without starting it. Throws LoadError when the file
  // cannot be loaded or lacks either start-up export. Before the dynamic
  // loader sees the file, two checks give a LoadError that says what is
  // wrong instead of a crash: the processor must have what the module is
  // built for (x86-64-v3: AVX2, FMA, BMI1/2, F16C, LZCNT, MOVBE, with the
  // AVX register state enabled by the operating system), and the file must
  // be a whole little-endian ELF64 shared object for this machine (its ELF
  // header, program headers and segments inside the file). A path without a
  // '/' is searched by the loader and only the processor is checked.
  static Module open(const std::string& path);

  // Loads and starts the module with the reference host functions:
  // burst.initialize(resolve_host_function), then
  // burst.setup_extra(frame_chain_head). Throws LoadError if the module asked
  // for a host function this host does not have.
  static Module load(const std::string& path = default_module_path());

  Module(Module&&) noexcept;
  Module& operator=(Module&&) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module();

  // The two start-up calls, for hosts that bring their own functions.
  void initialize(ResolverFn resolver) const;
  void setup_extra(FrameChainFn accessor) const;

  // An exported function by name, or null when the module lacks it.
  void* symbol(const std::string& name) const;

  // A kernel entry point by hash; throws LoadError naming the hash if absent.
  EntryFn entry(std::string_view hash) const;
  // A kernel entry point by kernel name (the first catalogue row of that
  // name); throws LoadError if the name is not in the catalogue or not
  // exported.
  EntryFn kernel(std::string_view name) const;

  const std::string& path() const { return path_; }

 private:
  Module(void* handle, std::string path);
  void* handle_ = nullptr;
  std::string path_;
};

// ---- running kernels --------------------------------------------------------

struct Range {
  int32_t begin;
  int32_t end;
};

// One reported range: what the module passed to the patch function.
struct PatchCall {
  const void* job_record;
  int32_t begin;
  int32_t length;
};

// Collects the module's patch calls of a job (thread-safe). An optional hook
// runs inside each call, before the module computes that range, e.g. to check
// that nothing of the range has been written yet.
class PatchLog {
 public:
  using Hook = void (*)(void* context, const PatchCall& call);
  PatchLog() = default;
  PatchLog(Hook hook, void* context) : hook_(hook), context_(context) {}

  void record(const PatchCall& call);
  std::vector<PatchCall> calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<PatchCall> calls_;
  Hook hook_ = nullptr;
  void* context_ = nullptr;
};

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
