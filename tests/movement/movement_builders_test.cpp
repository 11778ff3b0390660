// The host's movement record builders against numpy semantics: each job is
// run through the module and compared with a result computed from the
// numpy-level description by plain index loops (not from the record), so
// the builder's views, merges and offsets are what is tested.
#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

#include "common/harness.h"
#include "common/module_fixture.h"
#include "tk_host/movement.h"

using namespace tk;
using host::Shape;
using host::SliceAxis;
using test::GuardedWords;

namespace {

// Each test fills an input with pattern words and walks the output by flat index. It turns the
// index into coordinates with coords, maps them to input coordinates by the operation's own rule
// and reads the input through flat to get the expected words. The builder's job then goes through
// run into a guarded buffer, which is compared afterwards. Records carry raw pointers, so inputs
// and outputs must outlive the run. Builder calls with null buffers only inspect the record or the
// exception and are not run.
size_t count(const Shape& s) { return static_cast<size_t>(host::element_count(s)); }

// Tests with several operands give each its own seed, so a word fetched from the wrong operand can
// show up as a mismatch.
std::vector<uint32_t> pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = test::pattern_word(i, seed);
  return v;
}

// Row-major coordinates of flat index i.
std::vector<int64_t> coords(const Shape& s, int64_t i) {
  std::vector<int64_t> c(s.size());
  // Peels axes off from the innermost: 17 in {2, 3, 4} gives 17 % 4 = 1, then 4 % 3 = 1, then 1,
  // so {1, 1, 1}. Testing k before the decrement keeps the unsigned counter from wrapping. A zero
  // extent would divide by zero, so callers must not ask for coordinates in an empty shape.
  for (size_t k = s.size(); k-- > 0;) {
    c[k] = i % s[k];
    i /= s[k];
  }
  return c;
}
// Inverse of coords, folding from the outermost axis: {1, 1, 1} in {2, 3, 4} goes 1, 1 * 3 + 1 =
// 4, 4 * 4 + 1 = 17. `c` needs an entry for each axis of `s`.
int64_t flat(const Shape& s, const std::vector<int64_t>& c) {
  int64_t i = 0;
  for (size_t k = 0; k < s.size(); ++k) i = i * s[k] + c[k];
  return i;
}

// The kernel gets the address of the record inside `job`, so the job must live until the call
// returns. The default batch of 7 ends inside rows, for example in the 4 x 5 result of the first
// slice, so ranges also start in mid-row.
template <typename Record>
void run(const char* kernel, host::MovementJob<Record>& job, int32_t batch = 7) {
  test::pool().parallel_for(test::module().kernel(kernel), &job.record, job.count, batch);
}

}  // namespace

TEST(MovementBuilders, SliceAndAssignFollowPythonSlices) {
  // Expected index lists per axis, written out by hand.
  struct Case {
    Shape shape;
    // Start, stop and step; {} leaves a bound open. On an extent of 13, {-2, 0, -5} starts at 11
    // and stops before 0, giving 11, 6, 1. Bounds beyond the axis are clamped, and trailing axes
    // left out are taken whole.
    std::vector<SliceAxis> axes;
    // picks[k] lists the input indices taken on axis k, in output order.
    std::vector<std::vector<int64_t>> picks;
  } cases[] = {
      {{9, 13}, {{1, 8, 2}, {{}, {}, -3}}, {{1, 3, 5, 7}, {12, 9, 6, 3, 0}}},
      {{9, 13}, {{-1, {}, -4}, {-2, 0, -5}}, {{8, 4, 0}, {11, 6, 1}}},
      {{6, 7}, {{-100, 100, 2}, {5, -100, -2}}, {{0, 2, 4}, {5, 3, 1}}},
      {{4, 5, 6}, {{2, 3, 1}, {{}, {}, 1}, {4, 1, -1}}, {{2}, {0, 1, 2, 3, 4}, {4, 3, 2}}},
      {{5, 4}, {{3, 3, 1}}, {{}, {0, 1, 2, 3}}},
  };
  for (const Case& c : cases) {
    const std::vector<uint32_t> in = pattern(count(c.shape));
    Shape out_shape;
    // An empty pick list makes an extent of 0. The last case then expects no words, and the loop
    // that calls coords does not run.
    for (const auto& p : c.picks) out_shape.push_back(static_cast<int32_t>(p.size()));
    std::vector<uint32_t> expected(count(out_shape));
    for (size_t i = 0; i < expected.size(); ++i) {
      const auto oc = coords(out_shape, static_cast<int64_t>(i));
      std::vector<int64_t> ic(c.shape.size());
      // In the first case output {1, 2} reads input {3, 6}, which is word 3 * 13 + 6 = 45.
      for (size_t k = 0; k < ic.size(); ++k) ic[k] = c.picks[k][oc[k]];
      expected[i] = in[flat(c.shape, ic)];
    }
    GuardedWords out(expected.size());
    auto job = host::make_slice(in.data(), c.shape, out.data(), c.axes);
    EXPECT_EQ(job.shape, out_shape);
    run("strided_slice_b32", job);
    EXPECT_TRUE(out.holds(expected));

    // Assigning the slice back into a blank target puts each value where it
    // came from and leaves the rest alone.
    GuardedWords target(in.size(), 0, 0);
    auto assign = host::make_slice_assign(target.data(), c.shape, expected.data(), c.axes);
    run("strided_slice_assign_b32", assign);
    std::vector<uint32_t> back(in.size(), 0);
    for (size_t i = 0; i < expected.size(); ++i) {
      const auto oc = coords(out_shape, static_cast<int64_t>(i));
      std::vector<int64_t> ic(c.shape.size());
      for (size_t k = 0; k < ic.size(); ++k) ic[k] = c.picks[k][oc[k]];
      // The same mapping used for writing. A slice with a nonzero step picks no element twice, so
      // the order of these writes does not matter.
      back[flat(c.shape, ic)] = expected[i];
    }
    EXPECT_TRUE(target.holds(back));
  }
  // A step of 0 would never advance, so the builder must reject it.
  EXPECT_THROW(host::make_slice(nullptr, Shape{3}, nullptr, std::vector<SliceAxis>{{0, 3, 0}}), std::invalid_argument);
}

TEST(MovementBuilders, TransposeByPermutation) {
  const std::vector<std::pair<Shape, Shape>> cases = {
      {{3, 4, 5, 2}, {2, 0, 3, 1}}, {{3, 4, 5, 2}, {0, 1, 3, 2}}, {{70, 33}, {1, 0}}, {{2, 3, 4}, {0, 1, 2}}};
  for (const auto& [shape, perm] : cases) {
    const std::vector<uint32_t> in = pattern(count(shape));
    Shape out_shape(shape.size());
    // perm[k] names the input axis that becomes output axis k.
    for (size_t k = 0; k < shape.size(); ++k) out_shape[k] = shape[perm[k]];
    std::vector<uint32_t> expected(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      const auto oc = coords(out_shape, static_cast<int64_t>(i));
      std::vector<int64_t> ic(shape.size());
      // Output coordinate k therefore belongs to input axis perm[k]. With {2, 0, 3, 1}, output {4,
      // 2, 1, 3} reads input {2, 3, 4, 1}.
      for (size_t k = 0; k < shape.size(); ++k) ic[perm[k]] = oc[k];
      expected[i] = in[flat(shape, ic)];
    }
    GuardedWords out(in.size());
    auto job = host::make_transpose(in.data(), shape, out.data(), perm);
    EXPECT_EQ(job.shape, out_shape);
    run("strided_copy_b32", job);
    EXPECT_TRUE(out.holds(expected));
  }
  // The identity merges into one axis, a matrix transpose keeps two.
  EXPECT_EQ(host::make_transpose(nullptr, Shape{2, 3, 4}, nullptr, Shape{0, 1, 2}).record.rank, 1);
  // Input axes 1 and 2 stay neighbours in order and merge into one of 6; the batch axis and the
  // moved axis stay separate, which leaves three.
  EXPECT_EQ(host::make_transpose(nullptr, Shape{5, 2, 3, 4}, nullptr, Shape{0, 3, 1, 2}).record.rank, 3);
  // Axis 0 is named twice and axis 1 not at all, so this is no permutation.
  EXPECT_THROW(host::make_transpose(nullptr, Shape{2, 3}, nullptr, Shape{0, 0}), std::invalid_argument);
}

// Batches of whole groups of 16 input elements along the axis the
// permutation moves out, about four a worker; 0 where the kernel does not
// transpose or the axis is no multiple of 16. A job run in such batches
// gives the transposed tensor.
TEST(MovementBuilders, SuggestedBatchOfTransposesKeepsInputLinesWhole) {
  struct Row {
    Shape shape, perm;
    int32_t workers;
    int32_t batch;
  };
  // The batch is the number of groups divided by four times the workers, rounded up, times the
  // group size. For 4096 x 4096 there are 256 groups of 16 * 4096 = 65536 elements, and 256 / 60
  // rounds up to 5.
  const Row rows[] = {
      {{256, 256, 256}, {2, 1, 0}, 15, 1 << 20},     // 16 groups of 256 x 256 x 16: one each
      {{256, 256, 256}, {2, 1, 0}, 1, 4 << 20},      // four a worker
      {{16, 1024, 1024}, {0, 2, 1}, 15, 18 * 16384}, // 1024 groups of 16 rows
      {{4096, 4096}, {1, 0}, 15, 5 * 65536},
      {{4096, 4096}, {1, 0}, 0, 64 * 65536},         // below 1 worker: one
      {{32, 3, 48}, {2, 1, 0}, 2, 32 * 3 * 16},
      {{64, 4}, {1, 0}, 15, 0},                      // an axis of 4: no whole groups
      {{6, 5, 7}, {2, 1, 0}, 4, 0},
      {{2, 3, 4}, {0, 1, 2}, 4, 0},                  // a plain copy
  };
  for (const Row& row : rows) {
    const auto job = host::make_transpose(nullptr, row.shape, nullptr, row.perm);
    EXPECT_EQ(host::suggested_batch(job.record, row.workers), row.batch) << ::testing::PrintToString(row.shape);
  }
  const Shape shape{32, 3, 48}, perm{2, 1, 0};
  const std::vector<uint32_t> in = pattern(count(shape));
  GuardedWords out(in.size());
  auto job = host::make_transpose(in.data(), shape, out.data(), perm);
  // Three groups among two workers give one group a batch: 1536 of the 4608 elements.
  run("strided_copy_b32", job, host::suggested_batch(job.record, 2));
  std::vector<uint32_t> expected(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const auto oc = coords(job.shape, static_cast<int64_t>(i));
    // Reversing three axes is its own inverse, so the output coordinates are simply read
    // backwards.
    expected[i] = in[flat(shape, {oc[2], oc[1], oc[0]})];
  }
  EXPECT_TRUE(out.holds(expected));
}

TEST(MovementBuilders, ExpandAndTile) {
  struct Case {
    Shape in, out;
    bool tile;  // `out` holds the repetitions
  } cases[] = {{{3, 1}, {2, 3, 5}, false}, {{1, 4}, {6, 4}, false}, {{2, 3}, {3, 2}, true}, {{5}, {2, 1, 3}, true}};
  for (const Case& c : cases) {
    const std::vector<uint32_t> in = pattern(count(c.in));
    Shape out_shape = c.out, in_shape = c.in;
    if (c.tile) {
      const size_t rank = std::max(c.in.size(), c.out.size());
      // The shorter of shape and repetitions gets leading ones: {5} by {2, 1, 3} becomes {1, 1, 5}
      // and yields {2, 1, 15}.
      in_shape.insert(in_shape.begin(), rank - c.in.size(), 1);
      out_shape.insert(out_shape.begin(), rank - c.out.size(), 1);
      for (size_t k = 0; k < rank; ++k) out_shape[k] *= in_shape[k];
    }
    const size_t rank = out_shape.size();
    // Pads the input of an expand to the output rank. A tiled input already has that rank, so
    // nothing is added.
    in_shape.insert(in_shape.begin(), rank - in_shape.size(), 1);
    std::vector<uint32_t> expected(count(out_shape));
    for (size_t i = 0; i < expected.size(); ++i) {
      const auto oc = coords(out_shape, static_cast<int64_t>(i));
      std::vector<int64_t> ic(rank);
      for (size_t k = 0; k < rank; ++k) ic[k] = oc[k] % in_shape[k];  // broadcast (extent 1) and tiling alike
      expected[i] = in[flat(in_shape, ic)];
    }
    GuardedWords out(expected.size());
    auto job = c.tile ? host::make_tile(in.data(), c.in, out.data(), c.out)
                      : host::make_expand(in.data(), c.in, out.data(), c.out);
    EXPECT_EQ(job.shape, c.tile ? out_shape : c.out);
    run("expand_b32", job);
    EXPECT_TRUE(out.holds(expected));
  }
  // A row broadcast to a matrix is one periodic axis.
  EXPECT_EQ(host::make_expand(nullptr, Shape{4096}, nullptr, Shape{4096, 4096}).record.rank, 1);
  // 3 does not divide 4, so the row cannot repeat to fill the output.
  EXPECT_THROW(host::make_expand(nullptr, Shape{3}, nullptr, Shape{4}), std::invalid_argument);
}

TEST(MovementBuilders, ConcatThenSplitRoundTrips) {
  const std::vector<Shape> shapes = {{3, 2, 5}, {3, 4, 5}, {3, 1, 5}};
  std::vector<std::vector<uint32_t>> parts;
  std::vector<host::TensorRef> refs;
  for (size_t k = 0; k < shapes.size(); ++k) {
    parts.push_back(pattern(count(shapes[k]), static_cast<uint32_t>(k + 3)));
    // The stored pointer stays valid when `parts` grows, because moving an inner vector keeps its
    // heap buffer.
    refs.push_back({parts.back().data(), shapes[k]});
  }
  GuardedWords out(3 * 7 * 5);
  // Axis -2 of three is axis 1. Each job writes one part's blocks, so the output is complete only
  // after the whole loop.
  for (auto& job : host::make_concat(refs, out.data(), -2)) {
    EXPECT_EQ(job.shape, (Shape{3, 7, 5}));
    run("copy_blocks_b32", job, 1);
  }
  std::vector<uint32_t> expected;
  // Each outer row takes 10, 20 and 5 words from the three parts in turn, 35 in all.
  for (int o = 0; o < 3; ++o)
    for (size_t k = 0; k < shapes.size(); ++k)
      for (int j = 0; j < shapes[k][1] * 5; ++j) expected.push_back(parts[k][o * shapes[k][1] * 5 + j]);
  EXPECT_TRUE(out.holds(expected));

  std::vector<GuardedWords> pieces;
  for (const Shape& s : shapes) pieces.emplace_back(count(s));
  // Taken only after all pieces exist, since growing the vector may relocate them.
  void* outs[] = {pieces[0].data(), pieces[1].data(), pieces[2].data()};
  const int32_t extents[] = {2, 4, 1};
  // Splits the concatenation's result, so the loop above must have run first.
  for (auto& job : host::make_split(out.data(), Shape{3, 7, 5}, outs, 1, extents)) run("copy_blocks_b32", job, 2);
  for (size_t k = 0; k < shapes.size(); ++k) EXPECT_TRUE(pieces[k].holds(parts[k])) << k;
}

TEST(MovementBuilders, WhereBroadcastsAllThree) {
  const Shape c_shape{4, 1, 6}, a_shape{5, 1}, b_shape{1, 5, 6}, out_shape{4, 5, 6};
  std::vector<int32_t> cond(count(c_shape));
  // Every third condition is 0; the others hold their own index, so true is not just the value 1.
  for (size_t i = 0; i < cond.size(); ++i) cond[i] = (i * 7) % 3 == 0 ? 0 : static_cast<int32_t>(i);
  const std::vector<uint32_t> a = pattern(count(a_shape), 2), b = pattern(count(b_shape), 3);
  std::vector<uint32_t> expected(count(out_shape));
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto oc = coords(out_shape, static_cast<int64_t>(i));
    const bool t = cond[flat(c_shape, {oc[0], 0, oc[2]})] != 0;
    // Shapes align at the right: `a` varies only along output axis 1, and `b` repeats over axis 0.
    expected[i] = t ? a[flat(a_shape, {oc[1], 0})] : b[flat(b_shape, {0, oc[1], oc[2]})];
  }
  GuardedWords out(expected.size());
  auto job = host::make_where(cond.data(), c_shape, a.data(), a_shape, b.data(), b_shape, out.data());
  EXPECT_EQ(job.shape, out_shape);
  run("where_b32", job);
  EXPECT_TRUE(out.holds(expected));
}

TEST(MovementBuilders, OneHotPlacesTheNewAxis) {
  const Shape idx_shape{3, 4};
  std::vector<int32_t> idx(12);
  for (int i = 0; i < 12; ++i) idx[i] = i % 7 - 3;  // -3 .. 3 with depth 3: -3..-1 wrap, 3 matches nothing
  for (int axis : {0, 1, 2, -1}) {
    // Axis -1 counts in the output's rank of 3, so the new axis goes last.
    const int a = axis < 0 ? 2 : axis;
    Shape out_shape = idx_shape;
    out_shape.insert(out_shape.begin() + a, 3);
    std::vector<uint32_t> expected(count(out_shape));
    for (size_t i = 0; i < expected.size(); ++i) {
      auto oc = coords(out_shape, static_cast<int64_t>(i));
      const int64_t cls = oc[a];
      // Without the class coordinate, what remains addresses the index tensor.
      oc.erase(oc.begin() + a);
      int32_t v = idx[flat(idx_shape, oc)];
      // One wrap only: -3 becomes class 0, while 3 stays out of range and its whole line gets the
      // off value 9.
      if (v < 0) v += 3;
      expected[i] = v == cls ? 7u : 9u;
    }
    GuardedWords out(expected.size());
    auto job = host::make_one_hot(idx.data(), idx_shape, out.data(), 3, axis, 7, 9);
    EXPECT_EQ(job.shape, out_shape);
    run("one_hot_b32", job);
    EXPECT_TRUE(out.holds(expected)) << axis;
  }
}

TEST(MovementBuilders, TriuTrilOverTheLastTwoAxes) {
  const Shape shape{2, 5, 6};
  const std::vector<uint32_t> in = pattern(count(shape));
  for (int32_t k : {-2, 0, 3}) {
    for (bool upper : {true, false}) {
      std::vector<uint32_t> expected(in.size());
      for (size_t i = 0; i < in.size(); ++i) {
        const auto c = coords(shape, static_cast<int64_t>(i));
        // Column minus row, so k = 3 leaves the upper triangle columns 3 to 5 of row 0.
        const int64_t d = c[2] - c[1];
        expected[i] = (upper ? d >= k : d <= k) ? in[i] : 0u;
      }
      GuardedWords out(in.size());
      auto job = host::make_triangle(in.data(), shape, out.data(), k);
      // Counted in rows over both matrices, 2 * 5, not in elements.
      EXPECT_EQ(job.count, 10);
      // Batches of 3 rows make rows 3 to 5 one range, which crosses from the first matrix into the
      // second.
      run(upper ? "triangle_upper_b32" : "triangle_lower_b32", job, 3);
      EXPECT_TRUE(out.holds(expected)) << k << upper;
    }
  }
}
