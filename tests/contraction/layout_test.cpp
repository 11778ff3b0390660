// matmul_f32 and reduce_sum_f32 over records written by hand in the layouts a
// host may produce without knowing which are fast: axes split in two that
// merge back, operands whose roles are exchanged, batch axes stepping either
// operand or both, transposed and permuted storage, reductions over runs of
// axes that do not merge, dot products, broadcast output axes, and the
// records of the layer builders (the transposed convolution's column
// product, group sums). Each is checked against the sequential reference
// under every range split, walked backwards, with its roles swapped and
// through the general path (contraction_tester.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/catalogue_file.h"
#include "contraction/contraction_tester.h"
#include "kernels/linalg/contraction_plan.h"

namespace tk::test::contraction {
namespace {

using host::Shape;

struct HandCase {
  const char* name;
  std::vector<HandAxis> out, reduce;  // outermost first
  int32_t size = -1;                  // reduce_size; -1: all of the reduction space
  int64_t inner = 1;                  // inner batches of a product's rows
};

// M x N = [M x K] [K x N] and friends with M, N, K chosen around the tile
// (6 x 16), the vector width and the k block (128).
const HandCase kProducts[] = {
    // x @ W with the rows from b and the columns from a (a is W).
    {"rows from b", {{13, 0, 37}, {40, 1, 0}}, {{37, 40, 1}}},
    // x @ W^T, W stored [N, K]: each column's terms contiguous.
    {"b transposed", {{13, 37, 0}, {40, 0, 37}}, {{37, 1, 1}}},
    {"b transposed, one row", {{40, 0, 37}}, {{37, 1, 1}}},
    {"b transposed, 64 rows", {{64, 130, 0}, {33, 0, 130}}, {{130, 1, 1}}},
    // Both operands transposed and the roles exchanged.
    {"a^T b^T, rows from b", {{9, 0, 1}, {20, 9, 0}}, {{21, 1, 20}}},
    // Rows and columns each split in two axes that merge back.
    {"split rows and columns", {{2, 3 * 19, 0}, {3, 19, 0}, {4, 0, 5}, {5, 0, 1}}, {{19, 1, 20}}},
    // The reduction split in two axes that merge back.
    {"split reduction", {{7, 24, 0}, {11, 0, 1}}, {{4, 6, 66}, {6, 1, 11}}},
    // A batch axis on a only, on b only, on both with other strides.
    {"batch on a", {{3, 7 * 10, 0}, {7, 10, 0}, {9, 0, 1}}, {{10, 1, 9}}},
    {"batch on b", {{3, 0, 10 * 9}, {7, 10, 0}, {9, 0, 1}}, {{10, 1, 9}}},
    {"batch on both, a's batch inside its rows", {{3, 10, 90}, {7, 30, 0}, {9, 0, 1}}, {{10, 1, 9}}},
    // The transposed-convolution column product: [n, o, ih, iw, kh, kw],
    // columns from a (weights), rows from b (input), batch axes o (a) and n (b).
    {"decoder columns",
     {{2, 0, 5 * 6 * 7}, {3, 9, 0}, {6, 0, 7}, {7, 0, 1}, {3, 0 + 3, 0}, {3, 1, 0}},
     {{5, 3 * 9, 6 * 7}}},
    // Inner batch axes between the columns and the rows: attention scores
    // [t, h, s] from q [t, h, d] and k [s, h, d], its output [t, h, e] from
    // p [h, t, s] and v [s, h, e]; two inner axes, and one not row-major.
    {"heads between rows and columns", {{9, 3 * 10, 0}, {3, 10, 10}, {20, 0, 3 * 10}}, {{10, 1, 1}}, -1, 3},
    {"heads between rows and columns, p v", {{9, 20, 0}, {3, 9 * 20, 17}, {17, 0, 1}}, {{20, 1, 3 * 17}}, -1, 3},
    {"two inner batch axes", {{7, 40, 0}, {2, 20, 3}, {2, 10, 100}, {13, 0, 1}}, {{10, 1, 13}}, -1, 4},
    // The rows axis of an output repeated along a middle axis neither
    // operand moves on.
    {"broadcast output axis", {{5, 8, 0}, {3, 0, 0}, {17, 0, 1}}, {{8, 1, 17}}},
    // Reductions over runs that do not merge: a's reduction axes padded.
    {"padded reduction", {{6, 40, 0}, {18, 0, 1}}, {{4, 10, 8 * 18}, {8, 1, 18}}},
    {"padded reduction, partial", {{6, 40, 0}, {18, 0, 1}}, {{4, 10, 8 * 18}, {8, 1, 18}}, 21},
    {"reduction shorter than its axis", {{6, 12, 0}, {18, 0, 1}}, {{12, 1, 18}}, 7},
    // Dot lanes: both operands move along the outputs.
    {"dot lanes, contiguous terms", {{5, 29, 29}, {4, 5 * 29, 4 * 5 * 29}}, {{29, 1, 1}}},
    {"dot lanes, strided terms", {{37, 1, 2}}, {{11, 37, 80}}},
    // Narrow and skinny matrices.
    {"narrow 8", {{70, 30, 0}, {8, 0, 1}}, {{30, 1, 8}}},
    {"narrow 9", {{70, 30, 0}, {9, 0, 1}}, {{30, 1, 9}}},
    {"narrow 24 transposed", {{50, 30, 0}, {24, 0, 30}}, {{30, 1, 1}}},
    {"skinny 2", {{2, 140, 0}, {100, 0, 1}}, {{140, 1, 100}}},
};

// The tester's table names every contraction row of the catalogue with the
// record the row reads, and nothing else.
TEST(ContractionTable, NamesEveryRowOfTheFamilyWithItsRecord) {
  std::vector<std::string> names;
  for (const TableEntry& e : kTable) {
    names.push_back(e.kernel);
    for (const KernelInfo& info : kCatalogue) {
      if (std::string_view(info.name) != e.kernel) continue;
      EXPECT_STREQ(info.record, e.record) << e.kernel;
    }
  }
  expect_table_covers_family("contraction", names);
}

TEST(ContractionLayouts, ProductsByHand) {
  for (const HandCase& c : kProducts) {
    SCOPED_TRACE(c.name);
    const std::vector<float> a = test_values(hand_extent(c.out, c.reduce, false), 11);
    const std::vector<float> b = test_values(hand_extent(c.out, c.reduce, true), 12);
    const MatmulRecord record = hand_matmul(a.data(), b.data(), c.out, c.reduce, c.size);
    kernels::contraction::MatmulPlan plan;
    EXPECT_TRUE(kernels::contraction::plan_matmul(record, plan)) << "takes the general path";
    EXPECT_EQ(plan.inner, c.inner);
    check_variants("matmul_f32", record, hand_count(c.out));
  }
}

const HandCase kSums[] = {
    {"split inner reduction", {{6, 40, 0}}, {{5, 8}, {8, 1}}},
    {"split outer reduction", {{40, 1}}, {{5, 8 * 40}, {8, 40}}},
    {"split outputs", {{3, 5 * 20}, {5, 20}}, {{20, 1}}},
    {"outer and inner axes", {{7, 9}}, {{5, 63}, {9, 1}}},
    {"padded rows", {{6, 12 * 4}}, {{4, 12}, {10, 1}}},
    {"eight long rows", {{8, 1000}}, {{1000, 1}}},
    {"forty long rows", {{40, 301}}, {{301, 1}}},
    {"strided both", {{9, 3}}, {{10, 31}}},
    {"broadcast output axis", {{4, 50}, {3, 0}}, {{50, 1}}},
    {"partial run", {{6, 30}}, {{3, 10}, {10, 1}}, 17},
};

TEST(ContractionLayouts, SumsByHand) {
  for (const HandCase& c : kSums) {
    SCOPED_TRACE(c.name);
    const std::vector<float> in = test_values(hand_extent(c.out, c.reduce, false), 13);
    const ReduceSumRecord record = hand_reduce(in.data(), c.out, c.reduce, c.size);
    kernels::contraction::ReducePlan plan;
    EXPECT_TRUE(kernels::contraction::plan_reduce(record, plan)) << "takes the general path";
    check_variants("reduce_sum_f32", record, hand_count(c.out));
  }
}

// The column product of a transposed convolution, from the builder, against
// the plain loop over (n, o, position, tap, channel).
TEST(ContractionLayouts, ConvTransposeColumns) {
  struct Row {
    Shape input, weights;
  };
  const Row rows[] = {
      {{2, 5, 6, 7}, {5, 3, 3, 3}},
      {{1, 17, 4, 4}, {17, 4, 4, 4}},
      {{2, 3, 9}, {3, 2, 5}},
      {{1, 4, 3, 2, 3}, {4, 2, 2, 3, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.input) + " x " + ::testing::PrintToString(row.weights));
    const std::vector<float> x = test_values(host::element_count(row.input), 21);
    const std::vector<float> w = test_values(host::element_count(row.weights), 22);
    const int32_t n = row.input[0], c = row.input[1], o = row.weights[1];
    const int64_t p = host::element_count(std::span<const int32_t>(row.input).subspan(2));
    const int64_t t = host::element_count(std::span<const int32_t>(row.weights).subspan(2));
    std::vector<float> known;
    for (int32_t ni = 0; ni < n; ++ni)
      for (int32_t oi = 0; oi < o; ++oi)
        for (int64_t pi = 0; pi < p; ++pi)
          for (int64_t ti = 0; ti < t; ++ti) {
            float acc = 0.0f;
            for (int32_t ci = 0; ci < c; ++ci) acc = acc + w[(ci * o + oi) * t + ti] * x[(ni * c + ci) * p + pi];
            known.push_back(acc);
          }
    const MatmulRecord record =
        host::make_conv_transpose_columns_record(x.data(), row.input, w.data(), row.weights, nullptr);
    check_variants("matmul_f32", record, static_cast<int32_t>(known.size()), &known);
  }
}

// Group sums and group sums of products from the builders against the plain
// loop over each group's elements.
TEST(ContractionLayouts, GroupSums) {
  struct Row {
    Shape shape;
    int32_t groups;
  };
  const Row rows[] = {{{2, 8, 5, 6}, 4}, {{1, 6, 33}, 6}, {{3, 4, 2, 3, 5}, 1}, {{2, 12}, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.shape) + " in " + std::to_string(row.groups) + " groups");
    const int64_t count = host::element_count(row.shape);
    const std::vector<float> x = test_values(count, 23), y = test_values(count, 24);
    const int64_t outputs = int64_t{row.shape[0]} * row.groups, group = count / outputs;
    std::vector<float> sums, dots;
    for (int64_t g = 0; g < outputs; ++g) {
      float s = 0.0f, d = 0.0f;
      for (int64_t e = g * group; e < (g + 1) * group; ++e) {
        s = s + x[e];
        d = d + x[e] * y[e];
      }
      sums.push_back(s);
      dots.push_back(d);
    }
    check_variants("reduce_sum_f32", host::make_group_sum_record(x.data(), row.shape, row.groups, nullptr),
                   static_cast<int32_t>(outputs), &sums);
    check_variants("matmul_f32", host::make_group_dot_record(x.data(), y.data(), row.shape, row.groups, nullptr),
                   static_cast<int32_t>(outputs), &dots);
  }
}

}  // namespace
}  // namespace tk::test::contraction
