// complex_split_f32 from both one-buffer layouts: a plain loop from the
// definition, row lengths below, at and above a vector, scales that show
// the multiplication (and 1, which must reproduce the input), under every
// range split.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/harness.h"
#include "common/module_fixture.h"
#include "tk_host/signal.h"

using namespace tk;

namespace {

// As a float this pattern is a NaN. The inputs are finite or infinite and the scales nonzero, so
// no expected product is a NaN, and an element still holding this value cannot pass for a result.
constexpr uint32_t kUnwritten = 0x7FBADBADu;

// Comparing bit patterns rather than floats tells -0.0 from 0.0, which == treats as equal.
std::vector<uint32_t> words(const std::vector<float>& v) {
  std::vector<uint32_t> w(v.size());
  for (size_t i = 0; i < v.size(); ++i) w[i] = std::bit_cast<uint32_t>(v[i]);
  return w;
}

TEST(ComplexSplit, BothLayoutsUnderEverySplit) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  const EntryFn kernel = test::module().kernel("complex_split_f32");
  // A lost zero sign, or a subnormal (1e-40f) flushed to zero, shows up in the bits. With scale
  // 1e30 the subnormal becomes a normal number and 3.0e38f overflows to infinity.
  const float kSpecial[] = {-0.0f, std::numeric_limits<float>::infinity(), 1e-40f, 3.0e38f};
  for (int32_t rows : {1, 3})
    for (int32_t length : {1, 2, 7, 8, 9, 16, 21})
      for (bool planar : {false, true})
        for (float scale : {1.0f, rows == 1 ? -0.375f : 1e30f}) {
          const int32_t n = rows * length;
          std::vector<float> input(2 * static_cast<size_t>(n));
          for (float& v : input) v = rng() % 9 == 0 ? kSpecial[rng() % std::size(kSpecial)] : value(rng);
          std::vector<float> real(n), imag(n);
          for (int32_t e = 0; e < n; ++e) {
            const int32_t m = e / length, k = e % length;
            // Planar rows hold all their real parts, then all their imaginary parts. With length
            // 7, e = 9 is row 1, k = 2: planar reads 16 and 23, interleaved reads 18 and 19.
            const size_t re = planar ? 2 * static_cast<size_t>(m) * length + k : 2 * static_cast<size_t>(e);
            const size_t im = planar ? re + length : re + 1;
            real[e] = scale * input[re];
            imag[e] = scale * input[im];
          }
          // This checks the expected values themselves, before the kernel is involved.
          if (scale == 1.0f) {  // reproduces the input
            for (int32_t e = 0; e < n; ++e)
              ASSERT_EQ(std::bit_cast<uint32_t>(real[e]),
                        std::bit_cast<uint32_t>(input[planar ? 2 * (e / length) * length + e % length : 2 * e]));
          }
          const std::string what = std::to_string(rows) + "x" + std::to_string(length) +
                                   (planar ? " planar" : " interleaved") + ", scale " + std::to_string(scale);
          // Each split gets a different pair of offsets, and the two outputs never share one: 0
          // and 3 for the first split, 5 and 0 for the sixth.
          size_t misalign = 0;
          for (const test::RangeSplit& split : test::range_splits(n)) {
            test::GuardedWords out_real(n, misalign % 8, kUnwritten), out_imag(n, (misalign + 3) % 8, kUnwritten);
            ++misalign;
            ComplexSplitRecord r = host::make_complex_split_record(input.data(), length, planar,
                                                                   reinterpret_cast<float*>(out_real.data()),
                                                                   reinterpret_cast<float*>(out_imag.data()), scale);
            // The expected output stays the same with this field set, so the kernel's result must
            // not depend on it.
            r.reserved1 = -1;
            split.run(kernel, &r, n);
            ASSERT_TRUE(out_real.holds(words(real))) << what << ", real parts, " << split.name;
            ASSERT_TRUE(out_imag.holds(words(imag))) << what << ", imaginary parts, " << split.name;
          }
        }
}

// With N = 1 the two layouts coincide.
TEST(ComplexSplit, LengthOneLayoutsCoincide) {
  const EntryFn kernel = test::module().kernel("complex_split_f32");
  std::vector<float> input(2 * 19);
  // Multiples of 0.5 this small are exact in float, and so are their doubles.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i) * 0.5f - 3.0f;
  std::vector<float> real[2], imag[2];
  for (int planar = 0; planar < 2; ++planar) {
    real[planar].assign(19, 0.0f);
    imag[planar].assign(19, 0.0f);
    ComplexSplitRecord r =
        host::make_complex_split_record(input.data(), 1, planar != 0, real[planar].data(), imag[planar].data(), 2.0f);
    host::run_on_caller(kernel, &r, 19, 5);
  }
  EXPECT_EQ(words(real[0]), words(real[1]));
  EXPECT_EQ(words(imag[0]), words(imag[1]));
  // Agreement between the layouts would also hold if both outputs stayed zero, so one element is
  // checked by value: inputs 8 and 9 are 1.0 and 1.5, giving 2.0 and 3.0.
  EXPECT_EQ(real[0][4], 2.0f * input[8]);
  EXPECT_EQ(imag[0][4], 2.0f * input[9]);
}

}  // namespace
