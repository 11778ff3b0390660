// matmul_f32 over the layouts of batched matrix products: plain, transposed
// operands, broadcast batch axes, matrix-vector and vector-matrix products,
// extents below, at and above the kernel's blocking, K = 0; each layout as
// built, walked backwards, and through the general path, under every range
// split. Then the sums' edge cases.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "contraction/contraction_tester.h"

namespace tk::test::contraction {
namespace {

using host::Shape;

struct MatmulCase {
  Shape a, b;
  bool transpose_a = false, transpose_b = false;
};

std::string shape_text(const Shape& s) {
  std::string t = "[";
  for (size_t i = 0; i < s.size(); ++i) t += (i ? "," : "") + std::to_string(s[i]);
  return t + "]";
}

std::string case_name(const MatmulCase& c) {
  return shape_text(c.a) + (c.transpose_a ? "T" : "") + " x " + shape_text(c.b) + (c.transpose_b ? "T" : "");
}

// The product from the shapes alone, numpy-style: batch axes broadcast, a
// rank-1 a is a row and a rank-1 b a column whose axes leave the output,
// a transposed operand is stored with its last two axes swapped.
std::vector<float> product_from_shapes(const MatmulCase& c, const std::vector<float>& a, const std::vector<float>& b) {
  const bool a_vector = c.a.size() == 1, b_vector = c.b.size() == 1;
  const Shape a_batch(c.a.begin(), c.a.end() - (a_vector ? 1 : 2));
  const Shape b_batch(c.b.begin(), c.b.end() - (b_vector ? 1 : 2));
  const int32_t m = a_vector ? 1 : (c.transpose_a ? c.a.back() : c.a[c.a.size() - 2]);
  const int32_t k = a_vector ? c.a[0] : (c.transpose_a ? c.a[c.a.size() - 2] : c.a.back());
  const int32_t n = b_vector ? 1 : (c.transpose_b ? c.b[c.b.size() - 2] : c.b.back());
  const Shape batch = host::broadcast_shapes(a_batch, b_batch);
  const int64_t batches = host::element_count(batch);
  std::vector<float> out;
  for (int64_t q = 0; q < batches; ++q) {
    // The batch coordinates, outermost first, and each operand's matrix.
    std::vector<int64_t> coord(batch.size());
    int64_t rest = q;
    for (size_t d = batch.size(); d-- > 0;) {
      coord[d] = rest % batch[d];
      rest /= batch[d];
    }
    auto matrix_of = [&](const Shape& op_batch) {
      int64_t index = 0;
      const size_t skip = batch.size() - op_batch.size();
      for (size_t d = 0; d < op_batch.size(); ++d)
        index = index * op_batch[d] + (op_batch[d] == 1 ? 0 : coord[skip + d]);
      return index;
    };
    const float* am = a.data() + matrix_of(a_batch) * m * k;
    const float* bm = b.data() + matrix_of(b_batch) * k * n;
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j < n; ++j) {
        float acc = 0.0f;
        for (int32_t t = 0; t < k; ++t) {
          const float x = c.transpose_a ? am[t * m + i] : am[i * k + t];
          const float y = c.transpose_b ? bm[j * k + t] : bm[t * n + j];
          acc = acc + x * y;
        }
        out.push_back(acc);
      }
  }
  return out;
}

void check_case(const MatmulCase& c, std::vector<float> a, std::vector<float> b) {
  SCOPED_TRACE(case_name(c));
  const host::MatmulOptions options{c.transpose_a, c.transpose_b};
  const Shape out_shape = host::matmul_shape(c.a, c.b, options);
  const int32_t n = static_cast<int32_t>(host::element_count(out_shape));
  const std::vector<float> known = product_from_shapes(c, a, b);
  ASSERT_EQ(known.size(), static_cast<size_t>(n));
  const MatmulRecord record = host::make_matmul_record(a.data(), c.a, b.data(), c.b, nullptr, options);
  check_variants("matmul_f32", record, n, &known);
}

void check_case(const MatmulCase& c) {
  check_case(c, test_values(host::element_count(c.a), 1), test_values(host::element_count(c.b), 2));
}

// Extents around the micro-tile (6 x 16), the vector width, the k block
// (128) and the row block (120 on AArch64, 720 on x86-64) of the kernel,
// and far from all of them.
const MatmulCase kCases[] = {
    {{1, 1}, {1, 1}},
    {{1, 5}, {5, 1}},
    {{7, 5}, {5, 9}},
    {{6, 16}, {16, 16}},
    {{13, 17}, {17, 33}},
    {{5, 129}, {129, 47}},
    {{121, 3}, {3, 17}},
    {{67, 130}, {130, 29}},
    {{2, 300}, {300, 31}},
    {{37, 260}, {260, 1}},
    {{1, 300}, {300, 45}},
    {{200, 1}, {1, 150}},
    {{130, 67}, {130, 29}, true, false},
    {{67, 130}, {29, 130}, false, true},
    {{131, 67}, {23, 131}, true, true},
    {{9, 1}, {40, 9}, true, true},
    // Vectors.
    {{300}, {300, 37}},
    {{300}, {37, 300}, false, true},
    {{41, 300}, {300}},
    {{300, 41}, {300}, true, false},
    {{257}, {257}},
    // Batches, broadcast along either operand.
    {{3, 1, 9, 11}, {4, 11, 7}},
    {{2, 3, 17, 8}, {8, 21}},
    {{4, 33, 20}, {1, 35, 20}, false, true},
    {{5, 40}, {3, 40, 6}, false, false},
    {{2, 2, 2, 2, 2, 3, 4}, {2, 1, 2, 1, 4, 5}},
    {{1, 7, 19}, {19, 4}},
    // K = 0.
    {{4, 0}, {0, 5}},
    {{3, 6, 0}, {0, 20}},
    // A few larger ones.
    {{130, 140}, {140, 135}},
    {{2, 97, 140}, {90, 97}, true, true},
    {{727, 131}, {131, 18}},
};

TEST(Matmul, ShapesAndLayouts) {
  for (const MatmulCase& c : kCases) check_case(c);
}

// ---- edge cases -----------------------------------------------------------------

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every output element of an m x n product whose rows of a are all `row`
// and whose columns of b are all `column`, through the matrix, the
// vector-matrix, the matrix-vector and the transposed layouts (the range
// splits are covered by the other tests).
void check_rows(const std::vector<float>& row, const std::vector<float>& column, float want) {
  const int32_t k = static_cast<int32_t>(row.size());
  for (const auto& [m, n] : {std::pair{9, 20}, std::pair{1, 20}, std::pair{9, 1}, std::pair{1, 1}}) {
    SCOPED_TRACE("m " + std::to_string(m) + " n " + std::to_string(n));
    for (const bool transposed : {false, true}) {
      if (transposed && n == 1) continue;  // b is the same column either way
      std::vector<float> a, b(static_cast<size_t>(k * n));
      for (int32_t i = 0; i < m; ++i) a.insert(a.end(), row.begin(), row.end());
      for (int32_t t = 0; t < k; ++t)
        for (int32_t j = 0; j < n; ++j) b[static_cast<size_t>(transposed ? j * k + t : t * n + j)] = column[t];
      const MatmulRecord record = host::make_matmul_record(a.data(), Shape{m, k}, b.data(),
                                                           transposed ? Shape{n, k} : Shape{k, n}, nullptr,
                                                           {false, transposed});
      const std::vector<float> known(static_cast<size_t>(m * n), want);
      check_variants("matmul_f32", record, m * n, &known, false);
    }
  }
}

TEST(Matmul, SumIsSequentialInK) {
  check_rows({1.0e8f, 1.0f, -1.0e8f}, {1.0f, 1.0f, 1.0f}, 0.0f);
  // Nine terms, so that the sum crosses a block of eight in the transposed
  // loops.
  check_rows({1.0e8f, 1, 1, 1, 1, 1, 1, 1, -1.0e8f}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 0.0f);
}

TEST(Matmul, NegativeZeroProductsSumToPositiveZero) {
  check_rows({-1.0f, 2.0f, -0.0f}, {0.0f, -0.0f, 5.0f}, 0.0f);
}

TEST(Matmul, NaNAndInfinityPropagate) {
  check_rows({0.0f, 1.0f}, {kInf, 2.0f}, kNaN);          // 0 x inf
  check_rows({kInf, 1.0f}, {1.0f, 1.0f}, kInf);
  check_rows({kInf, -1.0f}, {1.0f, kInf}, kNaN);        // inf + -inf
  check_rows({kNaN, 1.0e30f}, {1.0f, 1.0e30f}, kNaN);
  check_rows({1.0e30f, 1.0e30f}, {1.0e30f, -1.0e30f}, kNaN);  // overflow to inf, then inf - inf
}

TEST(Matmul, TwoNaNsKeepThePayloadOfTheFirstOperand) {
  // A NaN in a times a NaN in b: both paths and all layouts agree on which
  // NaN the product is.
  const float nan_a = check::float_of(0x7FC12345), nan_b = check::float_of(0xFFE00001), nan_c = check::float_of(0x7FD00042);
  check_rows({nan_a, 1.0f}, {nan_b, 1.0f}, kNaN);
  // A NaN sum plus a NaN product: the sum's NaN stays.
  check_rows({nan_a, nan_c}, {1.0f, 1.0f}, kNaN);
}

TEST(Matmul, ZeroTermsWriteZerosAndReadNothing) {
  MatmulRecord record = host::make_matmul_record(nullptr, Shape{4, 0}, nullptr, Shape{0, 5}, nullptr);
  run_splits("matmul_f32", record, std::vector<float>(20, 0.0f));
  record.reduce_size = -3;
  run_splits("matmul_f32", record, std::vector<float>(20, 0.0f));
}

TEST(Matmul, RankZeroReductionAddsTheOneProductRepeatedly) {
  const std::vector<float> a = test_values(6, 3), b = test_values(6, 4);
  MatmulRecord record = host::make_matmul_record(a.data(), Shape{6}, b.data(), Shape{6}, nullptr);
  // Output [6], both operands stepping along it; no reduction axes, 3 terms.
  record.out_rank = 1;
  record.out_dims[7] = 6;
  record.out_divisors[7] = 1;
  record.out_strides_a[7] = 1;
  record.out_strides_b[7] = 1;
  record.reduce_rank = 0;
  record.reduce_size = 3;
  std::vector<float> want;
  for (int i = 0; i < 6; ++i) {
    const float p = a[i] * b[i];
    want.push_back(((0.0f + p) + p) + p);
  }
  run_splits("matmul_f32", record, want);
}

TEST(Matmul, RankZeroOutputGivesOneSumEverywhere) {
  const std::vector<float> a = test_values(37, 5), b = test_values(37, 6);
  MatmulRecord record = host::make_matmul_record(a.data(), Shape{37}, b.data(), Shape{37}, nullptr);
  ASSERT_EQ(record.out_rank, 0);
  float sum = 0.0f;
  for (int t = 0; t < 37; ++t) sum = sum + a[t] * b[t];
  run_splits("matmul_f32", record, std::vector<float>(11, sum));
  check_variants("matmul_f32", record, 11);
}

}  // namespace
}  // namespace tk::test::contraction
