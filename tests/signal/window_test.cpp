// The Hann, Hamming and Blackman windows against the plain formula, over
// lengths around the vector width, periodic and symmetric periods, a
// period of 0 and the extreme ones (the smallest angles), under every range
// split; then the definition's values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/catalogue_file.h"
#include "common/harness.h"
#include "common/module_fixture.h"
#include "signal/signal_reference.h"
#include "tk_host/signal.h"

using namespace tk;
using test::Window;

namespace {

constexpr uint32_t kUnwritten = 0x7FBADBADu;

struct Kernel {
  const char* name;
  Window window;
};
const Kernel kKernels[] = {
    {"hann_window_f32", Window::hann}, {"hamming_window_f32", Window::hamming}, {"blackman_window_f32", Window::blackman}};

std::vector<uint32_t> run(const Kernel& k, int32_t length, int32_t period, const test::RangeSplit* split = nullptr,
                          size_t misalign = 0) {
  test::GuardedWords out(static_cast<size_t>(length), misalign, kUnwritten);
  WindowRecord r{reinterpret_cast<float*>(out.data()), period, -1};
  const EntryFn fn = test::module().kernel(k.name);
  if (split) split->run(fn, &r, length);
  else host::run_on_caller(fn, &r, length);
  EXPECT_TRUE(out.guards_intact()) << k.name;
  return {out.words().begin(), out.words().end()};
}

// Every catalogue row on the window record has its case in kKernels.
TEST(Window, TableNamesEveryWindowKernel) {
  std::vector<std::string> names;
  for (const Kernel& k : kKernels) names.push_back(k.name);
  test::expect_table_covers_record("WindowRecord", names);
}

TEST(Window, MatchesReferenceUnderEverySplit) {
  for (const Kernel& k : kKernels)
    for (int32_t length : {0, 1, 2, 7, 8, 9, 16, 17, 101})
      for (int32_t period : length == 9 ? std::vector<int32_t>{9, 8, 0, 7, -5, INT32_MAX, INT32_MIN} : std::vector<int32_t>{length, length - 1}) {
        std::vector<uint32_t> want(length);
        for (int32_t n = 0; n < length; ++n) want[n] = std::bit_cast<uint32_t>(test::window_reference(k.window, n, period));
        size_t misalign = 0;
        for (const test::RangeSplit& split : test::range_splits(length))
          ASSERT_EQ(run(k, length, period, &split, misalign++ % 8), want)
              << k.name << ", length " << length << ", period " << period << ", " << split.name;
      }
}

// Long windows: every value from its own index (float(n) rounds above 2^24).
// Ranges this long store their aligned middle past the caches; the outputs
// start at every word offset from a 32-byte boundary, and the splits put
// range ends off the steps and off the boundaries, so that the ordinary head
// and tail around the middle are covered; the bits are the same throughout.
TEST(Window, LongWindow) {
  const int32_t length = 3 * (1 << 16) + 37;
  const std::vector<test::RangeSplit> splits = {
      {"caller, one range", [](EntryFn k, void* r, int32_t m) { host::run_on_caller(k, r, m); }},
      {"pool, batches of 70001", [](EntryFn k, void* r, int32_t m) { test::pool().parallel_for(k, r, m, 70001); }},
      {"scripted, two ranges",
       [](EntryFn k, void* r, int32_t m) {
         test::pool().parallel_for_scripted(k, r, std::vector<host::Range>{{65541, m}, {0, 65541}});
       }},
  };
  for (const Kernel& k : kKernels) {
    std::vector<uint32_t> want(length);
    for (int32_t n = 0; n < length; ++n) want[n] = std::bit_cast<uint32_t>(test::window_reference(k.window, n, length));
    for (size_t misalign : {0, 1, 3, 7})
      for (const test::RangeSplit& split : splits) {
        const std::vector<uint32_t> got = run(k, length, length, &split, misalign);
        for (int32_t n = 0; n < length; ++n)
          ASSERT_EQ(got[n], want[n]) << k.name << " " << n << ", misalign " << misalign << ", " << split.name;
      }
  }
}

std::vector<float> values(const Kernel& k, int32_t length, int32_t period) {
  std::vector<float> v;
  for (uint32_t w : run(k, length, period)) v.push_back(std::bit_cast<float>(w));
  return v;
}

TEST(Window, ValuesOfTheDefinition) {
  EXPECT_EQ(values(kKernels[0], 4, 4), (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f}));
  const std::vector<float> hamming = values(kKernels[1], 9, 8);
  EXPECT_EQ(hamming[0], 0.54347825f + -0.45652175f);
  EXPECT_FLOAT_EQ(hamming[0], 0.0869565f);
  EXPECT_EQ(hamming[4], 1.0f);
  const std::vector<float> blackman = values(kKernels[2], 5, 4);
  EXPECT_EQ(blackman, (std::vector<float>{-1.4901161e-8f, 0.34000003f, 0.99999994f, 0.33999997f, -1.4901161e-8f}));
  // A period of 0: 0/0 at n = 0, infinite angles after it.
  for (const Kernel& k : kKernels)
    for (float v : values(k, 11, 0)) EXPECT_TRUE(std::isnan(v)) << k.name;
}

TEST(WindowRecord, PeriodicOrSymmetric) {
  float out[1];
  EXPECT_EQ(host::make_window_record(out, 10, true).period, 10);
  EXPECT_EQ(host::make_window_record(out, 10, false).period, 9);
  EXPECT_EQ(host::make_window_record(out, 10, false).output, out);
  EXPECT_THROW(host::make_window_record(out, -1, true), std::invalid_argument);
}

}  // namespace
