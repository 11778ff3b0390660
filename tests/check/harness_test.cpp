// The checking harness itself (check/): a script that skipped or repeated
// an index, or guards that missed a stray write, would let every tester built
// on it pass without checking what it claims.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/harness.h"
#include "tk/records.h"

namespace tk::test {
namespace {

// How often each index of [0, n) is inside a range of the script.
std::vector<int> hits(const std::vector<host::Range>& script, int32_t n) {
  std::vector<int> count(static_cast<size_t>(n), 0);
  for (const host::Range& r : script)
    for (int32_t i = r.begin; i < r.end; ++i) {
      EXPECT_TRUE(i >= 0 && i < n) << "range [" << r.begin << ", " << r.end << ") leaves [0, " << n << ")";
      if (i >= 0 && i < n) ++count[static_cast<size_t>(i)];
    }
  return count;
}

bool has_empty_and_reversed(const std::vector<host::Range>& script) {
  bool empty = false, reversed = false;
  for (const host::Range& r : script) {
    empty = empty || r.begin == r.end;
    reversed = reversed || r.end < r.begin;
  }
  return empty && reversed;
}

TEST(CheckHarness, ScriptsCoverEveryIndexOnceWithEmptyAndReversedRanges) {
  std::mt19937 rng(5);
  for (int32_t n : {0, 1, 2, 7, 64, 1001}) {
    SCOPED_TRACE(n);
    const std::vector<host::Range> scrambled = check::scrambled_ranges(n, 9);
    const std::vector<host::Range> shuffled = check::shuffled_ranges(n, rng);
    EXPECT_EQ(hits(scrambled, n), std::vector<int>(static_cast<size_t>(n), 1));
    EXPECT_EQ(hits(shuffled, n), std::vector<int>(static_cast<size_t>(n), 1));
    if (n >= 64) {
      EXPECT_TRUE(has_empty_and_reversed(scrambled));
      EXPECT_TRUE(has_empty_and_reversed(shuffled));
    }
    // The halves deal the script out: together they are the script.
    const check::ScriptHalves halves = check::alternate_halves(shuffled);
    EXPECT_EQ(halves.first.size() + halves.second.size(), shuffled.size());
    const std::vector<bool> first = check::covered_by(halves.first, n), second = check::covered_by(halves.second, n);
    for (int32_t i = 0; i < n; ++i) EXPECT_NE(first[static_cast<size_t>(i)], second[static_cast<size_t>(i)]) << i;
  }
}

// Every split reaches each index of the job (a fill shows which it was
// given), and the check of a pool's reported ranges passes on a real log and
// fails it for another record.
TEST(CheckHarness, EverySplitReachesEveryIndex) {
  for (int32_t n : {0, 1, 13, 200}) {
    for (const RangeSplit& split : range_splits(n)) {
      SCOPED_TRACE(split.name + ", n " + std::to_string(n));
      GuardedWords out(static_cast<size_t>(n));
      FillValueRecord record{out.data(), 0x3F800000};
      split.run(module().kernel("fill_value_b32"), &record, n);
      EXPECT_TRUE(out.all_equal(0x3F800000u));
    }
    host::PatchLog log;
    GuardedWords out(static_cast<size_t>(n));
    FillValueRecord record{out.data(), 1};
    pool().parallel_for(module().kernel("fill_value_b32"), &record, n, 3, &log);
    EXPECT_TRUE(check::ranges_reported_once(log, &record, n));
    if (n > 0) {
      EXPECT_FALSE(check::ranges_reported_once(log, &out, n)) << "a range reported with another record passed";
    }
  }
}

// A word written just outside the destination, at any distance from a
// vector boundary, fails the guards and names where.
TEST(CheckHarness, GuardsCatchAStrayWordOnEitherSide) {
  for (size_t misalign = 0; misalign < 16; ++misalign) {
    for (ptrdiff_t at : {ptrdiff_t{-1}, ptrdiff_t{-24}, ptrdiff_t{9}, ptrdiff_t{9 + 23}}) {
      GuardedWords out(9, misalign);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(out.data() - misalign) % 64, 0u);
      EXPECT_TRUE(out.untouched());
      out.data()[at] ^= 1;
      const check::Verdict v = out.guards_intact();
      EXPECT_FALSE(v) << "misalign " << misalign << ", word " << at;
      EXPECT_NE(v.message().find("element " + std::to_string(at)), std::string::npos) << v.message();
    }
  }
  GuardedWords out(3);
  out.data()[1] = 0;
  EXPECT_FALSE(out.all_written());
  EXPECT_FALSE(out.untouched());
  const ::testing::AssertionResult as_result = out.all_written();
  EXPECT_FALSE(as_result);
  EXPECT_STRNE(as_result.message(), "");
}

}  // namespace
}  // namespace tk::test
