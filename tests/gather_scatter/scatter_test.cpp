// The scatter kernels: scatter_elements_flat_{f32,i32},
// scatter_elements_{f32,i32} and scatter_nd_{f32,i32}, in place, under the
// five reduction modes.
//
// One generic tester: a table of cases (scheme, output shape, update or
// index shape, axis, unique or duplicate targets), run for both element
// types and every mode against a plain sequential loop over the updates in
// ascending order, under every range split. With duplicate targets an
// update's order across ranges is not fixed, so those cases use values whose
// result does not depend on it (integers: wrapping add and multiply are
// exact in any order; floats: small integers for add, powers of two for
// multiply, no signed zeros for max and min); mode none with duplicates runs
// as one range only. Then the special-value rules of each scheme, the worked
// examples, invalid modes, and the concurrency tests: many workers, tiny
// batches, few targets, exact totals (run them under the thread sanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "gather_scatter/support.h"

using namespace tk;
using namespace tk::test;

namespace {

enum class Scheme { flat, elements, nd };
enum class Elem { f32, i32 };

const char* kernel_name(Scheme s, Elem e) {
  static const char* names[3][2] = {{"scatter_elements_flat_f32", "scatter_elements_flat_i32"},
                                    {"scatter_elements_f32", "scatter_elements_i32"},
                                    {"scatter_nd_f32", "scatter_nd_i32"}};
  return names[static_cast<int>(s)][static_cast<int>(e)];
}

bool is_nan(uint32_t w) { return (w & 0x7FFFFFFFu) > 0x7F800000u; }
float as_float(uint32_t w) { return std::bit_cast<float>(w); }
uint32_t word(float f) { return std::bit_cast<uint32_t>(f); }

// The combination of the definition, on 32-bit patterns.
uint32_t combine(Scheme s, Elem e, int32_t mode, uint32_t old, uint32_t u) {
  if (mode == kScatterNone) return u;
  if (e == Elem::i32) {
    const auto o = static_cast<int32_t>(old), v = static_cast<int32_t>(u);
    switch (mode) {
      case kScatterAdd: return old + u;
      case kScatterMultiply: return old * u;
      case kScatterMax: return static_cast<uint32_t>(std::max(o, v));
      case kScatterMin: return static_cast<uint32_t>(std::min(o, v));
    }
    return old;
  }
  const float o = as_float(old), v = as_float(u);
  switch (mode) {
    case kScatterAdd: return word(o + v);
    case kScatterMultiply: return word(o * v);
    case kScatterMax:
      if (s == Scheme::nd) return is_nan(old) ? u : (v > o ? u : old);
      return is_nan(u) ? old : (o > v ? old : u);
    case kScatterMin:
      if (s == Scheme::nd) return is_nan(old) ? u : (v < o ? u : old);
      return is_nan(u) ? old : (o < v ? old : u);
  }
  return old;
}

struct ScatterCase {
  Scheme scheme;  // flat also runs as elements
  Shape out;
  Shape shape;  // the updates' shape (flat, elements) or the indices' (nd)
  int axis;
  bool duplicates;
};

std::string case_name(const ScatterCase& c) {
  const char* schemes[] = {"flat", "elements", "nd"};
  return std::string(schemes[static_cast<int>(c.scheme)]) + " out" + shape_text(c.out) +
         (c.scheme == Scheme::nd ? " indices" : " updates") + shape_text(c.shape) +
         (c.scheme == Scheme::nd ? "" : " axis " + std::to_string(c.axis)) + (c.duplicates ? " duplicates" : " unique");
}
void PrintTo(const ScatterCase& c, std::ostream* os) { *os << case_name(c); }

const ScatterCase kCases[] = {
    {Scheme::flat, {2, 3}, {2, 2}, 1, false},
    {Scheme::flat, {6, 40}, {6, 25}, 1, false},
    {Scheme::flat, {50, 4, 3}, {30, 4, 3}, 0, false},
    {Scheme::flat, {5, 7, 9}, {5, 7, 9}, -1, false},
    {Scheme::flat, {37}, {37}, 0, false},
    {Scheme::flat, {4, 2, 6}, {4, 60, 6}, 1, true},
    {Scheme::flat, {3, 500}, {3, 300}, 1, true},
    {Scheme::flat, {3, 1, 2}, {3, 200, 2}, -2, true},
    {Scheme::elements, {3, 5, 4}, {2, 5, 3}, 1, false},  // smaller off the axis
    {Scheme::elements, {6, 9}, {4, 20}, 1, true},
    {Scheme::elements, {2, 1, 2, 3, 1, 2, 2, 3}, {2, 1, 2, 2, 1, 2, 2, 3}, 3, false},
    {Scheme::elements, {8, 3, 5}, {8, 3, 40}, 2, true},  // many rows along the inner axis
    {Scheme::elements, {5, 9, 7}, {4, 12, 6}, 1, true},  // a middle axis, larger off it
    {Scheme::elements, {7, 4, 6}, {7, 4, 5}, -1, false},
    {Scheme::nd, {4, 3}, {2, 1}, 0, false},
    {Scheme::nd, {10, 6}, {7, 1}, 0, false},
    {Scheme::nd, {5, 6, 7}, {20, 2}, 0, false},
    {Scheme::nd, {5, 6, 7}, {3, 4, 3}, 0, false},
    {Scheme::nd, {2, 3, 2, 3, 4}, {30, 4}, 0, false},
    {Scheme::nd, {8, 5}, {40, 1}, 0, true},
    {Scheme::nd, {3, 4}, {6, 0}, 0, true},  // every slice onto the only one
    {Scheme::nd, {2, 3, 2, 3, 4}, {300, 5}, 0, true},
    {Scheme::nd, {6, 41}, {30, 1}, 0, true},  // slices longer than a few groups of four
};

size_t normal_axis(const ScatterCase& c) {
  return static_cast<size_t>(c.axis < 0 ? c.axis + static_cast<int>(c.out.size()) : c.axis);
}

Shape update_shape(const ScatterCase& c) {
  return c.scheme == Scheme::nd ? host::scatter_nd_update_shape(c.out, c.shape) : c.shape;
}

// Indices valid for their axes, either all targets distinct or drawn freely
// (with duplicates); each value randomly in its negative form.
std::vector<int32_t> case_indices(const ScatterCase& c, std::mt19937& rng) {
  auto signed_form = [&](int64_t v, int64_t n) { return static_cast<int32_t>(rng() % 2 ? v : v - n); };
  if (c.scheme != Scheme::nd) {
    const size_t a = normal_axis(c);
    const int32_t n = c.out[a];
    std::vector<int32_t> idx(static_cast<size_t>(count_of(c.shape)));
    if (c.duplicates) return random_indices(idx.size(), n, rng);
    // Per line along the axis: distinct positions.
    Shape lines = c.shape;
    lines[a] = 1;
    for (int64_t l = 0; l < count_of(lines); ++l) {
      std::vector<int64_t> perm(static_cast<size_t>(n));
      std::iota(perm.begin(), perm.end(), 0);
      std::shuffle(perm.begin(), perm.end(), rng);
      std::vector<int64_t> lc = coordinates(lines, l);
      for (int32_t k = 0; k < c.shape[a]; ++k) {
        lc[a] = k;
        idx[static_cast<size_t>(flat_index(c.shape, lc))] = signed_form(perm[static_cast<size_t>(k)], n);
      }
    }
    return idx;
  }
  const auto depth = static_cast<size_t>(c.shape.back());
  const size_t tuples = static_cast<size_t>(count_of(c.shape)) / std::max<size_t>(depth, 1);
  const Shape lead(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(depth));
  std::vector<int64_t> positions(static_cast<size_t>(count_of(lead)));
  std::iota(positions.begin(), positions.end(), 0);
  std::shuffle(positions.begin(), positions.end(), rng);
  std::vector<int32_t> idx;
  for (size_t t = 0; t < tuples && depth > 0; ++t) {
    const int64_t p = c.duplicates ? static_cast<int64_t>(rng() % positions.size()) : positions[t];
    const std::vector<int64_t> comps = coordinates(lead, p);
    for (size_t j = 0; j < depth; ++j) idx.push_back(signed_form(comps[j], lead[j]));
  }
  return idx;
}

// Target of update i, from shapes.
int64_t target_of(const ScatterCase& c, const std::vector<int32_t>& idx, int64_t i) {
  if (c.scheme != Scheme::nd) {
    const size_t a = normal_axis(c);
    std::vector<int64_t> tc = coordinates(c.shape, i);
    tc[a] = wrapped(idx[static_cast<size_t>(i)], c.out[a]);
    return flat_index(c.out, tc);
  }
  const auto depth = static_cast<size_t>(c.shape.back());
  const int64_t slice = count_of(Shape(c.out.begin() + static_cast<std::ptrdiff_t>(depth), c.out.end()));
  const int64_t t = i / slice, q = i % slice;
  int64_t s = 0;
  for (size_t j = 0; j < depth; ++j) s = s * c.out[j] + wrapped(idx[static_cast<size_t>(t) * depth + j], c.out[j]);
  return s * slice + q;
}

// Values for a mode: with duplicate targets, ones whose result does not
// depend on the order of the updates; otherwise any pattern, specials
// included.
std::vector<uint32_t> values(const ScatterCase& c, Elem e, int32_t mode, size_t n, uint32_t seed, bool updates,
                             std::mt19937& rng) {
  std::vector<uint32_t> v = data_words(n, seed);
  if (e == Elem::i32 || !c.duplicates) return v;
  for (uint32_t& w : v) {
    switch (mode) {
      case kScatterAdd: w = word(static_cast<float>(static_cast<int>(rng() % 17) - 8)); break;
      case kScatterMultiply: {
        static const float kFactors[] = {0.5f, 2.0f, -1.0f, 1.0f, -2.0f, 0.25f, 4.0f, -0.5f};
        w = word(kFactors[rng() % std::size(kFactors)]);
        break;
      }
      case kScatterMax:
      case kScatterMin:
        // No signed zeros; NaN updates only where the scheme ignores them
        // whatever the order (the element-wise schemes).
        if ((w & 0x7FFFFFFFu) == 0) w = 0x3F800000u;
        if (updates && c.scheme == Scheme::nd && is_nan(w)) w &= 0xBFFFFFFFu;
        break;
      default: break;
    }
  }
  return v;
}

class ScatterTester : public ::testing::TestWithParam<ScatterCase> {};

TEST_P(ScatterTester, MatchesTheSequentialLoopUnderEverySplit) {
  const ScatterCase& c = GetParam();
  std::mt19937 rng(4321);
  const std::vector<int32_t> idx = case_indices(c, rng);
  const Shape ushape = update_shape(c);
  const auto n = static_cast<int32_t>(count_of(ushape));
  for (Elem e : {Elem::f32, Elem::i32}) {
    for (int32_t mode = kScatterNone; mode <= kScatterMin; ++mode) {
      const std::vector<uint32_t> initial = values(c, e, mode, static_cast<size_t>(count_of(c.out)), 11, false, rng);
      const std::vector<uint32_t> upd = values(c, e, mode, static_cast<size_t>(n), 23, true, rng);
      std::vector<uint32_t> expected = initial;
      std::vector<bool> any_nan(expected.size(), false);
      for (int64_t i = 0; i < n; ++i) {
        const auto t = static_cast<size_t>(target_of(c, idx, i));
        const uint32_t old = expected[t], u = upd[static_cast<size_t>(i)];
        expected[t] = combine(c.scheme, e, mode, old, u);
        // Two NaNs in an add or a multiply: which payload survives is not
        // fixed, only that the result is a NaN.
        if (e == Elem::f32 && (mode == kScatterAdd || mode == kScatterMultiply))
          any_nan[t] = is_nan(expected[t]) && (any_nan[t] || (is_nan(old) && is_nan(u)));
        else if (expected[t] != old)
          any_nan[t] = false;
      }
      const bool one_range_only = c.duplicates && mode == kScatterNone;
      SCOPED_TRACE(std::string(e == Elem::f32 ? "f32" : "i32") + " mode " + std::to_string(mode));
      std::vector<Scheme> schemes = {c.scheme};
      if (c.scheme == Scheme::flat) schemes.push_back(Scheme::elements);
      for (Scheme s : schemes) {
        const auto mode_value = static_cast<ScatterReduction>(mode);
        if (s == Scheme::flat) {
          ScatterElementsFlatRecord r = host::make_scatter_elements_flat_record(nullptr, c.out, c.axis, idx.data(),
                                                                                upd.data(), c.shape, mode_value);
          expect_under_all_splits(kernel_name(s, e), &r, [&](void* o) { r.output = o; }, n, initial, expected,
                                  any_nan, one_range_only);
        } else if (s == Scheme::elements) {
          ScatterElementsRecord r = host::make_scatter_elements_record(nullptr, c.out, c.axis, idx.data(), upd.data(),
                                                                       c.shape, mode_value);
          expect_under_all_splits(kernel_name(s, e), &r, [&](void* o) { r.output = o; }, n, initial, expected,
                                  any_nan, one_range_only);
        } else {
          ScatterNdRecord r = host::make_scatter_nd_record(nullptr, c.out, idx.data(), c.shape, upd.data(), mode_value);
          expect_under_all_splits(kernel_name(s, e), &r, [&](void* o) { r.output = o; }, n, initial, expected,
                                  any_nan, one_range_only);
        }
        if (HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace

std::vector<std::string> tk::test::scatter_table_kernels() {
  std::vector<const char*> names;
  for (const ScatterCase& c : kCases)
    for (Elem e : {Elem::f32, Elem::i32}) {
      names.push_back(kernel_name(c.scheme, e));
      if (c.scheme == Scheme::flat) names.push_back(kernel_name(Scheme::elements, e));
    }
  return {names.begin(), names.end()};
}

namespace {

INSTANTIATE_TEST_SUITE_P(Cases, ScatterTester, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScatterCase>& info) {
                           std::string s = std::to_string(info.index) + "_" + case_name(info.param);
                           for (char& ch : s)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return s;
                         });

// ---- one update onto one element: the rules of each scheme ----------------------

// Runs a one-element scatter of u onto old with `mode` through the given
// scheme and returns the element.
uint32_t scatter_one(Scheme s, Elem e, int32_t mode, uint32_t old, uint32_t u) {
  GuardedWords out(1);
  out.set(std::vector<uint32_t>{old});
  const int32_t index = -1;  // of an axis of extent 1: element 0
  const EntryFn kernel = module().kernel(kernel_name(s, e));
  if (s == Scheme::flat) {
    ScatterElementsFlatRecord r{1, 1, 1, 1, mode, 0, &u, &index, out.data()};
    host::run_on_caller(kernel, &r, 1);
  } else if (s == Scheme::elements) {
    ScatterElementsRecord r{};
    r.axis_dim_o = 1;
    r.rank = 1;
    r.reduction = mode;
    r.strides_o[0] = 1;
    r.strides_u[0] = 1;
    r.updates = &u;
    r.indices = &index;
    r.output = out.data();
    host::run_on_caller(kernel, &r, 1);
  } else {
    ScatterNdRecord r{};
    r.reduction = mode;
    r.slice_size = 1;
    r.index_depth = 1;
    r.tuple_strides[0] = 1;
    r.tuple_dims[0] = 1;
    r.indices = &index;
    r.updates = &u;
    r.output = out.data();
    host::run_on_caller(kernel, &r, 1);
  }
  EXPECT_TRUE(out.guards_intact());
  return out[0];
}

TEST(Scatter, SpecialValueRulesOfEachScheme) {
  constexpr uint32_t kOne = 0x3F800000u, kTwo = 0x40000000u, kNan = 0x7FC00123u, kNan2 = 0xFFC00456u;
  constexpr uint32_t kPlusZero = 0, kMinusZero = 0x80000000u;
  constexpr int32_t kMax = kScatterMax, kMin = kScatterMin;
  struct Row {
    int32_t mode;
    uint32_t old, u;
    uint32_t element_wise, tuple;  // result in the flat and element schemes, in the tuple scheme
  };
  const Row rows[] = {
      {kMax, kOne, kNan, kOne, kOne},
      {kMax, kNan, kOne, kOne, kOne},
      {kMax, kNan, kNan2, kNan, kNan2},  // NaN onto NaN: the update is ignored / taken
      {kMax, kPlusZero, kMinusZero, kMinusZero, kPlusZero},
      {kMax, kMinusZero, kPlusZero, kPlusZero, kMinusZero},
      {kMax, kOne, kTwo, kTwo, kTwo},
      {kMax, kTwo, kOne, kTwo, kTwo},
      {kMin, kOne, kNan, kOne, kOne},
      {kMin, kNan, kOne, kOne, kOne},
      {kMin, kPlusZero, kMinusZero, kMinusZero, kPlusZero},
      {kMin, kMinusZero, kPlusZero, kPlusZero, kMinusZero},
      {kMin, kOne, kTwo, kOne, kOne},
      {kScatterNone, kOne, kNan2, kNan2, kNan2},
      {kScatterNone, kPlusZero, kMinusZero, kMinusZero, kMinusZero},
      {kScatterAdd, kMinusZero, kMinusZero, kMinusZero, kMinusZero},
      {kScatterAdd, kMinusZero, kPlusZero, kPlusZero, kPlusZero},
      {kScatterAdd, kOne, kNan, kNan, kNan},
      {kScatterMultiply, kMinusZero, kOne, kMinusZero, kMinusZero},
      {kScatterMultiply, kTwo, kTwo, 0x40800000u, 0x40800000u},
  };
  for (const Row& row : rows) {
    for (Scheme s : {Scheme::flat, Scheme::elements, Scheme::nd}) {
      const uint32_t expected = s == Scheme::nd ? row.tuple : row.element_wise;
      EXPECT_EQ(scatter_one(s, Elem::f32, row.mode, row.old, row.u), expected)
          << kernel_name(s, Elem::f32) << " mode " << row.mode << " old 0x" << std::hex << row.old << " u 0x" << row.u;
    }
  }
}

TEST(Scatter, IntegerModesWrapAndCompareSigned) {
  struct Row {
    int32_t mode;
    int32_t old, u, expected;
  };
  const Row rows[] = {
      {kScatterAdd, 0x7FFFFFFF, 1, INT32_MIN},
      {kScatterMultiply, 65536, 65536, 0},
      {kScatterMultiply, INT32_MIN, -1, INT32_MIN},
      {kScatterMax, -1, 0, 0},
      {kScatterMin, -1, 0, -1},
      {kScatterMax, INT32_MIN, INT32_MAX, INT32_MAX},
      {kScatterNone, 5, -7, -7},
  };
  for (const Row& row : rows)
    for (Scheme s : {Scheme::flat, Scheme::elements, Scheme::nd})
      EXPECT_EQ(static_cast<int32_t>(scatter_one(s, Elem::i32, row.mode, static_cast<uint32_t>(row.old),
                                                 static_cast<uint32_t>(row.u))),
                row.expected)
          << kernel_name(s, Elem::i32) << " mode " << row.mode;
}

TEST(Scatter, InvalidModesWriteNothing) {
  for (int32_t mode : {5, 6, -1, 100, INT32_MIN, INT32_MAX})
    for (Scheme s : {Scheme::flat, Scheme::elements, Scheme::nd})
      for (Elem e : {Elem::f32, Elem::i32})
        EXPECT_EQ(scatter_one(s, e, mode, 0x12345678u, 0x3F800000u), 0x12345678u) << kernel_name(s, e) << " mode " << mode;
  // The flat scheme tests the mode before it reads any index or update.
  GuardedWords out(8);
  ScatterElementsFlatRecord r{4, 1, 1, 4, 7, 0, nullptr, nullptr, out.data()};
  for (Elem e : {Elem::f32, Elem::i32}) {
    pool().parallel_for(module().kernel(kernel_name(Scheme::flat, e)), &r, 8, 1);
    EXPECT_TRUE(out.untouched());
  }
}

// ---- worked examples ---------------------------------------------------------------

TEST(Scatter, WorkedExamples) {
  {
    // 2 x 3 output along axis 1, indices {{-1, 0}, {1, 1}}, updates
    // {{a, b}, {c, d}}, mode none: a to (0, 2), b to (0, 0), c then d to (1, 1).
    const std::vector<int32_t> idx = {-1, 0, 1, 1};
    const std::vector<uint32_t> upd = {0xA, 0xB, 0xC, 0xD};
    ScatterElementsFlatRecord r{3, 1, 1, 2, kScatterNone, 0, upd.data(), idx.data(), nullptr};
    expect_under_all_splits("scatter_elements_flat_f32", &r, [&](void* o) { r.output = o; }, 4, {1, 2, 3, 4, 5, 6},
                            {0xB, 2, 0xA, 4, 0xD, 6}, {}, true);
  }
  {
    // 4 x 3 output, tuples {-1}, {0}: the first three updates into row 3,
    // the next three into row 0.
    const std::vector<int32_t> idx = {-1, 0};
    const std::vector<uint32_t> upd = {0xA0, 0xA1, 0xA2, 0xB0, 0xB1, 0xB2};
    ScatterNdRecord r{};
    r.reduction = kScatterNone;
    r.slice_size = 3;
    r.index_depth = 1;
    r.tuple_strides[0] = 1;
    r.tuple_dims[0] = 4;
    r.indices = idx.data();
    r.updates = upd.data();
    std::vector<uint32_t> initial(12, 7), expected = initial;
    for (int k = 0; k < 3; ++k) {
      expected[9 + k] = upd[k];
      expected[k] = upd[3 + k];
    }
    expect_under_all_splits("scatter_nd_f32", &r, [&](void* o) { r.output = o; }, 6, initial, expected);
  }
  {
    // Depth 0: every slice is added onto slice 0.
    const std::vector<uint32_t> upd = {1, 2, 3, 10, 20, 30, 100, 200, 300};
    ScatterNdRecord r{};
    r.reduction = kScatterAdd;
    r.slice_size = 3;
    r.updates = upd.data();
    expect_under_all_splits("scatter_nd_i32", &r, [&](void* o) { r.output = o; }, 9, {5, 5, 5, 9},
                            {116, 227, 338, 9});
  }
}

TEST(Scatter, DuplicatesInOneRangeApplyInAscendingOrder) {
  // Float add in order: (1e8 + 1) + 1 - 1e8 is not 1e8 - 1e8 + 2.
  const std::vector<int32_t> idx = {0, 0, 0, 0};
  const std::vector<float> upd = {1e8f, 1.0f, 1.0f, -1e8f};
  for (Scheme s : {Scheme::flat, Scheme::elements}) {
    GuardedWords out(1);
    out.set(std::vector<uint32_t>{0});
    const EntryFn kernel = module().kernel(kernel_name(s, Elem::f32));
    if (s == Scheme::flat) {
      ScatterElementsFlatRecord r{1, 1, 1, 4, kScatterAdd, 0, upd.data(), idx.data(), out.data()};
      host::run_on_caller(kernel, &r, 4);
    } else {
      ScatterElementsRecord r = host::make_scatter_elements_record(out.data(), Shape{1}, 0, idx.data(), upd.data(),
                                                                   Shape{4}, kScatterAdd);
      host::run_on_caller(kernel, &r, 4);
    }
    float expected = 0.0f;
    for (float u : upd) expected = expected + u;
    EXPECT_EQ(out[0], word(expected)) << kernel_name(s, Elem::f32);
  }
}

// ---- concurrency: duplicate targets across ranges running at once ------------

// Many workers take the updates a few at a time; every update hits one of
// a few targets. The integer totals must be exact, float sums of integers
// too, max the largest update, mode none one of the updates for the target.
TEST(ScatterConcurrency, DuplicateTargetsGiveExactTotals) {
  static host::ThreadPool many(12);
  constexpr int32_t kUpdates = 12000, kTargets = 7;
  std::mt19937 rng(77);
  std::vector<int32_t> idx(kUpdates);
  std::vector<int32_t> iu(kUpdates);
  std::vector<float> fu(kUpdates);
  for (int32_t i = 0; i < kUpdates; ++i) {
    idx[i] = static_cast<int32_t>(rng() % (2 * kTargets)) - kTargets;
    iu[i] = static_cast<int32_t>(rng());
    fu[i] = static_cast<float>(static_cast<int>(rng() % 201) - 100);
  }
  std::vector<int64_t> want_target(kUpdates);
  for (int32_t i = 0; i < kUpdates; ++i) want_target[i] = wrapped(idx[i], kTargets);
  for (int32_t batch : {1, 3, 16}) {
    for (int32_t mode : {kScatterAdd, kScatterMultiply, kScatterMax, kScatterNone}) {
      for (Elem e : {Elem::i32, Elem::f32}) {
        const void* updates = e == Elem::i32 ? static_cast<const void*>(iu.data()) : fu.data();
        std::vector<uint32_t> expected(kTargets, e == Elem::i32 ? 1u : word(1.0f));
        std::vector<std::set<uint32_t>> candidates(kTargets);
        for (int32_t i = 0; i < kUpdates; ++i) {
          const uint32_t u = e == Elem::i32 ? static_cast<uint32_t>(iu[i]) : word(fu[i]);
          auto& x = expected[static_cast<size_t>(want_target[i])];
          if (mode == kScatterMultiply && e == Elem::f32) continue;  // not exact: left out
          x = combine(Scheme::elements, e, mode, x, u);
          candidates[static_cast<size_t>(want_target[i])].insert(u);
        }
        if (mode == kScatterMultiply && e == Elem::f32) continue;
        for (Scheme s : {Scheme::flat, Scheme::elements, Scheme::nd}) {
          std::vector<uint32_t> out(kTargets, e == Elem::i32 ? 1u : word(1.0f));
          const EntryFn kernel = module().kernel(kernel_name(s, e));
          const auto reduction = static_cast<ScatterReduction>(mode);
          if (s == Scheme::flat) {
            ScatterElementsFlatRecord r = host::make_scatter_elements_flat_record(
                out.data(), Shape{kTargets}, 0, idx.data(), updates, Shape{kUpdates}, reduction);
            many.parallel_for(kernel, &r, kUpdates, batch);
          } else if (s == Scheme::elements) {
            ScatterElementsRecord r = host::make_scatter_elements_record(out.data(), Shape{kTargets}, 0, idx.data(),
                                                                         updates, Shape{kUpdates}, reduction);
            many.parallel_for(kernel, &r, kUpdates, batch);
          } else {
            ScatterNdRecord r = host::make_scatter_nd_record(out.data(), Shape{kTargets}, idx.data(),
                                                             Shape{kUpdates, 1}, updates, reduction);
            many.parallel_for(kernel, &r, kUpdates, batch);
          }
          for (int32_t t = 0; t < kTargets; ++t) {
            if (mode == kScatterNone)
              EXPECT_TRUE(candidates[t].count(out[t]) == 1) << kernel_name(s, e) << " target " << t;
            else
              EXPECT_EQ(out[t], expected[t]) << kernel_name(s, e) << " mode " << mode << " batch " << batch
                                             << " target " << t;
          }
        }
      }
    }
  }
}

// Along an inner axis the updates of one outer slab reach that slab's
// elements only: a range that holds whole slabs applies them in ascending
// order whatever runs beside it, so order-sensitive float sums come out
// exactly as the sequential loop gives them; ranges that cut slabs still
// give exact totals where the order does not matter.
TEST(ScatterConcurrency, OuterSlabsOfInnerAxes) {
  static host::ThreadPool many(12);
  struct Layout {
    Shape out, updates;
    int axis;
  };
  const Layout layouts[] = {{{40, 5}, {40, 300}, 1}, {{6, 4, 30}, {6, 90, 30}, 1}, {{6, 3, 2, 9}, {6, 3, 50, 9}, 2}};
  std::mt19937 rng(91);
  for (const Layout& l : layouts) {
    const int64_t slab = count_of(l.updates) / count_of(Shape(l.updates.begin(), l.updates.begin() + l.axis));
    const auto n = static_cast<int32_t>(count_of(l.updates));
    const std::vector<int32_t> idx = random_indices(static_cast<size_t>(n), l.out[static_cast<size_t>(l.axis)], rng);
    const ScatterCase c{Scheme::elements, l.out, l.updates, l.axis, true};
    for (bool whole_slabs : {true, false}) {
      // Whole slabs per range: any magnitudes; cut slabs: small integers.
      std::vector<float> upd(static_cast<size_t>(n));
      for (float& u : upd)
        u = whole_slabs ? std::ldexp(static_cast<float>(rng() % 1000) + 0.1f, static_cast<int>(rng() % 40) - 20)
                        : static_cast<float>(static_cast<int>(rng() % 17) - 8);
      std::vector<uint32_t> expected(static_cast<size_t>(count_of(l.out)), word(0.5f));
      for (int64_t i = 0; i < n; ++i) {
        auto& x = expected[static_cast<size_t>(target_of(c, idx, i))];
        x = word(as_float(x) + upd[static_cast<size_t>(i)]);
      }
      const std::vector<int32_t> batches = whole_slabs ? std::vector<int32_t>{static_cast<int32_t>(slab),
                                                                              static_cast<int32_t>(3 * slab)}
                                                       : std::vector<int32_t>{1, 7, static_cast<int32_t>(slab) + 5};
      for (int32_t batch : batches) {
        for (Scheme s : {Scheme::flat, Scheme::elements}) {
          if (s == Scheme::flat && l.out.size() != 2) continue;  // flat needs equal extents off the axis
          if (s == Scheme::flat && l.out[0] != l.updates[0]) continue;
          std::vector<uint32_t> out(expected.size(), word(0.5f));
          const EntryFn kernel = module().kernel(kernel_name(s, Elem::f32));
          if (s == Scheme::flat) {
            ScatterElementsFlatRecord r = host::make_scatter_elements_flat_record(
                out.data(), l.out, l.axis, idx.data(), upd.data(), l.updates, kScatterAdd);
            many.parallel_for(kernel, &r, n, batch);
          } else {
            ScatterElementsRecord r = host::make_scatter_elements_record(out.data(), l.out, l.axis, idx.data(),
                                                                         upd.data(), l.updates, kScatterAdd);
            many.parallel_for(kernel, &r, n, batch);
          }
          EXPECT_EQ(out, expected) << kernel_name(s, Elem::f32) << " updates" << shape_text(l.updates) << " batch "
                                   << batch;
        }
      }
    }
  }
}

// Output strides under which different outer slabs reach the same elements
// (here every row of the updates lands on output row 0): ranges of whole
// slabs must still update atomically, and the totals stay exact.
TEST(ScatterConcurrency, OverlappingOutputSlabsStayAtomic) {
  static host::ThreadPool many(12);
  constexpr int32_t kRows = 48, kColumns = 5, kPerRow = 200;
  std::mt19937 rng(29);
  const int32_t n = kRows * kPerRow;
  const std::vector<int32_t> idx = random_indices(static_cast<size_t>(n), kColumns, rng);
  std::vector<int32_t> upd(static_cast<size_t>(n));
  for (int32_t& u : upd) u = static_cast<int32_t>(rng());
  std::vector<uint32_t> expected(kColumns, 7u);
  for (int32_t i = 0; i < n; ++i)
    expected[static_cast<size_t>(wrapped(idx[i], kColumns))] += static_cast<uint32_t>(upd[i]);
  for (int32_t batch : {kPerRow, 4 * kPerRow}) {
    std::vector<uint32_t> out(kColumns, 7u);
    ScatterElementsRecord r = host::make_scatter_elements_record(out.data(), Shape{kRows, kColumns}, 1, idx.data(),
                                                                 upd.data(), Shape{kRows, kPerRow}, kScatterAdd);
    r.strides_o[0] = 0;
    many.parallel_for(module().kernel("scatter_elements_i32"), &r, n, batch);
    EXPECT_EQ(out, expected) << "batch " << batch;
  }
}

// Slices of duplicate tuples taken by many workers at once, in ranges that
// cut slices anywhere and with the output at every offset against the
// 16-byte grid: every total must be exact.
TEST(ScatterConcurrency, SlicesOfDuplicateTuples) {
  static host::ThreadPool many(12);
  constexpr int32_t kRows = 5, kSlice = 27, kTuples = 700;
  std::mt19937 rng(13);
  std::vector<int32_t> idx(kTuples);
  for (int32_t& v : idx) v = static_cast<int32_t>(rng() % (2 * kRows)) - kRows;
  const int32_t n = kTuples * kSlice;
  std::vector<int32_t> iu(n);
  std::vector<float> fu(n);
  for (int32_t i = 0; i < n; ++i) {
    iu[i] = static_cast<int32_t>(rng());
    fu[i] = static_cast<float>(static_cast<int>(rng() % 201) - 100);
  }
  for (int32_t mode : {kScatterAdd, kScatterMultiply, kScatterMax, kScatterMin}) {
    for (Elem e : {Elem::i32, Elem::f32}) {
      if (e == Elem::f32 && mode == kScatterMultiply) continue;  // not exact in any order
      const void* updates = e == Elem::i32 ? static_cast<const void*>(iu.data()) : fu.data();
      const uint32_t initial = e == Elem::i32 ? 3u : word(0.5f);
      std::vector<uint32_t> expected(kRows * kSlice, initial);
      for (int32_t i = 0; i < n; ++i) {
        const int64_t row = wrapped(idx[static_cast<size_t>(i / kSlice)], kRows);
        const auto t = static_cast<size_t>(row * kSlice + i % kSlice);
        expected[t] = combine(Scheme::nd, e, mode, expected[t],
                              e == Elem::i32 ? static_cast<uint32_t>(iu[i]) : word(fu[i]));
      }
      for (int32_t batch : {1, 7, kSlice, 100}) {
        // Offsets 0 to 3 words into the buffer move the slices against the
        // 16-byte grid.
        for (size_t shift = 0; shift < 4; ++shift) {
          std::vector<uint32_t> buffer(expected.size() + 4, initial);
          ScatterNdRecord r = host::make_scatter_nd_record(buffer.data() + shift, Shape{kRows, kSlice}, idx.data(),
                                                           Shape{kTuples, 1}, updates,
                                                           static_cast<ScatterReduction>(mode));
          many.parallel_for(module().kernel(kernel_name(Scheme::nd, e)), &r, n, batch);
          const std::vector<uint32_t> got(buffer.begin() + static_cast<std::ptrdiff_t>(shift),
                                          buffer.begin() + static_cast<std::ptrdiff_t>(shift + expected.size()));
          EXPECT_EQ(got, expected) << kernel_name(Scheme::nd, e) << " mode " << mode << " batch " << batch
                                   << " shift " << shift;
        }
      }
    }
  }
}

}  // namespace
