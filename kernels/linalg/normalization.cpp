// normalization_apply_f32: every element normalised with its group's mean
// and variance, then scaled and shifted by its channel's scale and bias:
//   r = 1 / sqrt(epsilon + v),  d = (r x) - (r m),  y = (d scale) + bias,
// each operation rounded on its own, the square root correctly rounded and
// the reciprocal a true division.
//
// The statistics, scale and bias change only from group to group, so for
// groups of eight elements or more r, r m, scale and bias are formed once
// per group run and the elements streamed eight at a time; shorter groups
// take them per lane. Both compute each element with the same operations on
// the same values, so the bits do not depend on the path or the split.
#include "kernels/simd/vector.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

using simd::f32x8;
using simd::i32x8;

struct GroupTerms {
  f32x8 r, rm, scale, bias;
};

inline GroupTerms group_terms(f32x8 epsilon, f32x8 mean, f32x8 variance, f32x8 scale, f32x8 bias) {
  const f32x8 r = simd::div(simd::splat(1.0f), simd::sqrt(simd::add(epsilon, variance)));
  return {r, simd::mul(r, mean), scale, bias};
}

inline f32x8 normalize(const GroupTerms& t, f32x8 x) {
  const f32x8 d = simd::sub(simd::mul(t.r, x), t.rm);
  return simd::add(simd::mul(d, t.scale), t.bias);
}

// [i, end) inside one group, eight at a time with a partial vector at the end.
inline void stream_group(const GroupTerms& t, const float* in, float* out, int32_t i, int32_t end) {
  for (; end - i >= simd::kLanes; i += simd::kLanes) simd::store(out + i, normalize(t, simd::load(in + i)));
  simd::with_count(end - i, [&](auto n) {
    constexpr int32_t k = decltype(n)::value;
    simd::store_first<k>(out + i, normalize(t, simd::load_first<k>(in + i)));
  });
}

void by_group_runs(const NormalizationApplyRecord& r, int32_t begin, int32_t end) {
  const f32x8 epsilon = simd::splat(r.epsilon);
  for (int32_t i = begin; i < end;) {
    const int32_t g = i / r.inner_size;
    const int32_t c = g % r.channels;
    const int64_t group_end = (static_cast<int64_t>(g) + 1) * r.inner_size;
    const int32_t run_end = group_end < end ? static_cast<int32_t>(group_end) : end;
    const float* stats = r.stats + 2 * static_cast<int64_t>(g);
    const GroupTerms t = group_terms(epsilon, simd::splat(stats[0]), simd::splat(stats[1]),
                                     simd::splat(r.scale[c]), simd::splat(r.bias[c]));
    stream_group(t, r.input, r.output, i, run_end);
    i = run_end;
  }
}

// Groups shorter than a vector: each lane finds its own group and channel.
// Lanes past the range take the range's last element's group, so that
// nothing outside the record's buffers is read.
inline f32x8 normalize_lanes(const NormalizationApplyRecord& r, f32x8 epsilon, i32x8 index, f32x8 x) {
  const i32x8 g = simd::div_trunc_nonzero(index, simd::splat(r.inner_size));
  const i32x8 c = simd::sub(g, simd::mul_lo(simd::div_trunc_nonzero(g, simd::splat(r.channels)),
                                            simd::splat(r.channels)));
  const GroupTerms t = group_terms(epsilon, simd::gather_pair_first(r.stats, g),
                                   simd::gather_pair_first(r.stats + 1, g), simd::gather(r.scale, c),
                                   simd::gather(r.bias, c));
  return normalize(t, x);
}

void by_lanes(const NormalizationApplyRecord& r, int32_t begin, int32_t end) {
  const f32x8 epsilon = simd::splat(r.epsilon);
  int32_t i = begin;
  for (; end - i >= simd::kLanes; i += simd::kLanes) {
    const i32x8 index = simd::add(simd::splat(i), simd::lane_index());
    simd::store(r.output + i, normalize_lanes(r, epsilon, index, simd::load(r.input + i)));
  }
  simd::with_count(end - i, [&](auto n) {
    constexpr int32_t k = decltype(n)::value;
    const i32x8 index = simd::add(simd::splat(i), simd::min(simd::lane_index(), simd::splat(end - 1 - i)));
    simd::store_first<k>(r.output + i, normalize_lanes(r, epsilon, index, simd::load_first<k>(r.input + i)));
  });
}

void normalization_range(const NormalizationApplyRecord& r, int32_t begin, int32_t end) {
  if (r.inner_size < simd::kLanes) {
    by_lanes(r, begin, end);
  } else {
    by_group_runs(r, begin, end);
  }
}

}  // namespace

TK_PARALLEL_FOR_BODY(normalization_apply_f32, NormalizationApplyRecord, normalization_range)

}  // namespace tk::kernels
