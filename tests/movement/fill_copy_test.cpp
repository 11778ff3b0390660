// The fill and copy kernels: zero_fill_b32, copy_inline_values_b32,
// copy_range_b32 (single-shot) and fill_value_b32 (parallel-for).
//
// Edge cases come as tables; each kernel is then swept over sizes that hit
// the short-block path, the vector body and its tail, the switch to bulk
// string instructions and large blocks, at every start alignment within a
// vector, into guarded destinations that catch any stray write.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "common/harness.h"
#include "common/low_memory.h"
#include "common/module_fixture.h"
#include "tk/records.h"

using namespace tk;
using test::GuardedWords;
using test::pattern_word;

namespace {

EntryFn kernel(const char* name) { return test::module().kernel(name); }

struct Failure {
  std::string type_name;
  std::string message;
};

// Runs a single-shot kernel; the error it raised, if any.
std::optional<Failure> run_single(const char* name, void* record) {
  try {
    host::run_single(kernel(name), record);
  } catch (const host::KernelError& e) {
    return Failure{e.type_name(), e.message()};
  }
  return std::nullopt;
}

::testing::AssertionResult raised(const std::optional<Failure>& failure, const char* message) {
  if (message == nullptr) {
    if (!failure) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "unexpected abort " << failure->type_name << " / " << failure->message;
  }
  if (!failure) return ::testing::AssertionFailure() << "no abort, expected " << message;
  if (failure->type_name != kArgumentNullException || failure->message != message)
    return ::testing::AssertionFailure() << "abort " << failure->type_name << " / " << failure->message
                                         << ", expected " << kArgumentNullException << " / " << message;
  return ::testing::AssertionSuccess();
}

std::vector<uint32_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = pattern_word(i, seed);
  return v;
}

// An address from plain integer arithmetic, as the kernels form theirs.
template <typename T = void>
T* address(uintptr_t a) {
  return reinterpret_cast<T*>(a);
}
uintptr_t address_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A copy_inline_values_b32 record: output, count, then the values at byte
// offset 12, built word by word.
std::vector<uint32_t> inline_record(void* output, int32_t count, const std::vector<uint32_t>& values) {
  std::vector<uint32_t> words(3 + values.size());
  words[0] = static_cast<uint32_t>(address_of(output));
  words[1] = static_cast<uint32_t>(address_of(output) >> 32);
  words[2] = static_cast<uint32_t>(count);
  for (size_t i = 0; i < values.size(); ++i) words[3 + i] = values[i];
  return words;
}

// Sizes of the sweeps, in elements.
std::vector<size_t> sweep_sizes() {
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 300; ++n) sizes.push_back(n);
  for (size_t n = 500; n <= 530; ++n) sizes.push_back(n);  // around 2 KiB
  for (size_t n : {1023, 1024, 1025, 4095, 4096, 4097, 65537}) sizes.push_back(n);
  return sizes;
}
constexpr size_t kLarge = (size_t{1} << 20) + 3;

// Start offsets (in elements past a 64-byte boundary) of each sweep size.
std::vector<size_t> misalignments(size_t n) {
  if (n > 600) return {0, 3, 7};
  return {0, 1, 2, 3, 4, 5, 6, 7};
}

}  // namespace

// ---- zero_fill_b32 ----------------------------------------------------------

TEST(ZeroFill, EdgeCases) {
  // A count whose 32-bit byte length is not positive is nothing to do.
  const struct {
    bool null_output;
    int32_t count;
    const char* abort;
  } cases[] = {
      {true, 0, nullptr},
      {true, 3, "destination"},
      {true, 1, "destination"},
      {true, -1, nullptr},
      {true, 0x40000000, nullptr},  // 4 * count wraps to 0
      {true, 0x20000000, nullptr},  // 4 * count wraps negative
      {true, INT32_MIN, nullptr},
      {false, 0, nullptr},
      {false, -1, nullptr},
      {false, -3, nullptr},
      {false, 0x40000000, nullptr},
      {false, 0x20000000, nullptr},
      {false, 0x3FFFFFFF, nullptr},  // byte length -4
      {false, INT32_MIN, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.null_output ? "null" : "buffer") << ", count " << c.count);
    GuardedWords out(4);
    ZeroFillRecord record{c.null_output ? nullptr : out.data(), c.count};
    EXPECT_TRUE(raised(run_single("zero_fill_b32", &record), c.abort));
    EXPECT_TRUE(out.untouched());
  }
}

TEST(ZeroFill, ClearsExactlyCountElements) {
  auto check = [](size_t n, size_t misalign) -> ::testing::AssertionResult {
    GuardedWords out(n, misalign);
    out.set(pattern(n, 1));
    const ZeroFillRecord record{out.data(), static_cast<int32_t>(n)};
    ZeroFillRecord passed = record;
    if (auto f = run_single("zero_fill_b32", &passed)) return ::testing::AssertionFailure() << f->message;
    if (std::memcmp(&passed, &record, sizeof record) != 0) return ::testing::AssertionFailure() << "record changed";
    return out.all_equal(0);
  };
  for (size_t n : sweep_sizes())
    for (size_t m : misalignments(n)) ASSERT_TRUE(check(n, m)) << n << " elements at +" << m;
  for (size_t m : {0, 5}) ASSERT_TRUE(check(kLarge, m)) << "large at +" << m;
}

// ---- copy_inline_values_b32 -------------------------------------------------

TEST(CopyInlineValues, CopiesTheWordsThatFollowTheCount) {
  GuardedWords out(3);
  // Words at record offsets 12, 16 and 20; only the first two are wanted.
  std::vector<uint32_t> record = inline_record(out.data(), 2, {0xAAAA0001u, 0xBBBB0002u, 0xCCCC0003u});
  EXPECT_TRUE(raised(run_single("copy_inline_values_b32", record.data()), nullptr));
  EXPECT_TRUE(out.holds(std::vector<uint32_t>{0xAAAA0001u, 0xBBBB0002u, GuardedWords::kUntouched}));
}

TEST(CopyInlineValues, NonPositiveCountWritesNothing) {
  for (int32_t count : {0, -1, -2, INT32_MIN}) {
    SCOPED_TRACE(count);
    GuardedWords out(4);
    std::vector<uint32_t> record = inline_record(out.data(), count, {1, 2, 3, 4});
    EXPECT_TRUE(raised(run_single("copy_inline_values_b32", record.data()), nullptr));
    EXPECT_TRUE(out.untouched());
    // With nothing to copy, the output is not used at all.
    std::vector<uint32_t> to_null = inline_record(nullptr, count, {});
    EXPECT_TRUE(raised(run_single("copy_inline_values_b32", to_null.data()), nullptr));
  }
}

TEST(CopyInlineValues, CopiesExactlyCountValues) {
  auto check = [](size_t n, size_t misalign) -> ::testing::AssertionResult {
    GuardedWords out(n, misalign);
    const std::vector<uint32_t> values = pattern(n, 2);
    const std::vector<uint32_t> record = inline_record(out.data(), static_cast<int32_t>(n), values);
    std::vector<uint32_t> passed = record;
    if (auto f = run_single("copy_inline_values_b32", passed.data())) return ::testing::AssertionFailure() << f->message;
    if (passed != record) return ::testing::AssertionFailure() << "record changed";
    return out.holds(values);
  };
  for (size_t n : sweep_sizes())
    for (size_t m : misalignments(n)) ASSERT_TRUE(check(n, m)) << n << " elements at +" << m;
  for (size_t m : {0, 3}) ASSERT_TRUE(check(kLarge, m)) << "large at +" << m;
}

// ---- copy_range_b32 ---------------------------------------------------------

// The null tests look at base + offset, destination first; a base that is
// not null but whose offset brings the address to zero counts as null.
TEST(CopyRange, EdgeCases) {
  enum class Base { null, buffer, zero_with_offset, garbage };
  // zero_with_offset: the base is 4 * 0x1234 with the row's offset -0x1234,
  // so the tested address is 0. garbage: a non-null address that must never
  // be used, because the row aborts or copies nothing before it matters.
  const struct {
    const char* what;
    Base in;
    Base out;
    int32_t count;
    const char* abort;
    int copied;  // elements expected in the destination
  } cases[] = {
      {"count 0, both null", Base::null, Base::null, 0, nullptr, 0},
      {"count 0, source null", Base::null, Base::buffer, 0, nullptr, 0},
      {"count 0, destination null", Base::buffer, Base::null, 0, nullptr, 0},
      {"count 0, garbage pointers", Base::garbage, Base::garbage, 0, nullptr, 0},
      {"negative count, both null", Base::null, Base::null, -1, nullptr, 0},
      {"count wrapping to 0 bytes, both null", Base::null, Base::null, 0x40000000, nullptr, 0},
      {"count wrapping negative, both null", Base::null, Base::null, 0x20000000, nullptr, 0},
      {"negative count, buffers", Base::buffer, Base::buffer, -1, nullptr, 0},
      {"count wrapping to 0 bytes, buffers", Base::buffer, Base::buffer, 0x40000000, nullptr, 0},
      {"INT32_MIN count, garbage pointers", Base::garbage, Base::garbage, INT32_MIN, nullptr, 0},
      {"both null", Base::null, Base::null, 3, "destination", 0},
      {"destination null", Base::buffer, Base::null, 3, "destination", 0},
      {"destination null, source garbage", Base::garbage, Base::null, 3, "destination", 0},
      {"source null", Base::null, Base::buffer, 3, "source", 0},
      {"destination offset to zero", Base::buffer, Base::zero_with_offset, 1, "destination", 0},
      {"both offset to zero", Base::zero_with_offset, Base::zero_with_offset, 2, "destination", 0},
      {"source offset to zero", Base::zero_with_offset, Base::buffer, 5, "source", 0},
      {"both valid", Base::buffer, Base::buffer, 5, nullptr, 5},
  };
  constexpr int32_t kZeroOffset = -0x1234;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint32_t> original = pattern(8, 3);
    GuardedWords src(8), dst(8);
    src.set(original);
    auto base = [&](Base b, GuardedWords& buffer, int32_t* offset) -> void* {
      *offset = 2;
      switch (b) {
        case Base::null: *offset = 0; return nullptr;
        case Base::buffer: return buffer.data() - 2;
        case Base::zero_with_offset: *offset = kZeroOffset; return address(uintptr_t{4} * 0x1234);
        case Base::garbage: return address(0x40);
      }
      return nullptr;
    };
    CopyRangeRecord record{};
    record.input = base(c.in, src, &record.input_offset);
    record.output = base(c.out, dst, &record.output_offset);
    record.count = c.count;
    EXPECT_TRUE(raised(run_single("copy_range_b32", &record), c.abort));
    EXPECT_TRUE(src.holds(original));
    std::vector<uint32_t> expected(8, GuardedWords::kUntouched);
    std::copy(original.begin(), original.begin() + c.copied, expected.begin());
    EXPECT_TRUE(dst.holds(expected));
  }
}

// Conversely, a null base whose offset addresses real memory is no null
// address: the copy goes ahead. This needs memory whose address divided by
// four fits an int32 offset.
TEST(CopyRange, NullBaseWithAnOffsetIsAnAddress) {
  const size_t bytes = 4096;
  void* low = test::map_low_memory(bytes);
  if (low == nullptr) GTEST_SKIP() << "no memory below 2 GiB";
  uint32_t* words = static_cast<uint32_t*>(low);
  const int32_t element = static_cast<int32_t>(address_of(low) / 4);
  for (int i = 0; i < 8; ++i) words[i] = 100 + i;

  // From the low memory (source given as null + offset) ...
  GuardedWords dst(4);
  CopyRangeRecord from_low{nullptr, dst.data(), 4, element + 2, 0};
  EXPECT_TRUE(raised(run_single("copy_range_b32", &from_low), nullptr));
  EXPECT_TRUE(dst.holds(std::vector<uint32_t>{102, 103, 104, 105}));

  // ... and into it (destination given as null + offset).
  const uint32_t src[3] = {7, 8, 9};
  CopyRangeRecord to_low{src, nullptr, 3, 0, element + 4};
  EXPECT_TRUE(raised(run_single("copy_range_b32", &to_low), nullptr));
  EXPECT_EQ(std::vector<uint32_t>(words, words + 8), (std::vector<uint32_t>{100, 101, 102, 103, 7, 8, 9, 107}));
  munmap(low, bytes);
}

TEST(CopyRange, CopiesExactlyCountElementsAtSignedOffsets) {
  // (input offset, output offset); the bases are placed so that the
  // addressed stretches lie inside the buffers.
  const int32_t offsets[][2] = {{0, 0}, {5, -3}, {-7, 11}, {-1, -1}, {1000, -1000}, {-123456, 654321}};
  size_t row = 0;
  auto check = [&](size_t n, size_t misalign) -> ::testing::AssertionResult {
    const int32_t in_off = offsets[row % std::size(offsets)][0];
    const int32_t out_off = offsets[row % std::size(offsets)][1];
    ++row;
    const size_t start = (misalign * 5) % 16;  // where the stretch begins in the source
    const std::vector<uint32_t> original = pattern(n + 16, static_cast<uint32_t>(n));
    GuardedWords src(n + 16, (misalign + 3) % 8), dst(n, misalign);
    src.set(original);
    const CopyRangeRecord record{address(address_of(src.data() + start) - int64_t{in_off} * 4),
                                 address(address_of(dst.data()) - int64_t{out_off} * 4), static_cast<int32_t>(n),
                                 in_off, out_off};
    CopyRangeRecord passed = record;
    if (auto f = run_single("copy_range_b32", &passed)) return ::testing::AssertionFailure() << f->message;
    if (std::memcmp(&passed, &record, sizeof record) != 0) return ::testing::AssertionFailure() << "record changed";
    if (auto r = src.holds(original); !r) return r << " (source)";
    return dst.holds(std::vector<uint32_t>(original.begin() + start, original.begin() + start + n));
  };
  for (size_t n : sweep_sizes())
    for (size_t m : misalignments(n)) ASSERT_TRUE(check(n, m)) << n << " elements at +" << m;
  for (size_t m : {0, 6}) ASSERT_TRUE(check(kLarge, m)) << "large at +" << m;
}

// ---- fill_value_b32 ---------------------------------------------------------

TEST(FillValue, OneAsFloatBits) {
  std::vector<float> out(37, -2.0f);
  FillValueRecord record{out.data(), static_cast<int32_t>(0x3F800000)};
  host::run_on_caller(kernel("fill_value_b32"), &record, 37);
  for (float v : out) ASSERT_EQ(v, 1.0f);
}

TEST(FillValue, EmptyRangesWriteNothing) {
  GuardedWords out(16);
  FillValueRecord record{out.data(), 5};
  const host::Range empty[] = {{0, 0}, {7, 7}, {16, 16}, {9, 3}};
  test::pool().parallel_for_scripted(kernel("fill_value_b32"), &record, empty);
  host::run_on_caller(kernel("fill_value_b32"), &record, 0);
  test::pool().parallel_for(kernel("fill_value_b32"), &record, 0);
  EXPECT_TRUE(out.untouched());
}

// The range index is the flat element index: whatever the split, every
// element of [0, n) and nothing else gets the value, bit for bit.
TEST(FillValue, SameResultUnderEverySplit) {
  const uint32_t values[] = {0x3F800000u, 0u, 0xFFFFFFFFu, 0x80000000u, 0x7FC00001u, 0x01020304u};
  for (int32_t n : {1, 7, 8, 9, 37, 1000}) {
    for (const test::RangeSplit& split : test::range_splits(n)) {
      for (uint32_t value : values) {
        GuardedWords out(n, static_cast<size_t>(n) % 8);
        FillValueRecord record{out.data(), static_cast<int32_t>(value)};
        split.run(kernel("fill_value_b32"), &record, n);
        ASSERT_TRUE(out.all_equal(value)) << split.name << ", n = " << n << ", value 0x" << std::hex << value;
      }
    }
  }
}

TEST(FillValue, FillsExactlyTheIndexSpace) {
  auto check = [](size_t n, size_t misalign, auto run) -> ::testing::AssertionResult {
    GuardedWords out(n, misalign);
    const uint32_t value = pattern_word(n, 4);
    const FillValueRecord record{out.data(), static_cast<int32_t>(value)};
    FillValueRecord passed = record;
    run(&passed, static_cast<int32_t>(n));
    if (std::memcmp(&passed, &record, sizeof record) != 0) return ::testing::AssertionFailure() << "record changed";
    return out.all_equal(value);
  };
  const EntryFn fill = kernel("fill_value_b32");
  auto one_range = [&](void* r, int32_t n) { host::run_on_caller(fill, r, n); };
  auto pool_odd_batches = [&](void* r, int32_t n) { test::pool().parallel_for(fill, r, n, 13); };
  for (size_t n : sweep_sizes()) {
    for (size_t m : misalignments(n)) ASSERT_TRUE(check(n, m, one_range)) << n << " elements at +" << m << ", one range";
    ASSERT_TRUE(check(n, n % 8, pool_odd_batches)) << n << " elements at +" << n % 8 << ", batches of 13";
  }
  for (size_t m : {0, 1}) {
    ASSERT_TRUE(check(kLarge, m, one_range)) << "large at +" << m << ", one range";
    ASSERT_TRUE(check(kLarge, m, [&](void* r, int32_t n) { test::pool().parallel_for(fill, r, n); }))
        << "large at +" << m << ", pool";
  }
}
