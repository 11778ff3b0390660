// Smoke runs of the Fourier basis, the complex split and the windows. The
// basis is exactly 1 where m * k = 0 and its two layouts hold the same
// values; the split only moves and halves values, so it is checked exactly;
// the windows' values lie in [0, 1].
#include <cmath>

#include "smoke_support.h"
#include "tk/records.h"
#include "tk_host/signal.h"

namespace tk::cli {
namespace {

// Each smoke function runs its kernel through split_run, whose make callback builds a record
// around whichever output buffer it is handed, once for the split run and once for the whole one.
// What comes back is raw 32-bit words, so the checks after it either compare bits directly or
// convert with float_of first. Both basis runs share check_basis, which reaches the words through
// accessors and so needs no knowledge of the layout. The first mismatch throws through fail and
// skips the remaining variants.
constexpr int32_t kLength = 12;

// Real parts re(m, k), imaginary parts im(m, k) of an M x N basis.
template <typename Re, typename Im>
void check_basis(int32_t rows, Re re, Im im, const std::string& where) {
  for (int32_t m = 0; m < rows; ++m)
    for (int32_t k = 0; k < kLength; ++k) {
      const float r = float_of(re(m, k)), i = float_of(im(m, k));
      const std::string at = where + ": element (" + std::to_string(m) + ", " + std::to_string(k) + ")";
      // Written as a negated <= so that a NaN, which fails every comparison, is reported too. The
      // 0.0001 of slack leaves room for rounding.
      if (!(std::fabs(r) <= 1.0001f) || !(std::fabs(i) <= 1.0001f))
        fail(at + " is " + hex(re(m, k)) + " + i " + hex(im(m, k)) + ", beyond magnitude 1");
      // Row 0 and column 0 get no tolerance, but an imaginary part of -0.0 passes because it
      // compares equal to 0.0f.
      if ((m == 0 || k == 0) && (r != 1.0f || i != 0.0f))
        fail(at + " is " + hex(re(m, k)) + " + i " + hex(im(m, k)) + ", expected exactly 1");
    }
}

}  // namespace

void smoke_dft_matrix(EntryFn kernel, host::ThreadPool& pool) {
  for (bool one_sided : {false, true}) {
    for (bool inverse : {false, true}) {
      // rows bounds the elements read back, while n is both the job's index count and the offset
      // of the imaginary part, so n must be at least rows * kLength.
      const int32_t rows = host::dft_rows(kLength, one_sided);
      const int32_t n = host::dft_index_space(kLength, one_sided);
      const std::string where = std::string(inverse ? "inverse " : "forward ") + (one_sided ? "one-sided " : "") +
                                "basis of length 12";
      // Both parts in one guarded buffer: the real parts, then the imaginary.
      auto got = split_run(kernel, pool, n, 2 * static_cast<size_t>(n), [&](uint32_t* out) {
        return host::make_dft_matrix_record(kLength, reinterpret_cast<float*>(out),
                                            reinterpret_cast<float*>(out + n), {.inverse = inverse, .one_sided = one_sided});
      }, where);
      check_basis(rows, [&](int m, int k) { return got[m * kLength + k]; },
                  [&](int m, int k) { return got[n + m * kLength + k]; }, where);
    }
  }
}

void smoke_dft_matrix_complex(EntryFn kernel, host::ThreadPool& pool) {
  const int32_t rows = host::dft_rows(kLength, false);
  const int32_t n = host::dft_index_space(kLength, false);
  std::vector<uint32_t> layouts[2];
  for (bool planar : {false, true}) {
    const std::string where = std::string(planar ? "row-planar" : "interleaved") + " basis of length 12";
    // The bool doubles as the index: false stores the interleaved words in layouts[0], true the
    // row-planar ones in layouts[1].
    layouts[planar] = split_run(kernel, pool, n, 2 * static_cast<size_t>(n), [&](uint32_t* out) {
      return host::make_dft_matrix_complex_record(kLength, reinterpret_cast<float*>(out), planar);
    }, where);
  }
  const auto& inter = layouts[0];
  const auto& planar = layouts[1];
  check_basis(rows, [&](int m, int k) { return inter[2 * (m * kLength + k)]; },
              [&](int m, int k) { return inter[2 * (m * kLength + k) + 1]; }, "interleaved basis");
  // These are word comparisons, so even a differing zero sign fails. Element (1, 2) has its real
  // and imaginary words at 28 and 29 interleaved, but at 26 and 38 row-planar, where each row
  // holds 12 real parts and then 12 imaginary ones.
  for (int32_t m = 0; m < rows; ++m)
    for (int32_t k = 0; k < kLength; ++k)
      if (planar[2 * m * kLength + k] != inter[2 * (m * kLength + k)] ||
          planar[2 * m * kLength + kLength + k] != inter[2 * (m * kLength + k) + 1])
        fail("basis of length 12: element (" + std::to_string(m) + ", " + std::to_string(k) +
             ") differs between the row-planar and the interleaved layout");
}

void smoke_complex_split(EntryFn kernel, host::ThreadPool& pool) {
  // 3 rows of 7 complex values, times 0.5.
  constexpr int32_t kRows = 3, kN = 7, kCount = kRows * kN;
  std::vector<float> in(2 * kCount);
  // The inner cast to int keeps the subtraction signed; in size_t, 0 - 20 would wrap. The inputs
  // run from -20 to 21, whose halves are exact in float.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(static_cast<int>(i) - 20);
  for (bool planar : {false, true}) {
    std::vector<uint32_t> want(2 * kCount);
    for (int32_t r = 0; r < kRows; ++r)
      for (int32_t k = 0; k < kN; ++k) {
        const int32_t i = r * kN + k;
        // For r = 1, k = 2, i is 9: interleaved input reads in[18] = -2 and in[19] = -1,
        // row-planar reads in[16] = -4 and in[23] = 3.
        const float re = planar ? in[2 * kN * r + k] : in[2 * i];
        const float im = planar ? in[2 * kN * r + kN + k] : in[2 * i + 1];
        want[i] = bits_of(re * 0.5f);
        want[kCount + i] = bits_of(im * 0.5f);
      }
    const std::string where = std::string(planar ? "row-planar" : "interleaved") + " 3 x 7 split, scale 0.5";
    // One index covers one complex value and yields two output words, hence a count of kCount with
    // 2 * kCount elements.
    auto got = split_run(kernel, pool, kCount, 2 * kCount, [&](uint32_t* out) {
      return host::make_complex_split_record(in.data(), kN, planar, reinterpret_cast<float*>(out),
                                             reinterpret_cast<float*>(out + kCount), 0.5f);
    }, where);
    expect_all(got, want, where);
  }
}

void smoke_window(EntryFn kernel, host::ThreadPool& pool) {
  constexpr int32_t kCount = 21;
  for (bool periodic : {true, false}) {
    const std::string where = std::string(periodic ? "periodic" : "symmetric") + " window of 21";
    auto got = split_run(kernel, pool, kCount, kCount, [&](uint32_t* out) {
      return host::make_window_record(reinterpret_cast<float*>(out), kCount, periodic);
    }, where);
    for (int32_t i = 0; i < kCount; ++i) {
      const float v = float_of(got[i]);
      // The negated condition rejects NaN as well, and the small margins at both ends admit
      // rounding just outside the interval.
      if (!(v >= -1e-6f && v <= 1.000001f))
        fail(where + ": output[" + std::to_string(i) + "] is " + hex(got[i]) + ", outside [0, 1]");
    }
  }
}

}  // namespace tk::cli
