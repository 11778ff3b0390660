// Movement kernels: the null checks (exact addresses, destination before
// source, what is written before an abort), the cases the definitions single
// out with literal expected values, and in-place triangles.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <optional>
#include <string>
#include <vector>

#include "common/harness.h"
#include "common/low_memory.h"
#include "common/module_fixture.h"
#include "movement_references.h"
#include "tk/records.h"

using namespace tk;
using test::GuardedWords;

namespace {

// A buffer below 2^31, so that an int32 element offset can reach address 0
// from it and a later block or run of a job can be null while earlier ones
// are not.
class LowWords {
 public:
  explicit LowWords(size_t words) : bytes_(words * 4) {
    void* p = test::map_low_memory(bytes_);
    if (p == nullptr) throw std::runtime_error("no low memory");
    data_ = static_cast<uint32_t*>(p);
    for (size_t i = 0; i < words; ++i) data_[i] = 0xEEEEEEEEu;
  }
  ~LowWords() { munmap(data_, bytes_); }
  uint32_t* data() const { return data_; }
  // The int32 element offset from this buffer to address 0.
  int32_t offset_to_null() const { return -static_cast<int32_t>(reinterpret_cast<uintptr_t>(data_) / 4); }

 private:
  size_t bytes_;
  uint32_t* data_;
};

// An address that is null at element `k` of it: base - 4k.
template <typename T = uint32_t>
T* null_at(int32_t k) {
  return reinterpret_cast<T*>(uintptr_t{0} - static_cast<uintptr_t>(int64_t{k} * 4));
}

std::optional<std::string> run_caught(const char* kernel, void* record, int32_t begin, int32_t end) {
  const host::Range ranges[] = {{begin, end}};
  host::ThreadPool one(1);
  try {
    one.parallel_for_scripted(test::module().kernel(kernel), record, ranges);
  } catch (const host::KernelError& e) {
    EXPECT_EQ(e.type_name(), kArgumentNullException);
    return e.message();
  }
  return std::nullopt;
}

std::vector<uint32_t> iota_words(size_t n, uint32_t first = 100) {
  std::vector<uint32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = first + static_cast<uint32_t>(i);
  return v;
}

StridedSliceRecord slice_record(const void* in, void* out, std::vector<int32_t> dims, std::vector<int32_t> strides,
                                int32_t offset) {
  StridedSliceRecord r{};
  r.input = in;
  r.output = out;
  for (int k = 0; k < 8; ++k) r.view_dims[k] = 1;
  for (size_t k = 0; k < dims.size(); ++k) r.view_dims[k] = dims[k], r.view_strides[k] = strides[k];
  r.view_offset = offset;
  r.rank = static_cast<int32_t>(dims.size());
  return r;
}

}  // namespace

// ---- null checks ---------------------------------------------------------------

TEST(MovementAborts, SliceRunsTestTheirExactAddresses) {
  const std::vector<uint32_t> in = iota_words(64);
  GuardedWords out(12);
  // Unit step: each run is checked, output + j first, then the view address.
  struct Case {
    const char* name;
    const void* input;
    void* output;
    int32_t offset;
    int32_t begin;
    const char* message;  // null: no abort
  } cases[] = {
      {"null input, run at 0", nullptr, out.data(), 0, 0, "source"},
      {"null output and input: destination first", nullptr, nullptr, 0, 0, "destination"},
      {"input null only at view element 5", null_at(5), out.data(), 5, 0, "source"},
      {"output null at dense index 4: second run", in.data(), null_at<uint32_t>(4), 0, 4, "destination"},
      {"empty range checks nothing", nullptr, nullptr, 0, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StridedSliceRecord r = slice_record(c.input, c.output, {4, 3}, {1, 4}, c.offset);
    const int32_t end = c.begin == 3 ? 3 : 12;
    const auto message = run_caught("strided_slice_b32", &r, c.begin, end);
    EXPECT_EQ(message.value_or("none"), c.message ? c.message : "none");
    EXPECT_TRUE(out.untouched());
  }
  // A step other than 1 copies element by element without any check: a
  // null view base with an offset still reads real elements.
  StridedSliceRecord r = slice_record(null_at(9), out.data(), {4}, {-1}, 9);
  r.input = in.data();
  EXPECT_FALSE(run_caught("strided_slice_b32", &r, 0, 4));
  EXPECT_EQ(out[0], in[9]);
  EXPECT_EQ(out[3], in[6]);
}

TEST(MovementAborts, SliceAbortsInALaterRunKeepEarlierRuns) {
  LowWords low(64);
  GuardedWords out(12);
  for (int i = 0; i < 8; ++i) low.data()[i] = 500 + i;
  // A two-row view whose second row starts at address 0.
  StridedSliceRecord r = slice_record(low.data(), out.data(), {4, 2}, {1, low.offset_to_null()}, 0);
  EXPECT_EQ(run_caught("strided_slice_b32", &r, 0, 8).value_or("none"), "source");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 500u + i);
  for (int i = 4; i < 12; ++i) EXPECT_EQ(out[i], GuardedWords::kUntouched);
  EXPECT_TRUE(out.guards_intact());

  // The same through the assignment: the view is the destination.
  const std::vector<uint32_t> values = iota_words(8, 900);
  StridedSliceRecord a = slice_record(values.data(), low.data(), {4, 2}, {1, low.offset_to_null()}, 0);
  EXPECT_EQ(run_caught("strided_slice_assign_b32", &a, 0, 8).value_or("none"), "destination");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(low.data()[i], 900u + i);
  // Assignment order: destination (view) before source (input + j).
  StridedSliceRecord both = slice_record(nullptr, nullptr, {4}, {1}, 0);
  EXPECT_EQ(run_caught("strided_slice_assign_b32", &both, 0, 4).value_or("none"), "destination");
  StridedSliceRecord src = slice_record(null_at(2), low.data(), {4, 2}, {1, 4}, 0);
  EXPECT_EQ(run_caught("strided_slice_assign_b32", &src, 2, 8).value_or("none"), "source");
}

TEST(MovementAborts, CopyBlocksChecksEachBlockDestinationFirst) {
  LowWords low(64);
  const std::vector<uint32_t> in = iota_words(64);
  // Block 2 of a stride that reaches address 0 there.
  const int32_t stride = low.offset_to_null() / 2;
  struct Case {
    const char* name;
    bool null_destination_block;  // else the source block 2 is null
    const char* message;
  } cases[] = {{"destination block 2 null", true, "destination"}, {"source block 2 null", false, "source"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LowWords dst(64);
    CopyBlocksRecord r{};
    r.block_length = 3;
    if (c.null_destination_block) {
      r.output = low.data();
      r.output_stride = stride;
      r.input = in.data();
      r.input_stride = 3;
    } else {
      r.output = dst.data();
      r.output_stride = 3;
      r.input = low.data();
      r.input_stride = stride;
    }
    // Block 1 would lie in unmapped memory: blocks 0 and 2 only.
    const host::Range ranges[] = {{0, 1}, {2, 3}};
    host::ThreadPool one(1);
    std::optional<std::string> message;
    try {
      one.parallel_for_scripted(test::module().kernel("copy_blocks_b32"), &r, ranges);
    } catch (const host::KernelError& e) {
      message = e.message();
    }
    EXPECT_EQ(message.value_or("none"), c.message);
    const uint32_t* written = c.null_destination_block ? low.data() : dst.data();
    const uint32_t* source = c.null_destination_block ? in.data() : low.data();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(written[i], source[i]);
  }
  // Both null: destination; block_length 0 or negative: no check at all.
  for (int32_t length : {2, 0, -1, 0x40000000}) {
    CopyBlocksRecord r{nullptr, nullptr, 1, 1, 0, 0, length};
    const auto message = run_caught("copy_blocks_b32", &r, 0, 4);
    EXPECT_EQ(message.value_or("none"), length == 2 ? "destination" : "none") << length;
  }
}

TEST(MovementAborts, TriangleRowPartsInTheirOrder) {
  const std::vector<uint32_t> in = iota_words(9);
  struct Case {
    const char* name;
    const char* kernel;
    int32_t diagonal;
    const void* input;
    bool null_output;
    const char* message;
    int32_t written;  // leading output elements written before the abort
  } cases[] = {
      // Upper, row 0, diagonal 1: zero part [0, 1), copied part [1, 3).
      {"upper: zero part first", "triangle_upper_b32", 1, nullptr, true, "destination", 0},
      {"upper: source null at column z", "triangle_upper_b32", 1, null_at(1), false, "source", 1},
      {"upper: no copied part, null input never tested", "triangle_upper_b32", 3, nullptr, false, nullptr, 9},
      // Lower, row 0, diagonal 0: copied part [0, 1), zero part [1, 3).
      {"lower: copied part, destination first", "triangle_lower_b32", 0, nullptr, true, "destination", 0},
      {"lower: copied part source", "triangle_lower_b32", 0, nullptr, false, "source", 0},
      {"lower: nothing copied, null input never tested", "triangle_lower_b32", -3, nullptr, false, nullptr, 9},
      {"lower: zero part only, null output", "triangle_lower_b32", -3, nullptr, true, "destination", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedWords out(9);
    TriangleRecord r{c.input, c.null_output ? nullptr : out.data(), 3, 3, c.diagonal};
    const auto message = run_caught(c.kernel, &r, 0, 3);
    EXPECT_EQ(message.value_or("none"), c.message ? c.message : "none");
    if (c.written >= 0) {
      for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], i < c.written ? 0u : GuardedWords::kUntouched) << i;
    }
  }
}

// ---- what the definitions single out ----------------------------------------------

TEST(MovementEdgeCases, LiteralResults) {
  const std::vector<uint32_t> in = iota_words(12, 0);
  {  // reversed rank-1 slice from element 9
    GuardedWords out(4);
    StridedSliceRecord r = slice_record(in.data(), out.data(), {4}, {-1}, 9);
    host::run_on_caller(test::module().kernel("strided_slice_b32"), &r, 4, 1);
    EXPECT_TRUE(out.holds(std::vector<uint32_t>{9, 8, 7, 6}));
  }
  {  // transpose of a 2 x 3 matrix
    GuardedWords out(6);
    StridedCopyRecord r{in.data(), out.data(), {2, 3, 1, 1, 1, 1, 1, 1}, {3, 1}, 2};
    host::run_on_caller(test::module().kernel("strided_copy_b32"), &r, 6, 1);
    EXPECT_TRUE(out.holds(std::vector<uint32_t>{0, 3, 1, 4, 2, 5}));
  }
  {  // one-hot of {0, 2, -1, 3} into 3 classes
    const int32_t idx[] = {0, 2, -1, 3};
    GuardedWords out(12);
    OneHotRecord r{idx, out.data(), 1, 0, 0, 1, 3, 3};
    test::pool().parallel_for(test::module().kernel("one_hot_b32"), &r, 12, 5);
    EXPECT_TRUE(out.holds(std::vector<uint32_t>{1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0}));
  }
  {  // where: a condition of -0.0 bits is true
    const int32_t cond[] = {static_cast<int32_t>(0x80000000u), 0};
    const uint32_t a[] = {11, 12}, b[] = {21, 22};
    GuardedWords out(2);
    WhereRecord r{};
    r.rank = 1;
    for (int k = 0; k < 8; ++k) r.dims_o[k] = r.dims_c[k] = r.dims_a[k] = r.dims_b[k] = 1;
    r.dims_o[7] = r.dims_c[7] = r.dims_a[7] = r.dims_b[7] = 2;
    r.strides_o[7] = r.strides_c[7] = r.strides_a[7] = r.strides_b[7] = 1;
    r.condition = cond, r.a = a, r.b = b, r.output = out.data();
    host::run_on_caller(test::module().kernel("where_b32"), &r, 2);
    EXPECT_TRUE(out.holds(std::vector<uint32_t>{11, 22}));
  }
  {  // with rows 3, global row 4 is row 1 of the second matrix
    std::vector<uint32_t> m = iota_words(18, 1);
    GuardedWords out(18);
    TriangleRecord r{m.data(), out.data(), 3, 3, 0};
    const host::Range ranges[] = {{4, 5}};
    host::ThreadPool one(1);
    one.parallel_for_scripted(test::module().kernel("triangle_upper_b32"), &r, ranges);
    for (int i = 0; i < 18; ++i)
      EXPECT_EQ(out[i], i == 12 ? 0u : (i == 13 || i == 14) ? m[i] : GuardedWords::kUntouched) << i;
  }
}

// Where reads only the operand it chooses: the other may be unreadable.
TEST(MovementEdgeCases, WhereReadsOnlyTheChosenOperand) {
  const size_t n = 37;
  std::vector<int32_t> cond(n, 1);
  const std::vector<uint32_t> a = iota_words(n);
  GuardedWords out(n);
  WhereRecord r{};
  r.rank = 1;
  for (int k = 0; k < 8; ++k) r.dims_o[k] = r.dims_c[k] = r.dims_a[k] = r.dims_b[k] = 1;
  r.dims_o[7] = r.dims_c[7] = r.dims_a[7] = r.dims_b[7] = static_cast<int32_t>(n);
  r.strides_o[7] = r.strides_c[7] = r.strides_a[7] = r.strides_b[7] = 1;
  r.condition = cond.data(), r.a = a.data(), r.b = nullptr, r.output = out.data();
  test::pool().parallel_for(test::module().kernel("where_b32"), &r, static_cast<int32_t>(n), 3);
  EXPECT_TRUE(out.holds(a));
  r.dims_b[7] = 1, r.strides_b[7] = 0;  // a held b
  test::pool().parallel_for(test::module().kernel("where_b32"), &r, static_cast<int32_t>(n), 5);
  EXPECT_TRUE(out.holds(a));
}

// The triangle kernels may run in place.
TEST(MovementEdgeCases, TrianglesInPlace) {
  for (const char* kernel : {"triangle_upper_b32", "triangle_lower_b32"}) {
    SCOPED_TRACE(kernel);
    const bool upper = kernel[9] == 'u';
    GuardedWords m(2 * 9 * 13);
    std::vector<uint32_t> initial(m.size());
    for (size_t i = 0; i < initial.size(); ++i) initial[i] = test::pattern_word(i);
    m.set(initial);
    TriangleRecord r{m.data(), m.data(), 13, 9, 2};
    std::vector<uint32_t> expected(initial.size());
    TriangleRecord ref = r;
    ref.input = initial.data();
    if (upper)
      test::reference_triangle<true>(ref, 18, nullptr, expected.data());
    else
      test::reference_triangle<false>(ref, 18, nullptr, expected.data());
    test::pool().parallel_for(test::module().kernel(kernel), &r, 18, 1);
    EXPECT_TRUE(m.holds(expected));
  }
}

// expand_b32 is exported under two hashes that run the same body.
TEST(MovementEdgeCases, ExpandTwinEntryPoints) {
  const std::vector<uint32_t> in = iota_words(5);
  for (const char* hash : {"39541486dd79d917b052e7c6ff2aa273", "10ebea68eb1f16b2f4776c8b4963b0ea"}) {
    SCOPED_TRACE(hash);
    GuardedWords out(15);
    ExpandRecord r{};
    r.rank = 2;
    for (int k = 0; k < 8; ++k) r.dims_o[k] = r.dims_x[k] = 1;
    r.dims_o[6] = 3, r.dims_o[7] = 5, r.strides_o[6] = 5, r.strides_o[7] = 1;
    r.dims_x[7] = 5, r.strides_x[7] = 1;
    r.input = in.data(), r.output = out.data();
    test::pool().parallel_for(test::module().entry(hash), &r, 15, 4);
    std::vector<uint32_t> expected;
    for (int i = 0; i < 15; ++i) expected.push_back(in[i % 5]);
    EXPECT_TRUE(out.holds(expected));
  }
}
