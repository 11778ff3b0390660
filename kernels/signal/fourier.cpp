// The discrete Fourier basis, into two buffers or into one in either
// complex layout (interleaved or row-planar), and the split of a complex
// tensor held in one buffer into scaled real and imaginary parts.
//
// The range index is the flat element index e = m * N + k. Float offsets
// (2e, 2mN + k) are formed in 64 bits, so tensors of more than 2^30 complex
// elements are addressed where they are.
#include "kernels/simd/vector.h"
#include "kernels/simd/math.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

using simd::f32x8;
using simd::f64x4;

// Writes the first `count` (1..8) lanes of `v` to `out`.
[[gnu::always_inline]] inline void store_lanes(float* out, f32x8 v, int32_t count) {
  if (count == simd::kLanes) {
    simd::store(out, v);
  } else {
    simd::with_count(count, [&](auto n) { simd::store_first<decltype(n)::value>(out, v); });
  }
}

// The first `count` (1..8) floats at `p`, the other lanes 0.
[[gnu::always_inline]] inline f32x8 load_lanes(const float* p, int32_t count) {
  if (count == simd::kLanes) return simd::load(p);
  f32x8 v = simd::zero_f32();
  simd::with_count(count, [&](auto n) { v = simd::load_first<decltype(n)::value>(p); });
  return v;
}

// ---- basis matrices ---------------------------------------------------------------

// 2*pi rounded to float; forward transforms use its negation.
constexpr float kTwoPi = 6.2831855f;

// Where the two kernels put an element's parts.
enum class Layout { separate, interleaved, planar };

struct BasisParams {
  const float* weights;  // may be null
  float* first;          // out_real, or the complex buffer
  float* second;         // out_imag (separate layout only)
  int32_t length;
  float angle_scale, output_scale;
  bool inverse;
};

// Writes the first `count` (1..8) elements' parts as pairs (real, imaginary)
// from `out` on.
[[gnu::always_inline]] inline void store_pairs(float* out, f32x8 real, f32x8 imag, int32_t count) {
  f32x8 lower, upper;
  simd::interleave(real, imag, lower, upper);
  if (count == simd::kLanes) {
    simd::store(out, lower);
    simd::store(out + simd::kLanes, upper);
    return;
  }
  simd::with_count(count, [&](auto n) {
    constexpr int32_t floats = 2 * decltype(n)::value;
    if constexpr (floats < simd::kLanes) {
      simd::store_first<floats>(out, lower);
    } else {
      simd::store(out, lower);
      if constexpr (floats > simd::kLanes) simd::store_first<floats - simd::kLanes>(out + simd::kLanes, upper);
    }
  });
}

// Elements k ... k + count - 1 (count 1..8) of row m, whose angle factor is
// a = float(m) * s: theta = angle_scale * (a * float(k)) in float, cos and
// sin of it in double (one reduction for both), rounded to float, then
// output_scale * (w[k] * c).
template <bool weighted>
[[gnu::always_inline]] inline void basis_chunk(const BasisParams& b, f32x8 row_angle, int32_t k, int32_t count,
                                               f32x8& real, f32x8& imag) {
  const f32x8 columns = simd::to_f32(simd::add(simd::splat(k), simd::lane_index()));
  const f32x8 theta = simd::mul(simd::splat(b.angle_scale), simd::mul(row_angle, columns));
  const f64x4 lower = simd::widen_lower(theta), upper = simd::widen_upper(theta);
  f64x4 sin_lower, cos_lower, sin_upper, cos_upper;
  simd::sin_cos(lower, sin_lower, cos_lower);
  simd::sin_cos(upper, sin_upper, cos_upper);
  const f32x8 c = simd::join(simd::narrow_to_f32(cos_lower), simd::narrow_to_f32(cos_upper));
  const f32x8 d = simd::join(simd::narrow_to_f32(sin_lower), simd::narrow_to_f32(sin_upper));
  const f32x8 scale = simd::splat(b.output_scale);
  if constexpr (weighted) {
    const f32x8 w = load_lanes(b.weights + k, count);
    real = simd::mul(scale, simd::mul(w, c));
    imag = simd::mul(scale, simd::mul(w, d));
  } else {
    // A weight of 1 is exact: omitting it gives the same bits.
    real = simd::mul(scale, c);
    imag = simd::mul(scale, d);
  }
}

// The range row by row; the row constant a is formed once per row.
template <Layout layout, bool weighted>
void basis_range(const BasisParams& b, int32_t begin, int32_t end) {
  const int32_t length = b.length;
  const float sign = b.inverse ? kTwoPi : -kTwoPi;
  int32_t m = begin / length, k = begin % length;
  ptrdiff_t e = begin;
  for (int32_t left = end - begin; left > 0;) {
    const int32_t stop = length - k < left ? length : k + left;
    const f32x8 row_angle = simd::splat(static_cast<float>(m) * sign);
    // Row m's parts in the planar layout: real at 2mN + k, imaginary N later.
    float* const row = b.first + 2 * static_cast<ptrdiff_t>(m) * length;
    for (; k < stop; k += simd::kLanes) {
      const int32_t count = stop - k < simd::kLanes ? stop - k : simd::kLanes;
      f32x8 real, imag;
      basis_chunk<weighted>(b, row_angle, k, count, real, imag);
      if constexpr (layout == Layout::separate) {
        store_lanes(b.first + e, real, count);
        store_lanes(b.second + e, imag, count);
      } else if constexpr (layout == Layout::interleaved) {
        store_pairs(b.first + 2 * e, real, imag, count);
      } else {
        store_lanes(row + k, real, count);
        store_lanes(row + length + k, imag, count);
      }
      e += count;
      left -= count;
    }
    k = 0;
    ++m;
  }
}

template <Layout layout>
void basis(const BasisParams& b, int32_t begin, int32_t end) {
  if (b.length <= 0) return;  // no row to find (and nothing to divide by)
  if (b.weights != nullptr) return basis_range<layout, true>(b, begin, end);
  basis_range<layout, false>(b, begin, end);
}

void dft_matrix_range(const DftMatrixRecord& r, int32_t begin, int32_t end) {
  const BasisParams b{r.weights, r.out_real, r.out_imag, r.length, r.angle_scale, r.output_scale, r.inverse != 0};
  basis<Layout::separate>(b, begin, end);
}

void dft_matrix_complex_range(const DftMatrixComplexRecord& r, int32_t begin, int32_t end) {
  const BasisParams b{r.weights, r.output, nullptr, r.length, r.angle_scale, r.output_scale, r.inverse != 0};
  if (r.planar != 0) return basis<Layout::planar>(b, begin, end);
  basis<Layout::interleaved>(b, begin, end);
}

// ---- complex split --------------------------------------------------------------

// Interleaved input: element e at floats 2e (real) and 2e + 1 (imaginary).
void split_interleaved(const ComplexSplitRecord& r, int32_t begin, int32_t end) {
  const f32x8 scale = simd::splat(r.scale);
  const float* in = r.input + 2 * static_cast<ptrdiff_t>(begin);
  float* re = r.out_real + begin;
  float* im = r.out_imag + begin;
  for (int32_t left = end - begin; left > 0;) {
    const int32_t count = left < simd::kLanes ? left : simd::kLanes;
    f32x8 real, imag;
    if (count == simd::kLanes) {
      simd::deinterleave(in, real, imag);
    } else {
      float few[2 * simd::kLanes] = {};
      for (int32_t j = 0; j < 2 * count; ++j) few[j] = in[j];
      simd::deinterleave(few, real, imag);
    }
    store_lanes(re, simd::mul(scale, real), count);
    store_lanes(im, simd::mul(scale, imag), count);
    in += 2 * count;
    re += count;
    im += count;
    left -= count;
  }
}

// Row-planar input: row m at floats 2mN ..., its N real parts, then its N
// imaginary parts. A range is walked row segment by row segment.
void split_planar(const ComplexSplitRecord& r, int32_t begin, int32_t end) {
  const int32_t length = r.length;
  const f32x8 scale = simd::splat(r.scale);
  int32_t k = begin % length;
  const float* row = r.input + 2 * static_cast<ptrdiff_t>(begin / length) * length;
  float* re = r.out_real + begin;
  float* im = r.out_imag + begin;
  for (int32_t left = end - begin; left > 0;) {
    const int32_t segment = length - k < left ? length - k : left;
    const float* real_in = row + k;
    const float* imag_in = row + length + k;
    for (int32_t j = 0; j < segment; j += simd::kLanes) {
      const int32_t count = segment - j < simd::kLanes ? segment - j : simd::kLanes;
      store_lanes(re + j, simd::mul(scale, load_lanes(real_in + j, count)), count);
      store_lanes(im + j, simd::mul(scale, load_lanes(imag_in + j, count)), count);
    }
    re += segment;
    im += segment;
    left -= segment;
    k = 0;
    row += 2 * static_cast<ptrdiff_t>(length);
  }
}

void complex_split_range(const ComplexSplitRecord& r, int32_t begin, int32_t end) {
  if (r.planar == 0) return split_interleaved(r, begin, end);
  if (r.length <= 0) return;  // no rows to find (and nothing to divide by)
  split_planar(r, begin, end);
}

}  // namespace

TK_PARALLEL_FOR_BODY(dft_matrix_f32, DftMatrixRecord, dft_matrix_range)
TK_PARALLEL_FOR_BODY(dft_matrix_complex_f32, DftMatrixComplexRecord, dft_matrix_complex_range)
TK_PARALLEL_FOR_BODY(complex_split_f32, ComplexSplitRecord, complex_split_range)

}  // namespace tk::kernels
