// The gather kernels: gather_b32 (numpy.take), gather_elements_b32 and
// gather_elements_flat_b32 (numpy.take_along_axis), gather_nd_b32 (index
// tuples after batch axes).
//
// One generic tester: a table of cases (kind, shapes, axis or batch axes),
// records from the host builders, random valid indices (negative ones
// included), data with NaN payloads, signed zeros and other special
// patterns, and a reference from a plain loop over output coordinates. Each
// case runs under every range split and must match bit for bit. Then the
// record-level definitions that shapes do not reach, the worked
// examples and the abort order of gather_b32.
#include <gtest/gtest.h>

#include "common/catalogue_file.h"
#include "gather_scatter/support.h"

using namespace tk;
using namespace tk::test;

namespace {

enum class Kind { take, along_axis, nd };

struct GatherCase {
  Kind kind;
  Shape x;
  Shape indices;
  int axis;        // take, along_axis
  int batch_dims;  // nd
  Shape x_strides;  // along_axis: the input as a view with these strides (empty: dense)
};

std::string case_name(const GatherCase& c) {
  const char* kinds[] = {"take", "along_axis", "nd"};
  return std::string(kinds[static_cast<int>(c.kind)]) + " x" + shape_text(c.x) + " indices" + shape_text(c.indices) +
         (c.kind == Kind::nd ? " batch " + std::to_string(c.batch_dims) : " axis " + std::to_string(c.axis)) +
         (c.x_strides.empty() ? "" : " strides" + shape_text(c.x_strides));
}

const GatherCase kCases[] = {
    // Single elements (the vector gather), several outer blocks, tails.
    {Kind::take, {5}, {3}, 0, 0, {}},
    {Kind::take, {100}, {1000}, 0, 0, {}},
    {Kind::take, {2, 1000}, {50}, 1, 0, {}},
    {Kind::take, {3, 17, 1}, {21}, 1, 0, {}},
    {Kind::take, {2, 3, 4, 5}, {13}, -1, 0, {}},
    // Slices: short inline runs, exactly a vector, byte copies.
    {Kind::take, {7, 3}, {11}, 0, 0, {}},
    {Kind::take, {5, 8}, {9}, 0, 0, {}},
    {Kind::take, {4, 37}, {9}, 0, 0, {}},
    {Kind::take, {3, 64}, {40}, 0, 0, {}},
    {Kind::take, {3, 6, 5}, {2, 4}, 1, 0, {}},
    {Kind::take, {4, 5}, {}, 0, 0, {}},  // a scalar index drops the axis
    {Kind::take, {4, 5}, {0}, 1, 0, {}},  // no index: an empty output
    // Along an axis.
    {Kind::along_axis, {2, 3}, {2, 2}, 1, 0, {}},
    {Kind::along_axis, {5, 7}, {5, 9}, 1, 0, {}},
    {Kind::along_axis, {6, 4, 5}, {3, 4, 5}, 0, 0, {}},
    {Kind::along_axis, {6, 4, 5}, {6, 2, 5}, 1, 0, {}},
    {Kind::along_axis, {6, 4, 5}, {6, 4, 13}, 2, 0, {}},
    {Kind::along_axis, {6, 4, 5}, {6, 4, 13}, -1, 0, {}},
    {Kind::along_axis, {3, 4, 5}, {2, 3, 4}, 1, 0, {}},  // smaller off the axis
    {Kind::along_axis, {50}, {70}, 0, 0, {}},
    {Kind::along_axis, {40, 3}, {41, 3}, 0, 0, {}},  // rows shorter than a vector
    {Kind::along_axis, {2, 1, 2, 3, 1, 2, 2, 3}, {2, 1, 2, 4, 1, 2, 2, 3}, 3, 0, {}},
    {Kind::along_axis, {4, 6}, {5, 6}, 0, 0, {10, 1}},  // a block of a 4 x 10 buffer
    {Kind::along_axis, {4, 6}, {4, 5}, 1, 0, {12, 2}},  // every other column
    // Along the innermost axis: runs shorter and longer than the rows read,
    // and rows of a wider buffer.
    {Kind::along_axis, {7, 100}, {7, 37}, 1, 0, {}},
    {Kind::along_axis, {3, 20}, {3, 200}, -1, 0, {}},
    {Kind::along_axis, {2, 3, 50}, {2, 3, 61}, 2, 0, {}},
    {Kind::along_axis, {4, 6}, {4, 30}, 1, 0, {10, 1}},
    // Index tuples.
    {Kind::nd, {2, 2}, {2, 2}, 0, 0, {}},
    {Kind::nd, {2, 2}, {2, 1}, 0, 0, {}},
    {Kind::nd, {4, 5, 6}, {7, 2}, 0, 0, {}},
    {Kind::nd, {4, 5, 6}, {3, 3}, 0, 0, {}},
    {Kind::nd, {4, 5, 20}, {2, 3, 1}, 0, 0, {}},
    {Kind::nd, {3, 4, 5}, {3, 2, 1}, 0, 1, {}},
    {Kind::nd, {2, 3, 4, 5}, {2, 3, 6, 1}, 0, 2, {}},
    {Kind::nd, {3, 4, 5}, {3, 7, 2}, 0, 1, {}},
    {Kind::nd, {2, 3, 2, 3, 4}, {5, 4}, 0, 0, {}},
    {Kind::nd, {2, 3, 2, 3, 4}, {9, 5}, 0, 0, {}},
    {Kind::nd, {3, 4}, {2, 0}, 0, 0, {}},  // empty tuples: the whole input each
};

// The indices of a case: valid for the axis each one addresses.
std::vector<int32_t> case_indices(const GatherCase& c, std::mt19937& rng) {
  const size_t count = static_cast<size_t>(count_of(c.indices));
  if (c.kind != Kind::nd) {
    const size_t a = static_cast<size_t>(c.axis < 0 ? c.axis + static_cast<int>(c.x.size()) : c.axis);
    return random_indices(count, c.x[a], rng);
  }
  std::vector<int32_t> v(count);
  const int32_t depth = c.indices.back();
  for (size_t i = 0; i < count; ++i) {
    const int32_t n = c.x[static_cast<size_t>(c.batch_dims) + i % static_cast<size_t>(depth)];
    v[i] = static_cast<int32_t>(rng() % (2 * static_cast<uint32_t>(n))) - n;
  }
  return v;
}

// The input buffer: the elements of x, at its strides when it is a view.
size_t input_words(const GatherCase& c) {
  if (c.x_strides.empty()) return static_cast<size_t>(count_of(c.x));
  int64_t last = 0;
  for (size_t k = 0; k < c.x.size(); ++k) last += (c.x[k] - 1) * int64_t{c.x_strides[k]};
  return static_cast<size_t>(last + 1);
}

int64_t input_offset(const GatherCase& c, const std::vector<int64_t>& coords) {
  if (c.x_strides.empty()) return flat_index(c.x, coords);
  int64_t off = 0;
  for (size_t k = 0; k < coords.size(); ++k) off += coords[k] * c.x_strides[k];
  return off;
}

// The numpy meaning of each case, written out over output coordinates.
Shape output_shape(const GatherCase& c) {
  switch (c.kind) {
    case Kind::take: return host::gather_shape(c.x, c.axis, c.indices);
    case Kind::along_axis: return c.indices;
    case Kind::nd: return host::gather_nd_shape(c.x, c.indices, c.batch_dims);
  }
  return {};
}

std::vector<uint32_t> reference(const GatherCase& c, const std::vector<uint32_t>& x, const std::vector<int32_t>& idx) {
  const Shape out = output_shape(c);
  std::vector<uint32_t> r(static_cast<size_t>(count_of(out)));
  const size_t rank_x = c.x.size();
  for (int64_t i = 0; i < count_of(out); ++i) {
    const std::vector<int64_t> oc = coordinates(out, i);
    std::vector<int64_t> xc(rank_x);
    if (c.kind == Kind::take) {
      const size_t a = static_cast<size_t>(c.axis < 0 ? c.axis + static_cast<int>(rank_x) : c.axis);
      const size_t ri = c.indices.size();
      std::vector<int64_t> ic(oc.begin() + static_cast<std::ptrdiff_t>(a), oc.begin() + static_cast<std::ptrdiff_t>(a + ri));
      for (size_t k = 0; k < a; ++k) xc[k] = oc[k];
      xc[a] = wrapped(idx[static_cast<size_t>(flat_index(c.indices, ic))], c.x[a]);
      for (size_t k = a + 1; k < rank_x; ++k) xc[k] = oc[k - 1 + ri];
    } else if (c.kind == Kind::along_axis) {
      const size_t a = static_cast<size_t>(c.axis < 0 ? c.axis + static_cast<int>(rank_x) : c.axis);
      xc = oc;
      xc[a] = wrapped(idx[static_cast<size_t>(i)], c.x[a]);
    } else {
      const size_t bd = static_cast<size_t>(c.batch_dims), ri = c.indices.size();
      const auto depth = static_cast<size_t>(c.indices.back());
      for (size_t k = 0; k < bd; ++k) xc[k] = oc[k];
      std::vector<int64_t> ic(oc.begin(), oc.begin() + static_cast<std::ptrdiff_t>(ri - 1));
      ic.push_back(0);
      const int64_t tuple = flat_index(c.indices, ic);
      for (size_t m = 0; m < depth; ++m) xc[bd + m] = wrapped(idx[static_cast<size_t>(tuple) + m], c.x[bd + m]);
      for (size_t k = bd + depth; k < rank_x; ++k) xc[k] = oc[ri - 1 + k - bd - depth];
    }
    r[static_cast<size_t>(i)] = x[static_cast<size_t>(input_offset(c, xc))];
  }
  return r;
}

bool flat_applies(const GatherCase& c) {
  if (c.kind != Kind::along_axis || !c.x_strides.empty()) return false;
  const size_t a = static_cast<size_t>(c.axis < 0 ? c.axis + static_cast<int>(c.x.size()) : c.axis);
  for (size_t k = 0; k < c.x.size(); ++k)
    if (k != a && c.x[k] != c.indices[k]) return false;
  return true;
}

// The kernel a case of each kind runs, and the one its along-axis cases also
// run where the flat form applies.
const char* kernel_of(Kind k) {
  static const char* names[] = {"gather_b32", "gather_elements_b32", "gather_nd_b32"};
  return names[static_cast<int>(k)];
}
const char* const kFlatKernel = "gather_elements_flat_b32";

void PrintTo(const GatherCase& c, std::ostream* os) { *os << case_name(c); }

class GatherTester : public ::testing::TestWithParam<GatherCase> {};

TEST_P(GatherTester, MatchesThePlainLoopUnderEverySplit) {
  const GatherCase& c = GetParam();
  std::mt19937 rng(1234);
  const std::vector<uint32_t> x = data_words(input_words(c), 7);
  const std::vector<int32_t> idx = case_indices(c, rng);
  const std::vector<uint32_t> expected = reference(c, x, idx);
  const auto n = static_cast<int32_t>(expected.size());
  const std::vector<uint32_t> initial(expected.size(), GuardedWords::kUntouched);
  switch (c.kind) {
    case Kind::take: {
      GatherRecord r = host::make_gather_record(x.data(), c.x, c.axis, idx.data(), c.indices, nullptr);
      expect_under_all_splits(kernel_of(Kind::take), &r, [&](void* o) { r.output = o; }, n, initial, expected);
      break;
    }
    case Kind::along_axis: {
      GatherElementsRecord r =
          host::make_gather_elements_record(x.data(), c.x, c.axis, idx.data(), c.indices, nullptr, c.x_strides);
      expect_under_all_splits(kernel_of(Kind::along_axis), &r, [&](void* o) { r.output = o; }, n, initial, expected);
      if (flat_applies(c)) {
        GatherElementsFlatRecord f =
            host::make_gather_elements_flat_record(x.data(), c.x, c.axis, idx.data(), c.indices, nullptr);
        expect_under_all_splits(kFlatKernel, &f, [&](void* o) { f.output = o; }, n, initial,
                                expected);
      }
      break;
    }
    case Kind::nd: {
      GatherNdRecord r = host::make_gather_nd_record(x.data(), c.x, idx.data(), c.indices, c.batch_dims, nullptr);
      expect_under_all_splits(kernel_of(Kind::nd), &r, [&](void* o) { r.output = o; }, n, initial, expected);
      break;
    }
  }
}

}  // namespace

std::vector<std::string> tk::test::gather_table_kernels() {
  std::vector<const char*> names;
  for (const GatherCase& c : kCases) {
    names.push_back(kernel_of(c.kind));
    if (flat_applies(c)) names.push_back(kFlatKernel);
  }
  return {names.begin(), names.end()};
}

// The gather and scatter tables between them reach every row of the family.
TEST(GatherScatterTables, NameEveryRowOfTheFamilyAndNothingElse) {
  std::vector<std::string> names = gather_table_kernels();
  const std::vector<std::string> scatter = scatter_table_kernels();
  names.insert(names.end(), scatter.begin(), scatter.end());
  expect_table_covers_family("gather_scatter", names);
}

namespace {

INSTANTIATE_TEST_SUITE_P(Cases, GatherTester, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GatherCase>& info) {
                           std::string s = std::to_string(info.index) + "_" + case_name(info.param);
                           for (char& ch : s)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return s;
                         });

// ---- record-level definitions ---------------------------------------------------

// gather_elements_b32 straight from its definition: unsigned divisions down
// strides_o for k < rank - 1 (and for the axis when it is the last), the
// axis coordinate replaced by v', the innermost remainder with weight 1.
uint32_t elements_definition(const GatherElementsRecord& r, const std::vector<uint32_t>& x, const int32_t* idx,
                             uint32_t i) {
  const int32_t v = idx[i] < 0 ? idx[i] + r.axis_dim_x : idx[i];
  const int32_t a = r.axis > 0 ? r.axis : 0;
  uint32_t rem = i, offset = 0;
  for (int32_t k = 0; k <= r.rank - 2 || (k == a && a == r.rank - 1); ++k) {
    const uint32_t ck = rem / static_cast<uint32_t>(r.strides_o[k]);
    rem %= static_cast<uint32_t>(r.strides_o[k]);
    if (k != a) offset += ck * static_cast<uint32_t>(r.strides_x[k]);
  }
  offset += static_cast<uint32_t>(v) * static_cast<uint32_t>(r.strides_x[a]) + rem;
  return x[offset];
}

TEST(GatherElements, RecordsBeyondDenseShapesFollowTheDefinition) {
  // Divisors that are not the strides of one shape (5 is no multiple of 3),
  // a non-unit innermost divisor with the axis innermost, and axis -1.
  struct Row {
    int32_t axis, rank;
    std::vector<int32_t> strides_o, strides_x;
    int32_t axis_dim_x;
  };
  const Row rows[] = {
      {1, 3, {15, 5, 3}, {40, 7, 1}, 4},
      {2, 3, {12, 4, 2}, {30, 5, 2}, 3},
      {-1, 2, {6, 1}, {9, 1}, 5},
      {-7, 3, {20, 5, 1}, {50, 6, 1}, 4},
  };
  std::mt19937 rng(99);
  for (const Row& row : rows) {
    GatherElementsRecord r{};
    r.axis = row.axis;
    r.rank = row.rank;
    r.axis_dim_x = row.axis_dim_x;
    for (int32_t k = 0; k < row.rank; ++k) {
      r.strides_o[k] = row.strides_o[k];
      r.strides_x[k] = row.strides_x[k];
    }
    const int32_t n = 300;
    const std::vector<uint32_t> x = data_words(4096, 3);
    const std::vector<int32_t> idx = random_indices(n, row.axis_dim_x, rng);
    r.input = x.data();
    r.indices = idx.data();
    std::vector<uint32_t> expected(n);
    for (int32_t i = 0; i < n; ++i) expected[i] = elements_definition(r, x, idx.data(), static_cast<uint32_t>(i));
    expect_under_all_splits(kernel_of(Kind::along_axis), &r, [&](void* o) { r.output = o; }, n,
                            std::vector<uint32_t>(n, 0), expected);
  }
}

TEST(GatherElements, AxisMinusOneActsAsAxisZero) {
  const std::vector<uint32_t> x = data_words(12, 1);  // 3 x 4
  const std::vector<int32_t> idx = {2, -1, 0, 1, -3, 0, 1, 2};  // 2 x 4
  GatherElementsRecord r = host::make_gather_elements_record(x.data(), Shape{3, 4}, 0, idx.data(), Shape{2, 4}, nullptr);
  std::vector<uint32_t> expected(8);
  for (int i = 0; i < 8; ++i) expected[i] = x[static_cast<size_t>(wrapped(idx[i], 3) * 4 + i % 4)];
  r.axis = -1;
  expect_under_all_splits(kernel_of(Kind::along_axis), &r, [&](void* o) { r.output = o; }, 8, std::vector<uint32_t>(8, 0),
                          expected);
}

// ---- worked examples ----------------------------------------------------------------

TEST(Gather, WorkedExamples) {
  const std::vector<uint32_t> a = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  {
    const std::vector<int32_t> idx = {2, -3};
    GatherRecord r{a.data(), idx.data(), nullptr, 3, 2, 2};
    expect_under_all_splits(kernel_of(Kind::take), &r, [&](void* o) { r.output = o; }, 4, std::vector<uint32_t>(4, 0),
                            {0xA4, 0xA5, 0xA0, 0xA1});
  }
  {
    // 2 x 3 input along axis 1, indices {{2, 0}, {-1, 1}}.
    const std::vector<int32_t> idx = {2, 0, -1, 1};
    GatherElementsFlatRecord r{3, 1, 1, 2, a.data(), idx.data(), nullptr};
    expect_under_all_splits("gather_elements_flat_b32", &r, [&](void* o) { r.output = o; }, 4,
                            std::vector<uint32_t>(4, 0), {0xA2, 0xA0, 0xA5, 0xA4});
  }
  {
    const std::vector<uint32_t> x = {0x00, 0x01, 0x10, 0x11};
    const std::vector<int32_t> pairs = {0, 0, 1, 1}, singles = {1, 0};
    GatherNdRecord r = host::make_gather_nd_record(x.data(), Shape{2, 2}, pairs.data(), Shape{2, 2}, 0, nullptr);
    expect_under_all_splits(kernel_of(Kind::nd), &r, [&](void* o) { r.output = o; }, 2, {0, 0}, {0x00, 0x11});
    GatherNdRecord s = host::make_gather_nd_record(x.data(), Shape{2, 2}, singles.data(), Shape{2, 1}, 0, nullptr);
    expect_under_all_splits("gather_nd_b32", &s, [&](void* o) { s.output = o; }, 4, {0, 0, 0, 0},
                            {0x10, 0x11, 0x00, 0x01});
  }
  {
    const std::vector<uint32_t> x = {0xB0, 0xB1, 0xB2, 0xB3};
    const std::vector<int32_t> idx = {-1};
    GatherNdRecord r = host::make_gather_nd_record(x.data(), Shape{4}, idx.data(), Shape{1}, 0, nullptr);
    expect_under_all_splits(kernel_of(Kind::nd), &r, [&](void* o) { r.output = o; }, 1, {0}, {0xB3});
  }
}

// ---- aborts of gather_b32 -------------------------------------------------------------

TEST(Gather, NullRunAddressesAbortInOrder) {
  const std::vector<uint32_t> x = data_words(64, 5);
  const std::vector<int32_t> zero_first = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0};
  const std::vector<int32_t> zero_third = {1, 2, 0};
  const std::vector<int32_t> minus_one = {-1};
  // output: the guarded buffer, null, or the given address.
  enum Out { guarded, null, given };
  struct Row {
    const char* what;
    const void* input;
    const int32_t* indices;
    Out out;
    uintptr_t output;
    int32_t inner_size;
    std::vector<host::Range> ranges;
    const char* message;
  };
  const Row rows[] = {
      // The destination is tested before the run's index is read: no
      // indices at all.
      {"null output, slices", x.data(), nullptr, null, 0, 4, {{0, 8}}, "destination"},
      {"null output, elements", x.data(), nullptr, null, 0, 1, {{0, 16}}, "destination"},
      {"both null", nullptr, nullptr, null, 0, 4, {{0, 8}}, "destination"},
      // The address of the run is tested, not the base: a range from 8 over
      // an output whose element 8 is at address 0.
      {"element run at address 0", x.data(), nullptr, given, uintptr_t{0} - 32, 1, {{8, 12}}, "destination"},
      {"slice run at address 0", x.data(), nullptr, given, uintptr_t{0} - 32, 4, {{8, 12}}, "destination"},
      // The source of the first run is element 0 of a null input.
      {"null input", nullptr, zero_first.data(), guarded, 0, 4, {{0, 8}}, "source"},
      {"null input, elements", nullptr, zero_first.data(), guarded, 0, 1, {{0, 16}}, "source"},
      {"null input, range from the third slice", nullptr, zero_third.data(), guarded, 0, 4, {{8, 12}}, "source"},
      // The source address after the wrap: index -1 of extent 3 is element 2,
      // at address 0.
      {"wrapped index at address 0", reinterpret_cast<const void*>(uintptr_t{0} - 8), minus_one.data(), guarded, 0,
       1, {{0, 1}}, "source"},
  };
  for (const Row& row : rows) {
    GuardedWords out(16);
    void* output = row.out == guarded ? static_cast<void*>(out.data())
                                      : reinterpret_cast<void*>(row.out == null ? uintptr_t{0} : row.output);
    GatherRecord r{row.input, row.indices, output, 3, row.inner_size, 3};
    const std::optional<Failure> f = run_failing("gather_b32", &r, row.ranges);
    ASSERT_TRUE(f.has_value()) << row.what;
    EXPECT_EQ(f->type_name, kArgumentNullException) << row.what;
    EXPECT_EQ(f->message, row.message) << row.what;
    EXPECT_TRUE(out.untouched()) << row.what;
  }
}

TEST(Gather, EmptyRangesReadNothing) {
  GatherRecord r{nullptr, nullptr, nullptr, 3, 4, 4};
  EXPECT_FALSE(run_failing("gather_b32", &r, {{0, 0}, {5, 5}, {9, 3}}).has_value());
}

}  // namespace
