// The per-thread frame chain: every entry point leaves the chain head as it
// found it, on return and on abort, on every thread at once; and a
// single-shot kernel uses nothing but its job record.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "common/harness.h"
#include "common/module_fixture.h"
#include "custom_host.h"
#include "tk/records.h"

using namespace tk;
using test::GuardedWords;

namespace {

// Values a host may keep in its chain head between kernels; the module must
// save and restore them without reading through them.
std::vector<void*> head_values() {
  // Static, so its address stays valid after the return. The last two values are not addresses of
  // any object here, so a kernel that followed them would most likely crash.
  static int cell = 0;
  return {nullptr, &cell, reinterpret_cast<void*>(uintptr_t{0x5}), reinterpret_cast<void*>(~uintptr_t{0xF})};
}

// A record of copy_inline_values_b32 with `values` inline.
std::vector<uint32_t> inline_record(void* output, const std::vector<uint32_t>& values) {
  // Three header words come first: the output pointer's low half, its high half, and the value
  // count. Values {7, 8} make a record of five words with a count of 2.
  std::vector<uint32_t> words(3 + values.size());
  const uintptr_t p = reinterpret_cast<uintptr_t>(output);
  words[0] = static_cast<uint32_t>(p);
  // The shift by 32 needs a 64-bit uintptr_t; on a narrower one it would be undefined.
  words[1] = static_cast<uint32_t>(p >> 32);
  words[2] = static_cast<uint32_t>(values.size());
  std::copy(values.begin(), values.end(), words.begin() + 3);
  return words;
}

}  // namespace

TEST(FrameChain, ReturnLeavesTheHeadAsItWas) {
  const host::Module& m = test::module();
  for (void* h : head_values()) {
    SCOPED_TRACE(::testing::Message() << "head " << h);
    void** head = host::frame_chain_head();
    // The head belongs to the host, so the test value must not outlive the loop body. The checks
    // in between are EXPECTs, which carry on after a failure and so still reach the restore; an
    // ASSERT would skip it.
    void* const saved = *head;
    uint32_t a[4] = {1, 2, 3, 4}, b[4] = {};
    ZeroFillRecord zero{a, 2};
    std::vector<uint32_t> inline_values = inline_record(b, {7, 8});
    // Copies two words from a[2] to b[2], clear of the two words zero_fill clears in a and of the
    // two the inline copy writes in b. The end result 7, 8, 3, 4 therefore shows that both copies
    // ran.
    CopyRangeRecord copy{a, b, 2, 2, 2};
    // A null destination with a count of 0 must return normally; with a count above 0 it aborts,
    // as the next test shows.
    ZeroFillRecord nothing{nullptr, 0};

    *head = h;
    m.kernel("zero_fill_b32")(&zero, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(*head, h);
    m.kernel("copy_inline_values_b32")(inline_values.data(), nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(*head, h);
    m.kernel("copy_range_b32")(&copy, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(*head, h);
    m.kernel("zero_fill_b32")(&nothing, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(*head, h);
    *head = saved;
    EXPECT_EQ(std::vector<uint32_t>(b, b + 4), (std::vector<uint32_t>{7, 8, 3, 4}));
  }
}

TEST(FrameChain, AbortReachesTheHostWithTheHeadRestored) {
  // This host's abort function notes the chain head at the moment it is reached, which the
  // reference host does not report.
  const test::CustomHostModule& m = test::shared_custom_host();
  uint32_t buffer[4] = {};
  ZeroFillRecord zero_null{nullptr, 3};
  // Each record has a non-zero count and exactly one null pointer, so the expected message names
  // that pointer.
  CopyRangeRecord copy_no_destination{buffer, nullptr, 3, 0, 0};
  CopyRangeRecord copy_no_source{nullptr, buffer, 3, 0, 0};
  const struct {
    const char* kernel;
    void* record;
    const char* message;
  } cases[] = {
      {"zero_fill_b32", &zero_null, "destination"},
      {"copy_range_b32", &copy_no_destination, "destination"},
      {"copy_range_b32", &copy_no_source, "source"},
  };
  for (const auto& c : cases) {
    for (void* h : head_values()) {
      SCOPED_TRACE(::testing::Message() << c.kernel << " / " << c.message << ", head " << h);
      const test::AbortRun run = test::run_aborting(m.kernel(c.kernel), c.record, h);
      EXPECT_EQ(run.seen.calls, 1);
      // Checked separately from head_after: a head put right only while the exception unwinds
      // would pass that later check but fail this one.
      EXPECT_EQ(run.seen.chain_head, h) << "the host's abort must be reached with the kernel's frame unlinked";
      EXPECT_EQ(run.seen.type_name, kArgumentNullException);
      EXPECT_EQ(run.seen.message, c.message);
      EXPECT_TRUE(run.threw);
      EXPECT_EQ(run.head_after, h);
    }
  }
}

// Many threads failing at the same time: each restores its own head and
// gets its own message; successful calls in between are unaffected.
TEST(FrameChain, ConcurrentAbortsEachRestoreTheirOwnThread) {
  constexpr int kThreads = 8, kIterations = 250;
  const host::Module& m = test::module();
  const EntryFn zero_fill = m.kernel("zero_fill_b32");
  const EntryFn copy_range = m.kernel("copy_range_b32");
  // The threads only count mismatches in these atomics; the assertions run on the main thread
  // after the joins.
  std::atomic<int> wrong_head{0}, wrong_error{0}, wrong_output{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      void** head = host::frame_chain_head();
      // A local of each thread, so its address differs from every other running thread's and a
      // mixed-up head would show. The head is cleared before this variable goes away.
      int own = 0;
      *head = &own;
      const uint32_t source[3] = {uint32_t(t), 0xABCDu, 0xFFFFFFFFu};
      for (int i = 0; i < kIterations; ++i) {
        uint32_t dest[3] = {};
        // The count runs from 1 to 7 and never reaches 0, which would make the null destination
        // legal and the call succeed.
        ZeroFillRecord zero_null{nullptr, 1 + i % 7};
        CopyRangeRecord no_destination{source, nullptr, 3, 0, 0};
        CopyRangeRecord no_source{nullptr, dest, 3, 0, 0};
        CopyRangeRecord fine{source, dest, 3, 0, 0};
        struct {
          EntryFn kernel;
          void* record;
          const char* message;
        } const calls[] = {{zero_fill, &zero_null, "destination"},
                           {copy_range, &no_destination, "destination"},
                           {copy_range, &no_source, "source"},
                           {copy_range, &fine, nullptr}};
        // Adding t staggers the threads: at i = 0, threads 0 to 3 make four different calls, so
        // failures and successes can overlap.
        const auto& call = calls[(t + i) % 4];
        try {
          call.kernel(call.record, nullptr, nullptr, nullptr, t);
          // Reaching this line means the call returned, which is wrong for the three records that
          // should abort.
          if (call.message != nullptr) ++wrong_error;
          if (dest[0] != source[0] || dest[1] != source[1] || dest[2] != source[2]) ++wrong_output;
        } catch (const host::KernelError& e) {
          // Also counts an error from the valid copy, whose message is null. That test comes
          // first, so the null is never compared with a string.
          if (call.message == nullptr || e.type_name() != kArgumentNullException || e.message() != call.message)
            ++wrong_error;
        }
        // Placed after the try block to cover both return and abort. The head is then set again,
        // so one bad call is not counted in later iterations too.
        if (*head != &own) ++wrong_head;
        *head = &own;
      }
      *head = nullptr;
    });
  // The threads use this function's locals by reference, so they must finish before it returns and
  // before the counters are read.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong_head.load(), 0);
  EXPECT_EQ(wrong_error.load(), 0);
  EXPECT_EQ(wrong_output.load(), 0);
}

// extra, patch_data, ranges and worker_index mean nothing to a single-shot
// kernel: any values give the same result, and the host's range and patch
// functions are never called.
TEST(FrameChain, SingleShotKernelsIgnoreEverythingButTheRecord) {
  const test::CustomHostModule& m = test::shared_custom_host();
  // Holds one real range to hand out, so a kernel that wrongly asked for work would get some and
  // the call would be counted.
  test::WorkerScript live_script({{{0, 1}, 1}});
  test::PatchSink live_sink;
  static char scratch[64];
  const struct {
    void* extra;
    void* patch_data;
    void* ranges;
    int32_t worker;
  } args[] = {
      {nullptr, nullptr, nullptr, 0},
      {reinterpret_cast<void*>(uintptr_t{1}), reinterpret_cast<void*>(uintptr_t{0xDEADBEEF}),
       reinterpret_cast<void*>(~uintptr_t{0xF}), INT32_MIN},
      {scratch, scratch + 8, scratch + 16, INT32_MAX},
      {scratch, &live_sink, &live_script, -1},
  };
  // The counter covers the whole process, so only its change during this test matters.
  const int foreign_before = test::foreign_host_calls();
  for (const auto& a : args) {
    SCOPED_TRACE(::testing::Message() << "extra " << a.extra << ", patch " << a.patch_data << ", ranges " << a.ranges
                                      << ", worker " << a.worker);
    GuardedWords zeroed(5);
    ZeroFillRecord zero{zeroed.data(), 5};
    m.kernel("zero_fill_b32")(&zero, a.extra, a.patch_data, a.ranges, a.worker);
    EXPECT_TRUE(zeroed.all_equal(0));

    GuardedWords inlined(3);
    std::vector<uint32_t> record = inline_record(inlined.data(), {0x11, 0x22, 0x33});
    m.kernel("copy_inline_values_b32")(record.data(), a.extra, a.patch_data, a.ranges, a.worker);
    EXPECT_TRUE(inlined.holds(std::vector<uint32_t>{0x11, 0x22, 0x33}));

    const uint32_t source[6] = {1, 2, 3, 4, 5, 6};
    GuardedWords copied(4);
    // Four words from source offset 2 to destination offset 0, which gives 3, 4, 5, 6.
    CopyRangeRecord copy{source, copied.data(), 4, 2, 0};
    m.kernel("copy_range_b32")(&copy, a.extra, a.patch_data, a.ranges, a.worker);
    EXPECT_TRUE(copied.holds(std::vector<uint32_t>{3, 4, 5, 6}));

    int h = 0;
    ZeroFillRecord zero_null{nullptr, 2};
    // The abort path gets the same odd arguments, so it too is shown to depend on the record
    // alone.
    const test::AbortRun run =
        test::run_aborting(m.kernel("zero_fill_b32"), &zero_null, &h, a.extra, a.patch_data, a.ranges, a.worker);
    EXPECT_TRUE(run.threw);
    EXPECT_EQ(run.message, "destination");
    EXPECT_EQ(run.head_after, &h);
  }
  // Calls with made-up pointers show up in the foreign count, and calls with the live script or
  // sink show up in those objects, so all three checks are needed.
  EXPECT_EQ(test::foreign_host_calls(), foreign_before);
  EXPECT_EQ(live_script.calls, 0);
  EXPECT_TRUE(live_sink.calls().empty());
}
