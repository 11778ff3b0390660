// Complex layouts: the split of a complex M x N tensor held in one buffer
// (interleaved or row-planar) into scaled real and imaginary parts.
//
// The range index is the flat element index e = m * N + k. Float offsets
// (2e, 2mN + k) are formed in 64 bits, so tensors of more than 2^30 complex
// elements are addressed where they are.
#include "kernels/simd/avx2.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

using simd::f32x8;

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

TK_PARALLEL_FOR_BODY(complex_split_f32, ComplexSplitRecord, complex_split_range)

}  // namespace tk::kernels
