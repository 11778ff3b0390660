// The reference host: how it reports a module it cannot use, and how its
// pool carries a kernel's abort to the caller and stops the job.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/harness.h"
#include "common/load_error.h"
#include "common/module_copy.h"
#include "common/module_fixture.h"
#include "tk/records.h"

using namespace tk;

using test::load_error_of;
using test::mentions;

TEST(HostErrors, LoadErrorsNameWhatIsMissing) {
  const std::string missing = "/nonexistent/dir/libnot_a_module.so";
  EXPECT_TRUE(mentions(load_error_of([&] { host::Module::open(missing); }), missing));
  EXPECT_TRUE(mentions(load_error_of([&] { host::Module::load(missing); }), missing));

  // A loadable object without the start-up exports.
  EXPECT_TRUE(mentions(load_error_of([] { host::Module::open("libm.so.6"); }), kInitializeExport));

  const std::string no_hash = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(mentions(load_error_of([&] { test::module().entry(no_hash); }), no_hash));
  EXPECT_TRUE(mentions(load_error_of([] { test::module().kernel("no_such_kernel_f32"); }), "no_such_kernel_f32"));
}

TEST(HostErrors, ResolverReportsNamesItCannotResolve) {
  host::take_unresolved_names();
  EXPECT_EQ(host::resolve_host_function("nonexistent"), nullptr);
  EXPECT_EQ(host::resolve_host_function("burst_abort_"), nullptr);
  EXPECT_NE(host::resolve_host_function(kHostAbortName), nullptr);
  EXPECT_EQ(host::take_unresolved_names(), (std::vector<std::string>{"nonexistent", "burst_abort_"}));
  EXPECT_TRUE(host::take_unresolved_names().empty()) << "taking the names clears the list";

  // A name left over from before does not fail the next load: load only
  // judges what the module itself asks for, which it can all resolve. (A copy,
  // so that the module the other tests use is not started a second time.)
  host::resolve_host_function("nonexistent");
  const test::TemporaryModuleFile file;
  EXPECT_NO_THROW(host::Module::load(file.path()));
  EXPECT_TRUE(host::take_unresolved_names().empty());
}

TEST(HostErrors, RunSingleRaisesTheKernelsError) {
  ZeroFillRecord zero{nullptr, 3};
  try {
    host::run_single(test::module().kernel("zero_fill_b32"), &zero);
    FAIL() << "no KernelError";
  } catch (const host::KernelError& e) {
    EXPECT_EQ(e.type_name(), kArgumentNullException);
    EXPECT_EQ(e.message(), "destination");
    EXPECT_TRUE(mentions(e.what(), "destination"));
  }
  EXPECT_EQ(*host::frame_chain_head(), nullptr);
}

// The pool's handling of an abort is driven by an entry point of the test's
// own, which takes ranges through the host's range function as a kernel does
// and fails through the host's abort function where the test decides.
namespace {

struct FailingJob {
  std::atomic<bool> abort_raised{false};
  std::atomic<int64_t> indexes_handed_out{0};
};
FailingJob* g_failing_job = nullptr;

void failing_entry(void*, void*, void*, void* ranges, int32_t worker) {
  static const auto steal = reinterpret_cast<StealRangeFn>(host::resolve_host_function(kHostStealRangeName));
  FailingJob& job = *g_failing_job;
  int32_t begin = 0, end = 0;
  while (steal(ranges, worker, &begin, &end) != 0) {
    job.indexes_handed_out += end - begin;
    // The first worker to get a range fails on it. The others keep asking
    // until the host stops handing out work, which it must do once the
    // failure has reached it: far sooner than they could take the whole
    // index space one index at a time.
    if (!job.abort_raised.exchange(true)) host::host_abort(kArgumentException, "test failure");
    std::this_thread::yield();
  }
}

}  // namespace

TEST(HostPool, AbortStopsTheJobAndReachesTheCaller) {
  host::ThreadPool pool(4);
  constexpr int32_t n = 1 << 22;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    FailingJob job;
    g_failing_job = &job;
    try {
      pool.parallel_for(&failing_entry, nullptr, n, 1);
      ADD_FAILURE() << "no KernelError";
    } catch (const host::KernelError& e) {
      EXPECT_EQ(e.type_name(), kArgumentException);
      EXPECT_EQ(e.message(), "test failure");
    }
    EXPECT_LT(job.indexes_handed_out.load(), n) << "ranges were still handed out after the abort";
    g_failing_job = nullptr;

    // The pool is usable for the next job.
    test::GuardedWords out(5000, 2);
    FillValueRecord fill{out.data(), static_cast<int32_t>(0x12345678)};
    pool.parallel_for(test::module().kernel("fill_value_b32"), &fill, 5000, 3);
    EXPECT_TRUE(out.all_equal(0x12345678u));
    EXPECT_EQ(*host::frame_chain_head(), nullptr);
  }
}

namespace {
std::atomic<int> g_every_worker_calls{0};
void every_worker_fails(void*, void*, void*, void*, int32_t worker) {
  ++g_every_worker_calls;
  host::host_abort(kArgumentNullException, worker == 0 ? "caller" : "worker");
}
}  // namespace

// When several workers fail, the caller gets one of their errors; the pool
// and the scripted distribution are just as usable afterwards.
TEST(HostPool, SimultaneousAbortsGiveOneError) {
  host::ThreadPool pool(4);
  g_every_worker_calls = 0;
  try {
    pool.parallel_for(&every_worker_fails, nullptr, 100);
    ADD_FAILURE() << "no KernelError";
  } catch (const host::KernelError& e) {
    EXPECT_EQ(e.type_name(), kArgumentNullException);
    EXPECT_TRUE(e.message() == "caller" || e.message() == "worker") << e.message();
  }
  EXPECT_EQ(g_every_worker_calls.load(), pool.workers());

  test::GuardedWords out(64);
  FillValueRecord fill{out.data(), 9};
  const host::Range script[] = {{32, 64}, {0, 0}, {0, 32}};
  pool.parallel_for_scripted(test::module().kernel("fill_value_b32"), &fill, script);
  EXPECT_TRUE(out.all_equal(9));
}

// Jobs back to back and after pauses, with idle threads that sleep at once,
// spin briefly or spin long: every job runs whole and the caller returns only
// once it is done, whichever way the workers and the caller waited.
TEST(HostPool, JobsCompleteWhateverTheIdleSpin) {
  using namespace std::chrono_literals;
  const EntryFn fill_value = test::module().kernel("fill_value_b32");
  for (const std::chrono::nanoseconds spin : {std::chrono::nanoseconds(0), host::ThreadPool::kDefaultIdleSpin,
                                              std::chrono::nanoseconds(1ms)}) {
    SCOPED_TRACE(spin.count());
    host::ThreadPool pool(4, spin);
    test::GuardedWords out(4096);
    for (int32_t job = 0; job < 200; ++job) {
      FillValueRecord fill{out.data(), job};
      pool.parallel_for(fill_value, &fill, 4096, 64);
      ASSERT_TRUE(out.all_equal(static_cast<uint32_t>(job))) << "job " << job;
      if (job % 50 == 49) std::this_thread::sleep_for(2ms);  // let every idle thread fall asleep
    }
  }
}

// How the pool spreads a job: an entry point of the test's own notes which
// workers were called, on which threads, and which indexes each range held.
namespace {

struct SpreadJob {
  explicit SpreadJob(int32_t n) : taken(static_cast<size_t>(n)) {}
  std::vector<std::atomic<int>> taken;       // times each index was handed out
  std::atomic<uint32_t> called{0};           // bit w: worker w was called
  std::atomic<bool> off_caller_thread{false};  // a call ran on another thread
  std::thread::id caller = std::this_thread::get_id();
};

void spread_entry(void* record, void*, void*, void* ranges, int32_t worker) {
  static const auto steal = reinterpret_cast<StealRangeFn>(host::resolve_host_function(kHostStealRangeName));
  SpreadJob& job = *static_cast<SpreadJob*>(record);
  job.called.fetch_or(1u << worker);
  if (std::this_thread::get_id() != job.caller) job.off_caller_thread = true;
  int32_t begin = 0, end = 0;
  while (steal(ranges, worker, &begin, &end) != 0)
    for (int32_t i = begin; i < end; ++i) ++job.taken[static_cast<size_t>(i)];
}

}  // namespace

// A job takes part of the pool when it cannot use all of it: below two
// grains it runs on the calling thread alone, and it never wakes more
// workers than it has batches or grains. Whatever the number, the job
// completes with every index handed out exactly once, on pools whose idle
// threads sleep at once (each job must wake its workers) or spin.
TEST(HostPool, JobsWakeOnlyTheWorkersTheyCanUse) {
  struct Case {
    int32_t n, batch, grain;
    int workers;  // expected on a pool of 8
  };
  const Case cases[] = {
      {1000, 0, 1000, 1},  {1999, 0, 1000, 1}, {2000, 0, 1000, 2},   {100000, 0, 1000, 8},
      {4096, 1024, 1, 4},  {4097, 1024, 1, 5}, {4096, 1024, 2048, 2}, {5, 0, 1, 5},
      {0, 0, 1, 1},        {100, 0, host::ThreadPool::kDefaultGrain, 6},
      {31, 0, host::ThreadPool::kDefaultGrain, 1}, {1 << 20, 100000, 1, 8},
  };
  for (const std::chrono::nanoseconds spin : {std::chrono::nanoseconds(0), host::ThreadPool::kDefaultIdleSpin}) {
    host::ThreadPool pool(8, spin);
    for (int round = 0; round < 3; ++round)
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " batch " << c.batch << " grain " << c.grain << " spin "
                                        << spin.count());
        EXPECT_EQ(pool.workers_for(c.n, c.batch, c.grain), c.workers);
        SpreadJob job(c.n);
        pool.parallel_for(&spread_entry, &job, c.n, c.batch, nullptr, c.grain);
        EXPECT_EQ(job.called.load(), (1u << c.workers) - 1) << "workers called, as a mask";
        if (c.workers == 1) {
          EXPECT_FALSE(job.off_caller_thread.load());
        }
        int32_t wrong = 0;
        for (const std::atomic<int>& t : job.taken) wrong += t.load() != 1;
        EXPECT_EQ(wrong, 0) << "indexes not handed out exactly once";
      }
  }
}

// Every worker slot of a job is called exactly once, whether its own thread
// takes it or the caller does for a thread that is late, and a late thread
// leaves the job alone: no call reaches a job after parallel_for returned.
// The records stay alive to the end, so such a call is counted, not a use
// after free.
namespace {

constexpr int kSlotPoolWorkers = 8;

struct SlotJob {
  std::atomic<int> calls[kSlotPoolWorkers] = {};
  std::atomic<bool> returned{false};
  std::atomic<int> calls_after_return{0};
};

void slot_entry(void* record, void*, void*, void* ranges, int32_t worker) {
  static const auto steal = reinterpret_cast<StealRangeFn>(host::resolve_host_function(kHostStealRangeName));
  SlotJob& job = *static_cast<SlotJob*>(record);
  if (job.returned.load()) ++job.calls_after_return;
  ++job.calls[worker];
  int32_t begin = 0, end = 0;
  while (steal(ranges, worker, &begin, &end) != 0) {
  }
}

}  // namespace

TEST(HostPool, EverySlotIsCalledOnceAndNeverAfterTheJob) {
  using namespace std::chrono_literals;
  for (const std::chrono::nanoseconds spin : {std::chrono::nanoseconds(0), host::ThreadPool::kDefaultIdleSpin,
                                              std::chrono::nanoseconds(1ms)}) {
    SCOPED_TRACE(spin.count());
    std::vector<std::unique_ptr<SlotJob>> jobs;
    {
      host::ThreadPool pool(kSlotPoolWorkers, spin);
      for (int j = 0; j < 400; ++j) {
        // A job of one index per worker, or of a few workers only.
        const int32_t n = j % 3 == 2 ? 3 : kSlotPoolWorkers;
        jobs.push_back(std::make_unique<SlotJob>());
        SlotJob& job = *jobs.back();
        pool.parallel_for(&slot_entry, &job, n, 0, nullptr, 1);
        job.returned = true;
        for (int w = 0; w < kSlotPoolWorkers; ++w)
          ASSERT_EQ(job.calls[w].load(), w < n ? 1 : 0) << "job " << j << " worker " << w;
        if (j % 100 == 99) std::this_thread::sleep_for(2ms);  // let every idle thread fall asleep
      }
    }  // the pool's threads have ended: every call any of them made is counted
    for (size_t j = 0; j < jobs.size(); ++j) {
      EXPECT_EQ(jobs[j]->calls_after_return.load(), 0) << "job " << j;
      int calls = 0;
      for (const std::atomic<int>& c : jobs[j]->calls) calls += c.load();
      EXPECT_EQ(calls, j % 3 == 2 ? 3 : kSlotPoolWorkers) << "job " << j;
    }
  }
}
