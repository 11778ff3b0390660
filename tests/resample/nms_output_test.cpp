// nms_output_i32 against a plain walk over the rows, from tables of rows:
// terminators, full rows, the cap tested only before a row starts, row
// strides wider than the limit, and the count left alone when nothing is
// written. Outputs sit in guarded buffers, so a triplet too many shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/harness.h"
#include "common/module_fixture.h"
#include "tk_host/resample.h"

using namespace tk;

namespace {

// Each scenario runs twice: reference() builds the expected triplets with plain loops, and check()
// runs the nms_output_i32 kernel on the same Case and compares the two. The table test and the
// random test both go through check(), so a new scenario needs no more than a Case. Output words
// that should stay unwritten are expected to still hold kUntouched, so one comparison covers what
// was written and what was not. The last test covers the host helpers that build the record and
// size the output.
constexpr uint32_t kUntouched = 0xD1CEB00Cu;

// The rows of kCases fill this by position, so a new field among the integers would silently shift
// the values after it.
struct Case {
  const char* what;
  int32_t batches, classes, row_stride, max_total, per_class_limit;
  std::vector<int32_t> selected;  // batches * classes rows of row_stride
};

// The triplets the definition gives, in order.
std::vector<int32_t> reference(const Case& c) {
  std::vector<int32_t> out;
  if (c.batches <= 0 || c.classes <= 0) return out;
  for (int32_t b = 0; b < c.batches; ++b)
    for (int32_t k = 0; k < c.classes; ++k) {
      // out holds three integers per triplet. With max_total 1 and a first row 7, 8, 9, the count
      // goes from 0 to 3, and every later row is skipped.
      if (static_cast<int32_t>(out.size() / 3) >= c.max_total) continue;
      for (int32_t j = 0; j < c.per_class_limit; ++j) {
        // Rows are batch-major: with classes 3 and row_stride 2, batch 1 class 2 is row 5 and
        // starts at index 10.
        const int32_t box = c.selected[static_cast<size_t>(c.row_stride) * (b * c.classes + k) + j];
        if (box < 0) break;
        out.insert(out.end(), {b, k, box});
      }
    }
  return out;
}

const Case kCases[] = {
    {"no survivors", 2, 2, 3, 10, 3, {-1, 5, 5, -1, 5, 5, -1, 5, 5, -1, 5, 5}},
    {"full rows give per_class_limit triplets each", 1, 2, 3, 100, 3, {4, 0, 9, 1, 2, 3}},
    {"box index 0 is an entry", 1, 1, 4, 10, 4, {0, 0, 0, -7}},
    {"max_total 0 writes nothing", 2, 1, 3, 0, 3, {1, 2, 3, 4, 5, 6}},
    {"max_total 1 with a first row of three writes all three", 2, 2, 3, 1, 3, {7, 8, 9, 1, 2, 3, 4, 5, 6, 0, 1, 2}},
    {"the cap stops rows, not a row", 1, 4, 2, 3, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"entries after the terminator are not read", 1, 2, 4, 10, 4, {3, -1, 8, 9, 4, 5, -2, 6}},
    {"a row stride wider than the limit", 2, 2, 5, 10, 2, {1, 2, 99, 99, 99, 3, -1, 99, 99, 99, 4, 5, 99, 99, 99, 6, 7, 99, 99, 99}},
    {"a limit of 0 reads nothing", 1, 2, 2, 10, 0, {1, 2, 3, 4}},
    {"no batches", 0, 3, 2, 10, 2, {}},
    {"negative classes", 2, -1, 2, 10, 2, {}},
    {"order: batch, then class, then position", 2, 3, 2, 100, 2, {10, 11, 20, -1, 30, 31, 40, 41, -1, 0, 60, 61}},
};

void check(const Case& c, const std::string& what) {
  const std::vector<int32_t> want = reference(c);
  // At least one triplet of room, so a stray write in a case that expects nothing lands in words
  // that are compared.
  const size_t capacity = std::max<size_t>(want.size(), 3);
  test::GuardedWords out(capacity, 3, kUntouched);
  test::GuardedWords count(1, 0, kUntouched);
  // Filled field by field instead of through make_nms_output_record, so the kernel gets values
  // such as classes = -1 as they stand.
  NmsOutputRecord r{};
  r.selected = c.selected.data();
  r.output = reinterpret_cast<int32_t*>(out.data());
  r.out_count = reinterpret_cast<int32_t*>(count.data());
  r.batches = c.batches;
  r.classes = c.classes;
  r.row_stride = c.row_stride;
  r.max_total = c.max_total;
  r.per_class_limit = c.per_class_limit;
  r.reserved = -1;
  host::run_single(test::module().kernel("nms_output_i32"), &r);
  std::vector<uint32_t> expected(capacity, kUntouched);
  for (size_t i = 0; i < want.size(); ++i) expected[i] = static_cast<uint32_t>(want[i]);
  EXPECT_TRUE(out.holds(expected)) << what;
  if (want.empty()) {
    EXPECT_TRUE(count.untouched()) << what << ": out_count written without a triplet";
  } else {
    // The count is in triplets, not words: nine words expect 3.
    EXPECT_TRUE(count.holds(std::vector<uint32_t>{static_cast<uint32_t>(want.size() / 3)})) << what;
  }
}

TEST(NmsOutput, Cases) {
  for (const Case& c : kCases) check(c, c.what);
}

TEST(NmsOutput, RandomRowsAndCaps) {
  std::mt19937 rng(17);
  for (int round = 0; round < 200; ++round) {
    Case c{"random", 1 + static_cast<int32_t>(rng() % 4), 1 + static_cast<int32_t>(rng() % 5), 0, 0, 0, {}};
    c.per_class_limit = static_cast<int32_t>(rng() % 6);
    // The stride is never below the limit, so reading a row up to its limit cannot run into the
    // next one.
    c.row_stride = c.per_class_limit + static_cast<int32_t>(rng() % 3);
    c.max_total = static_cast<int32_t>(rng() % 30);
    // The extra element keeps the vector non-empty when limit and stride are both 0.
    c.selected.resize(static_cast<size_t>(c.batches) * c.classes * c.row_stride + 1);
    for (int32_t& v : c.selected) v = rng() % 5 == 0 ? -1 - static_cast<int32_t>(rng() % 3) : static_cast<int32_t>(rng() % 50);
    check(c, "round " + std::to_string(round));
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(NmsOutputRecord, BuilderAndCapacity) {
  int32_t sel[1] = {}, out[1] = {}, count[1] = {};
  const NmsOutputRecord r = host::make_nms_output_record(sel, 2, 3, 5, out, count, {7, 4});
  EXPECT_EQ(r.selected, sel);
  EXPECT_EQ(r.output, out);
  EXPECT_EQ(r.out_count, count);
  EXPECT_EQ(r.batches, 2);
  EXPECT_EQ(r.classes, 3);
  EXPECT_EQ(r.row_stride, 5);
  EXPECT_EQ(r.max_total, 7);
  EXPECT_EQ(r.per_class_limit, 4);
  // A stride of 3 cannot hold the 4 entries the limit allows per row.
  EXPECT_THROW(host::make_nms_output_record(sel, 2, 3, 3, out, count, {7, 4}), std::invalid_argument);
  EXPECT_THROW(host::make_nms_output_record(sel, -1, 3, 5, out, count, {7, 4}), std::invalid_argument);
  // The last row may start with 6 triplets already written and add 4, giving 10, well under the 24
  // of six full rows.
  EXPECT_EQ(host::nms_output_capacity(2, 3, {7, 4}), 10);  // max_total + limit - 1
  EXPECT_EQ(host::nms_output_capacity(1, 2, {7, 4}), 8);   // every row full
  // With no triplets allowed no row starts, so the result is 0 and not the 3 that max_total +
  // limit - 1 would give.
  EXPECT_EQ(host::nms_output_capacity(1, 2, {0, 4}), 0);
}

}  // namespace
