// dft_matrix_f32 and dft_matrix_complex_f32 (interleaved and row-planar)
// against the plain element formula, over lengths below, at and above a
// vector, full and one-sided row counts, both directions, with and without
// weights, under every range split; then the definition's edge cases and a
// check of the double cosine and sine against the C library.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/harness.h"
#include "common/module_fixture.h"
#include "signal/signal_reference.h"
#include "tk_host/signal.h"

using namespace tk;

namespace {

// Passed to every GuardedWords below. As a float these bits are a NaN, so an element still holding
// them cannot match a finite reference value.
constexpr uint32_t kUnwritten = 0x7FBADBADu;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Results are compared as bits because == on floats calls -0 and +0 equal and a NaN unequal to
// itself; both would blur what these tests check.
uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

// interleaved and planar are one kernel, dft_matrix_complex_f32, told apart by the planar flag of
// its record; separate is a kernel of its own with two output arrays.
enum class Kernel { separate, interleaved, planar };
const char* name_of(Kernel k) {
  return k == Kernel::separate ? "dft_matrix_f32" : k == Kernel::interleaved ? "interleaved" : "row-planar";
}

// The rows are given apart from the length, since a one-sided transform has fewer of them. weights
// is borrowed and must outlive the Basis: it holds one factor per column, length in all, or is
// null for factors of 1.
struct Basis {
  int32_t length, rows;
  bool inverse;
  float angle_scale, output_scale;
  const float* weights;
};

// Reals and imaginaries, M x N each, in element order.
struct Parts {
  // Both are bit patterns in row order: element (m, k) is at m * length + k, so with length 5
  // element (2, 3) is at 13.
  std::vector<uint32_t> real, imag;
};

// The loop order fixes the element order that same() relies on: it must stay row by row, as the
// index space of the kernels is.
Parts reference(const Basis& b) {
  Parts p;
  for (int32_t m = 0; m < b.rows; ++m)
    for (int32_t k = 0; k < b.length; ++k) {
      const test::BasisValue v =
          test::basis_reference(m, k, b.angle_scale, b.output_scale, b.inverse, b.weights);
      p.real.push_back(bits(v.real));
      p.imag.push_back(bits(v.imag));
    }
  return p;
}

// The kernel's output in the layout it writes, read back as parts.
struct BasisRun {
  Kernel kernel;
  // Held by reference, so the Basis has to be a named object that outlives the run; the tests
  // below pass locals.
  const Basis& basis;

  size_t floats() const { return static_cast<size_t>(basis.rows) * basis.length; }

  // Runs under `split` into guarded buffers; checks the guards.
  Parts operator()(const test::RangeSplit* split, size_t misalign = 0) const {
    // n is the index space handed to the kernel, one index per basis element. The complex kernel
    // also gets n, although it writes two floats for each index.
    const int32_t n = basis.rows * basis.length, len = basis.length;
    host::DftOptions options;
    options.inverse = basis.inverse;
    options.weights = basis.weights;
    options.output_scale = basis.output_scale;
    options.angle_scale = basis.angle_scale;
    Parts p;
    auto go = [&](void* record, const char* name) {
      const EntryFn fn = test::module().kernel(name);
      // A null split means the whole range in one call on the calling thread.
      if (split) split->run(fn, record, n);
      else host::run_on_caller(fn, record, n);
    };
    if (kernel == Kernel::separate) {
      // The two outputs lie 5 words apart modulo 8, so they never share an offset: misalign 0
      // pairs with 5, 3 with 0, 7 with 4. A kernel that took the alignment of one output for the
      // other would be exercised here.
      test::GuardedWords re(floats(), misalign, kUnwritten), im(floats(), (misalign + 5) % 8, kUnwritten);
      DftMatrixRecord r = host::make_dft_matrix_record(len, reinterpret_cast<float*>(re.data()),
                                                       reinterpret_cast<float*>(im.data()), options);
      // The reserved bytes are made nonzero after the builder has run, so the bit comparison also
      // shows that they have no effect on the output.
      r.reserved[0] = r.reserved[1] = r.reserved[2] = 0xEE;
      go(&r, "dft_matrix_f32");
      EXPECT_TRUE(re.guards_intact());
      EXPECT_TRUE(im.guards_intact());
      p.real.assign(re.words().begin(), re.words().end());
      p.imag.assign(im.words().begin(), im.words().end());
      return p;
    }
    test::GuardedWords out(2 * floats(), misalign, kUnwritten);
    DftMatrixComplexRecord r = host::make_dft_matrix_complex_record(len, reinterpret_cast<float*>(out.data()),
                                                                    kernel == Kernel::planar, options);
    r.reserved0[0] = r.reserved1[6] = 0xEE;
    go(&r, "dft_matrix_complex_f32");
    EXPECT_TRUE(out.guards_intact());
    for (int32_t e = 0; e < n; ++e) {
      const int32_t m = e / len, k = e % len;
      // Planar rows take 2 * len floats, the reals and then the imaginaries; interleaved elements
      // are adjacent pairs. With len 5, element e = 7 is (1, 2): planar reads 12 and 17,
      // interleaved 14 and 15.
      const size_t re = kernel == Kernel::planar ? 2 * static_cast<size_t>(m) * len + k : 2 * static_cast<size_t>(e);
      const size_t im = kernel == Kernel::planar ? re + len : re + 1;
      p.real.push_back(out[re]);
      p.imag.push_back(out[im]);
    }
    return p;
  }
};

::testing::AssertionResult same(const Parts& want, const Parts& got) {
  // The bound comes from want alone, so both sides must be built from bases of the same size. The
  // message prints floats while the test is on bits: two NaNs that differ in payload both print as
  // nan.
  for (size_t i = 0; i < want.real.size(); ++i)
    if (want.real[i] != got.real[i] || want.imag[i] != got.imag[i])
      return ::testing::AssertionFailure() << "element " << i << " is (" << std::bit_cast<float>(got.real[i]) << ", "
                                           << std::bit_cast<float>(got.imag[i]) << "), expected ("
                                           << std::bit_cast<float>(want.real[i]) << ", "
                                           << std::bit_cast<float>(want.imag[i]) << ")";
  return ::testing::AssertionSuccess();
}

TEST(DftMatrix, MatchesReferenceUnderEverySplit) {
  // A fixed seed gives the same weights on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> weight(-2.0f, 2.0f);
  for (int32_t length : {1, 2, 5, 8, 9, 16, 19})
    for (bool one_sided : {false, true})
      for (bool inverse : {false, true}) {
        const bool weighted = inverse;  // forward plain, inverse weighted
        {
          // Declared before b, which keeps a pointer to its data when the case is weighted.
          std::vector<float> w(length);
          for (float& v : w) v = weight(rng);
          const float angle_scale = weighted ? 0.37f : 1.0f / static_cast<float>(length);
          const Basis b{length, host::dft_rows(length, one_sided), inverse, angle_scale, inverse ? 0.5f : 1.0f,
                        weighted ? w.data() : nullptr};
          // One reference serves all three kernels and all splits, because neither the layout nor
          // the cutting into ranges may change a bit.
          const Parts want = reference(b);
          const int32_t n = b.rows * b.length;
          for (Kernel kernel : {Kernel::separate, Kernel::interleaved, Kernel::planar}) {
            const std::string what = std::string(name_of(kernel)) + ", N=" + std::to_string(length) +
                                     (one_sided ? " one-sided" : "") + (inverse ? " inverse" : " forward") +
                                     (weighted ? " weighted" : "");
            // Each split takes the next word offset, going round from 7 to 0, so the offsets vary
            // without a further loop over them.
            size_t misalign = 0;
            for (const test::RangeSplit& split : test::range_splits(n)) {
              ASSERT_TRUE(same(want, BasisRun{kernel, b}(&split, misalign++ % 8))) << what << ", " << split.name;
            }
          }
        }
      }
}

// Long rows: the row constant and the column index over many vectors, and
// angles large enough that the float rounding of theta shows.
TEST(DftMatrix, LongRowsAndLargeAngles) {
  // The largest angle is about 6.2831855 * 2 * 999 = 12554. Floats of that size are 1/1024 apart,
  // so a theta rounded in another order gives visibly different cosines.
  const Basis b{1000, 3, false, 1.0f, 1.0f, nullptr};
  const Parts want = reference(b);
  for (Kernel kernel : {Kernel::separate, Kernel::interleaved, Kernel::planar})
    EXPECT_TRUE(same(want, BasisRun{kernel, b}(nullptr))) << name_of(kernel);
}

TEST(DftMatrix, NullWeightsEqualWeightsOfOne) {
  const std::vector<float> ones(13, 1.0f);
  // with_ones copies this and changes only the weights, so any difference between the two runs
  // comes from the weight path. The vector of ones must have as many elements as the length, 13.
  const Basis null_weights{13, 7, false, 1.0f / 13, 0.25f, nullptr};
  Basis with_ones = null_weights;
  with_ones.weights = ones.data();
  for (Kernel kernel : {Kernel::separate, Kernel::interleaved, Kernel::planar})
    EXPECT_TRUE(same(BasisRun{kernel, null_weights}(nullptr), BasisRun{kernel, with_ones}(nullptr))) << name_of(kernel);
}

TEST(DftMatrix, InverseNegatesImaginaryParts) {
  const Basis forward{24, 24, false, 1.0f / 24, 1.0f, nullptr};
  Basis inverse = forward;
  inverse.inverse = true;
  for (Kernel kernel : {Kernel::separate, Kernel::interleaved, Kernel::planar}) {
    const Parts f = BasisRun{kernel, forward}(nullptr), i = BasisRun{kernel, inverse}(nullptr);
    EXPECT_EQ(f.real, i.real) << name_of(kernel);
    // Flipping the sign bit must give the inverse exactly. A comparison with -f.imag by value
    // would let a zero of the wrong sign through, and row 0 and column 0 are all zeros.
    for (size_t e = 0; e < f.imag.size(); ++e) ASSERT_EQ(f.imag[e] ^ 0x80000000u, i.imag[e]) << name_of(kernel) << " " << e;
  }
}

// Row 0 and column 0 have theta = +-0: the real part is output_scale * w[k],
// the imaginary part -0 forward and +0 inverse for positive factors.
TEST(DftMatrix, RowAndColumnZero) {
  const std::vector<float> w{0.5f, 2.0f, 3.0f, 1.5f, 7.0f};
  for (bool inverse : {false, true}) {
    const Basis b{5, 5, inverse, 0.2f, 3.0f, w.data()};
    const Parts p = BasisRun{Kernel::interleaved, b}(nullptr);
    // The sign starts at 0 * -6.2831855 = -0 in the forward direction and survives the later
    // products with factors that are positive or +0, as well as the sine.
    const uint32_t zero = inverse ? bits(0.0f) : bits(-0.0f);
    for (int32_t j = 0; j < 5; ++j) {
      EXPECT_EQ(p.real[j], bits(3.0f * w[j])) << "row 0, column " << j;
      EXPECT_EQ(p.imag[j], zero) << "row 0, column " << j;
      // Index 5 * j is column 0 of row j, so the weight is w[0] in every row, whereas row 0 above
      // runs through all the weights.
      EXPECT_EQ(p.real[5 * j], bits(3.0f * w[0])) << "column 0, row " << j;
      EXPECT_EQ(p.imag[5 * j], zero) << "column 0, row " << j;
    }
  }
}

TEST(DftMatrix, NaNWeightsAndAngleScales) {
  std::vector<float> w(6, 1.0f);
  w[4] = kNaN;
  const Basis b{6, 4, false, 1.0f / 6, 1.0f, w.data()};
  const Parts p = BasisRun{Kernel::separate, b}(nullptr);
  for (int32_t e = 0; e < 24; ++e) {
    // Weights belong to columns, so the NaN at 4 must show in elements 4, 10, 16 and 22 and
    // nowhere else; the equality checks both directions.
    const bool nan_column = e % 6 == 4;
    EXPECT_EQ(std::isnan(std::bit_cast<float>(p.real[e])), nan_column) << e;
    EXPECT_EQ(std::isnan(std::bit_cast<float>(p.imag[e])), nan_column) << e;
  }
  // An infinite scale leaves no finite element: row 0 and column 0 give 0 * infinity, which is
  // NaN, and the other angles are infinite, whose cosine and sine are NaN.
  for (float scale : {kNaN, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    const Basis all{6, 4, true, scale, 1.0f, nullptr};
    const Parts q = BasisRun{Kernel::planar, all}(nullptr);
    for (int32_t e = 0; e < 24; ++e) {
      EXPECT_TRUE(std::isnan(std::bit_cast<float>(q.real[e]))) << "angle_scale " << scale << ", element " << e;
      EXPECT_TRUE(std::isnan(std::bit_cast<float>(q.imag[e]))) << "angle_scale " << scale << ", element " << e;
    }
  }
}

// The double cosine and sine the kernels use, against the C library on the
// same float angles: after rounding to float they agree to one unit in the
// last place, over ordinary angles and the large m * k of long transforms.
TEST(DftMatrix, CosineAndSineAgreeWithTheCLibrary) {
  // Neighbouring floats of one sign have integer patterns 1 apart: 0x3f800000 and 0x3f800001 give
  // 1. The subtraction is done in 64 bits because patterns of opposite sign can be further apart
  // than int32 holds. Zeros of opposite sign count as far apart, too.
  auto ulps = [](float a, float b) {
    const int32_t x = std::bit_cast<int32_t>(a), y = std::bit_cast<int32_t>(b);
    return std::abs(static_cast<int64_t>(x) - y);
  };
  const Basis b{4096, 4, false, 1.0f, 1.0f, nullptr};  // theta up to about -6.3 * 3 * 4095
  const Basis usual{512, 512, false, 1.0f / 512, 1.0f, nullptr};
  for (const Basis* basis : {&b, &usual}) {
    const Parts p = BasisRun{Kernel::separate, *basis}(nullptr);
    for (int32_t m = 0; m < basis->rows; ++m)
      for (int32_t k = 0; k < basis->length; ++k) {
        // The angle has to be formed in the order of basis_reference, each product rounded to
        // float, or it would be another angle. Both bases are forward, unweighted and of output
        // scale 1, so the outputs are the bare cosine and sine.
        const float a = static_cast<float>(m) * -6.2831855f;
        const float theta = basis->angle_scale * (a * static_cast<float>(k));
        const size_t e = static_cast<size_t>(m) * basis->length + k;
        ASSERT_LE(ulps(std::bit_cast<float>(p.real[e]), static_cast<float>(std::cos(static_cast<double>(theta)))), 1)
            << m << ", " << k;
        ASSERT_LE(ulps(std::bit_cast<float>(p.imag[e]), static_cast<float>(std::sin(static_cast<double>(theta)))), 1)
            << m << ", " << k;
      }
  }
}

TEST(DftMatrixRecord, Builders) {
  float buffer[4];
  EXPECT_EQ(host::dft_rows(8, false), 8);
  EXPECT_EQ(host::dft_rows(8, true), 5);
  EXPECT_EQ(host::dft_rows(7, true), 4);
  EXPECT_EQ(host::dft_index_space(7, true), 28);
  EXPECT_THROW(host::dft_rows(0, false), std::invalid_argument);
  // 65536 * 65536 is 2^32, more than an int32 index can count, so the builder has to refuse it.
  EXPECT_THROW(host::dft_index_space(65536, false), std::invalid_argument);
  host::DftOptions o;
  o.inverse = true;
  o.output_scale = 0.125f;
  const DftMatrixRecord r = host::make_dft_matrix_record(8, buffer, buffer + 1, o);
  EXPECT_EQ(r.weights, nullptr);
  EXPECT_EQ(r.out_real, buffer);
  EXPECT_EQ(r.out_imag, buffer + 1);
  EXPECT_EQ(r.length, 8);
  // angle_scale was left unset in the options, and 1 / length = 1/8 is expected in its place; the
  // value set further down must be passed through as it is.
  EXPECT_EQ(r.angle_scale, 0.125f);
  EXPECT_EQ(r.output_scale, 0.125f);
  EXPECT_EQ(r.inverse, 1);
  o.angle_scale = 2.0f;
  const DftMatrixComplexRecord c = host::make_dft_matrix_complex_record(8, buffer, true, o);
  EXPECT_EQ(c.output, buffer);
  EXPECT_EQ(c.angle_scale, 2.0f);
  EXPECT_EQ(c.planar, 1);
  EXPECT_EQ(c.inverse, 1);
}

}  // namespace
