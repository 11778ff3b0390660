// The range driver of the parallel-for kernels, watched from a host whose
// range and patch functions are scripted (custom_host.h), with fill_value_b32
// as the kernel whose output shows what was computed when.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "common/harness.h"
#include "common/module_fixture.h"
#include "custom_host.h"
#include "tk/catalogue.h"
#include "tk/records.h"
#include "tk_host/patch_log.h"

using namespace tk;
using test::GuardedWords;

namespace {

constexpr uint32_t kValue = 0x3F800000u;

std::vector<test::StealStep> steps_of(const std::vector<host::Range>& ranges, uint32_t result = 1) {
  std::vector<test::StealStep> steps;
  for (const host::Range& r : ranges) steps.push_back({r, result});
  return steps;
}

// Calls an entry point as a worker of the custom host would, with the chain
// head holding `head_value` during the call; returns the head afterwards.
void* call_as_worker(EntryFn kernel, void* record, test::PatchSink& sink, test::WorkerScript& script,
                     int32_t worker, void* head_value) {
  void** head = host::frame_chain_head();
  void* const saved = *head;
  *head = head_value;
  // `extra` is passed through to the body, which never reads it.
  kernel(record, reinterpret_cast<void*>(uintptr_t{0xE7E7A}), &sink, &script, worker);
  void* const after = *head;
  *head = saved;
  return after;
}

// One page nothing may read or write.
class InaccessiblePage {
 public:
  InaccessiblePage() {
    page_ = mmap(nullptr, size(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page_ == MAP_FAILED) page_ = nullptr;
  }
  ~InaccessiblePage() {
    if (page_ != nullptr) munmap(page_, size());
  }
  void* get() const { return page_; }

 private:
  static size_t size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
  void* page_;
};

EntryFn fill_value() { return test::shared_custom_host().kernel("fill_value_b32"); }

}  // namespace

TEST(RangeDriver, ReportsEachRangeOnceBeforeComputingIt) {
  constexpr int32_t n = 100;
  GuardedWords out(n, 3);
  FillValueRecord record{out.data(), static_cast<int32_t>(kValue)};
  // Out of order, not adjacent, with an empty and a reversed range in between.
  const std::vector<host::Range> ranges = {{0, 5},  {40, 40}, {17, 40}, {5, 17},
                                           {60, 59}, {40, 41}, {41, 100}};
  int head_value = 0;
  std::vector<host::Range> earlier;
  test::PatchSink sink([&](const test::PatchCallSeen& call) {
    for (int32_t i = call.begin; i < call.begin + call.length; ++i)
      ASSERT_EQ(out.data()[i], GuardedWords::kUntouched) << "element " << i << " written before its range was reported";
    for (const host::Range& r : earlier)
      for (int32_t i = r.begin; i < r.end; ++i)
        ASSERT_EQ(out.data()[i], kValue) << "range [" << r.begin << ", " << r.end << ") not computed before the next steal";
    // The kernel's frame is linked while it runs: the head points at it and
    // the frame's first word holds the head's previous value.
    void* const head = *host::frame_chain_head();
    ASSERT_NE(head, &head_value);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(*static_cast<void**>(head), &head_value);
    earlier.push_back({call.begin, call.begin + call.length});
  });
  test::WorkerScript script(steps_of(ranges));

  EXPECT_EQ(call_as_worker(fill_value(), &record, sink, script, 6, &head_value), &head_value);

  const std::vector<test::PatchCallSeen> calls = sink.calls();
  ASSERT_EQ(calls.size(), ranges.size());
  for (size_t k = 0; k < ranges.size(); ++k) {
    EXPECT_EQ(calls[k].job_record, &record) << k;
    EXPECT_EQ(calls[k].begin, ranges[k].begin) << k;
    EXPECT_EQ(calls[k].length, ranges[k].end - ranges[k].begin) << k;
  }
  EXPECT_EQ(script.calls, static_cast<int>(ranges.size()) + 1);
  EXPECT_EQ(script.worker_indexes, std::vector<int32_t>(ranges.size() + 1, 6));
  EXPECT_EQ(script.begin_at_first_call, 0);
  EXPECT_EQ(script.end_at_first_call, 0);
  EXPECT_TRUE(out.all_equal(kValue));
  EXPECT_EQ(test::foreign_host_calls(), 0);
}

TEST(RangeDriver, EmptyAndReversedRangesAreReportedAndComputeNothing) {
  GuardedWords out(100);
  FillValueRecord record{out.data(), static_cast<int32_t>(kValue)};
  const std::vector<host::Range> ranges = {{3, 3}, {0, 0}, {9, 4}, {100, 100}, {100, 0}};
  test::PatchSink sink;
  test::WorkerScript script(steps_of(ranges));
  int head_value = 0;
  EXPECT_EQ(call_as_worker(fill_value(), &record, sink, script, 0, &head_value), &head_value);

  const std::vector<test::PatchCallSeen> calls = sink.calls();
  ASSERT_EQ(calls.size(), ranges.size());
  for (size_t k = 0; k < ranges.size(); ++k) {
    EXPECT_EQ(calls[k].begin, ranges[k].begin);
    EXPECT_EQ(calls[k].length, ranges[k].end - ranges[k].begin);
  }
  EXPECT_EQ(script.calls, static_cast<int>(ranges.size()) + 1) << "the driver must go on after an empty range";
  EXPECT_TRUE(out.untouched());
}

// A worker the host has nothing for returns at once: no patch call, and the
// job record is not even read (it lies on a page no one may access).
TEST(RangeDriver, NoWorkAtTheFirstStealTouchesNothing) {
  InaccessiblePage page;
  ASSERT_NE(page.get(), nullptr);
  for (const KernelInfo& info : kCatalogue) {
    if (info.form != KernelForm::parallel_for) continue;
    SCOPED_TRACE(info.name);
    test::PatchSink sink;
    test::WorkerScript script;
    int head_value = 0;
    EXPECT_EQ(call_as_worker(test::shared_custom_host().module().entry(info.hash), page.get(), sink, script, 3,
                             &head_value),
              &head_value);
    EXPECT_EQ(script.calls, 1);
    EXPECT_TRUE(sink.calls().empty());
  }
}

// Only the low byte of the range function's result is a truth value.
TEST(RangeDriver, OnlyTheLowByteOfTheStealResultCounts) {
  const struct {
    uint32_t result;
    bool continues;
  } cases[] = {
      {0x00000000u, false}, {0x00000100u, false}, {0xFFFFFF00u, false}, {0x80000000u, false},
      {0x00000001u, true},  {0x000000FFu, true},  {0x00000080u, true},  {0x80000001u, true},
      {0xFFFFFFFFu, true},  {0x00000102u, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "steal result 0x" << std::hex << c.result);
    GuardedWords out(8);
    FillValueRecord record{out.data(), static_cast<int32_t>(kValue)};
    test::PatchSink sink;
    test::WorkerScript script({{{0, 4}, c.result}});
    int head_value = 0;
    call_as_worker(fill_value(), &record, sink, script, 0, &head_value);
    if (c.continues) {
      EXPECT_EQ(sink.calls().size(), 1u);
      EXPECT_EQ(script.calls, 2);
      EXPECT_TRUE(out.holds(std::vector<uint32_t>{kValue, kValue, kValue, kValue, GuardedWords::kUntouched,
                                                  GuardedWords::kUntouched, GuardedWords::kUntouched,
                                                  GuardedWords::kUntouched}));
    } else {
      EXPECT_TRUE(sink.calls().empty());
      EXPECT_EQ(script.calls, 1);
      EXPECT_TRUE(out.untouched());
    }
  }
}

// Workers of one job run the same entry point at once; each gets its own
// `ranges` and worker index back and keeps its ranges to itself.
TEST(RangeDriver, ConcurrentWorkersKeepTheirOwnRanges) {
  constexpr int kWorkers = 4;
  constexpr int32_t kChunk = 10, kChunks = 400;
  GuardedWords out(kChunk * kChunks, 1);
  FillValueRecord record{out.data(), static_cast<int32_t>(kValue)};
  std::vector<std::vector<host::Range>> per_worker(kWorkers);
  for (int32_t k = kChunks - 1; k >= 0; --k) per_worker[k % kWorkers].push_back({k * kChunk, (k + 1) * kChunk});

  test::PatchSink sink;
  std::vector<std::unique_ptr<test::WorkerScript>> scripts;
  for (int w = 0; w < kWorkers; ++w) scripts.push_back(std::make_unique<test::WorkerScript>(steps_of(per_worker[w])));
  std::vector<void*> heads_after(kWorkers);
  std::vector<int> head_values(kWorkers);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w)
    threads.emplace_back([&, w] {
      heads_after[w] = call_as_worker(fill_value(), &record, sink, *scripts[w], 20 + w, &head_values[w]);
    });
  for (std::thread& t : threads) t.join();

  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(heads_after[w], &head_values[w]);
    EXPECT_EQ(scripts[w]->calls, static_cast<int>(per_worker[w].size()) + 1);
    EXPECT_EQ(scripts[w]->worker_indexes, std::vector<int32_t>(per_worker[w].size() + 1, 20 + w));
  }
  std::vector<test::PatchCallSeen> calls = sink.calls();
  ASSERT_EQ(calls.size(), static_cast<size_t>(kChunks));
  std::sort(calls.begin(), calls.end(), [](auto& a, auto& b) { return a.begin < b.begin; });
  for (int32_t k = 0; k < kChunks; ++k) {
    EXPECT_EQ(calls[k].begin, k * kChunk);
    EXPECT_EQ(calls[k].length, kChunk);
    EXPECT_EQ(calls[k].job_record, &record);
  }
  EXPECT_TRUE(out.all_equal(kValue));
}

// The same through the reference pool: every index is reported exactly once,
// with the job record, before it is written.
TEST(RangeDriver, ReferencePoolReportsEveryIndexOnceBeforeWritingIt) {
  constexpr int32_t n = 10007;
  GuardedWords out(n, 5);
  FillValueRecord record{out.data(), static_cast<int32_t>(kValue)};
  struct Context {
    const GuardedWords* out;
    std::atomic<int> written_early{0};
  } context{&out};
  host::PatchLog log(
      [](void* ctx, const host::PatchCall& call) {
        auto& c = *static_cast<Context*>(ctx);
        for (int32_t i = call.begin; i < call.begin + call.length; ++i)
          if (c.out->data()[i] != GuardedWords::kUntouched) ++c.written_early;
      },
      &context);
  test::pool().parallel_for(test::module().kernel("fill_value_b32"), &record, n, 7, &log);

  EXPECT_EQ(context.written_early.load(), 0);
  std::vector<host::PatchCall> calls = log.calls();
  std::sort(calls.begin(), calls.end(), [](auto& a, auto& b) { return a.begin < b.begin; });
  int32_t covered = 0;
  for (const host::PatchCall& call : calls) {
    EXPECT_EQ(call.job_record, &record);
    EXPECT_EQ(call.begin, covered);
    covered = call.begin + call.length;
  }
  EXPECT_EQ(covered, n);
  EXPECT_TRUE(out.all_equal(kValue));
}

// A batch given to the reference pool cuts the index space on its grid from
// 0, however it compares with the workers' shares: each range is one batch.
TEST(RangeDriver, ReferencePoolRangesAreBatchesOfTheGrid) {
  struct Case {
    int32_t n, batch;
  };
  const Case cases[] = {{10007, 7}, {4096, 16}, {4096, 512}, {4100, 512}, {4096, 4096}, {100, 5000}, {1, 1}};
  for (const Case& c : cases) {
    GuardedWords out(c.n, 5);
    FillValueRecord record{out.data(), static_cast<int32_t>(kValue)};
    host::PatchLog log;
    test::pool().parallel_for(test::module().kernel("fill_value_b32"), &record, c.n, c.batch, &log);
    std::vector<host::PatchCall> calls = log.calls();
    std::sort(calls.begin(), calls.end(), [](auto& a, auto& b) { return a.begin < b.begin; });
    int32_t covered = 0;
    for (const host::PatchCall& call : calls) {
      EXPECT_EQ(call.begin, covered) << c.n << " by " << c.batch;
      EXPECT_EQ(call.length, std::min(c.batch, c.n - call.begin)) << c.n << " by " << c.batch << " at " << call.begin;
      covered = call.begin + call.length;
    }
    EXPECT_EQ(covered, c.n);
    EXPECT_TRUE(out.all_equal(kValue));
  }
}
