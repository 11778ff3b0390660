// Random tensors from the per-element generator: uniform, normal and
// Bernoulli, eight elements at a time, and categorical selection by running
// sums of class weights (which draws nothing itself).
#include "kernels/common/bytes.h"
#include "kernels/common/streaming.h"
#include "kernels/movement/index_math.h"
#include "kernels/random/index_random.h"
#include "kernels/simd/math.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

using simd::f32x8;
using simd::i32x8;

// Stores values(keys, first), the results of elements first ... first + 7
// whose generator keys are `keys`, for every vector of [begin, end); the
// last few elements are a partial vector of the same code, so no element
// depends on where its range ends.
template <typename T, typename Values>
[[gnu::always_inline]] inline void store_vectors(T* out, int32_t seed, int32_t begin, int32_t end, Values&& values) {
  int32_t i = begin;
  i32x8 keys = random::keys_for(seed, begin);
  for (; end - i >= simd::kLanes; i += simd::kLanes, keys = random::next_keys(keys))
    simd::store(out + i, values(keys, i));
  simd::with_count(end - i, [&](auto n) { simd::store_first<decltype(n)::value>(out + i, values(keys, i)); });
}

// store_vectors with the 32-byte aligned middle stored past the caches when
// the job streams (kernels/common/streaming.h; the record gives no length,
// so the range is what is known of the output); the bits are the same
// either way.
template <typename Values>
[[gnu::always_inline]] inline void store_vectors_streamed(float* out, int32_t seed, int32_t begin, int32_t end,
                                                          Values&& values) {
  if (!common::stream_elements(0, end - begin) || reinterpret_cast<uintptr_t>(out) % 4 != 0)
    return store_vectors(out, seed, begin, end, values);
  const int32_t head = static_cast<int32_t>(common::aligned_head(out + begin));
  store_vectors(out, seed, begin, begin + head, values);
  int32_t i = begin + head;
  i32x8 keys = random::keys_for(seed, i);
  for (; end - i >= simd::kLanes; i += simd::kLanes, keys = random::next_keys(keys))
    simd::store_stream(reinterpret_cast<int32_t*>(out + i), simd::bits(values(keys, i)));
  store_vectors(out, seed, i, end, values);
  simd::stream_fence();
}

// low + u * (high - low): three separately rounded operations, the
// difference the same for every element.
void uniform_range(const RandomUniformRecord& r, int32_t begin, int32_t end) {
  const f32x8 low = simd::splat(r.low);
  const f32x8 span = simd::sub(simd::splat(r.high), low);
  const uint32_t seed = static_cast<uint32_t>(r.seed);
  store_vectors_streamed(r.output, r.seed, begin, end, [&](i32x8 keys, int32_t first) {
    random::IndexRandom g = random::construct_consecutive(keys, seed + static_cast<uint32_t>(first));
    return simd::add(low, simd::mul(random::next_float(g), span));
  });
}

// Marsaglia's polar method per lane: each lane draws pairs from its own
// generator until its pair lies strictly inside the unit circle and off the
// origin; lanes that accepted keep their x and r while the others retry, so
// every lane ends with exactly the element-by-element value. Then
// t = sqrt((ln r * -2) / r), ln r in double precision rounded to float, and
// output = t * (x * scale) + mean.
struct Accepted {
  f32x8 x, r;
};

// One draw of (x, y) = (2 u1 - 1, 2 u2 - 1) in every lane; the lanes still
// pending take it when it is accepted.
[[gnu::always_inline]] inline void polar_round(random::IndexRandom& g, Accepted& a, f32x8& pending) {
  const f32x8 one = simd::splat(1.0f);
  const f32x8 x = random::next_signed_float(g);
  const f32x8 y = random::next_signed_float(g);
  const f32x8 r = simd::add(simd::mul(x, x), simd::mul(y, y));
  const f32x8 accept = simd::and_not(simd::mask_or(simd::ge(r, one), simd::eq(r, simd::zero_f32())), pending);
  a.x = simd::select(accept, x, a.x);
  a.r = simd::select(accept, r, a.r);
  pending = simd::and_not(accept, pending);
}

inline Accepted polar_pairs(i32x8 keys) {
  random::IndexRandom g = random::construct(keys);
  const f32x8 one = simd::splat(1.0f);
  Accepted a{simd::zero_f32(), one};
  f32x8 pending = simd::eq(one, one);
  // A lane accepts a round with probability pi/4, so all eight have after
  // one round in 15% of vectors and after two in 69%: the first two rounds
  // run without a test, which leaves the loop's exit to mispredict far less
  // often. A round changes nothing in lanes that have accepted.
  polar_round(g, a, pending);
  polar_round(g, a, pending);
  while (simd::any(pending)) polar_round(g, a, pending);
  return a;
}

inline f32x8 polar_result(const Accepted& a, f32x8 log_r, f32x8 mean, f32x8 scale) {
  f32x8 t = simd::mul(log_r, simd::splat(-2.0f));
  t = simd::div(t, a.r);
  t = simd::sqrt(t);
  return simd::add(simd::mul(t, simd::mul(a.x, scale)), mean);
}

// ln r in double rounded to float (log_of_float_rounded: mostly settled in
// float lanes). `batch` vectors are drawn first and their logs formed after,
// so that one's chain of dependent operations fills the other's waits.
template <int batch>
[[gnu::flatten]] inline void normal_vectors(i32x8 keys, f32x8 mean, f32x8 scale, f32x8 (&out)[batch]) {
  Accepted a[batch];
  for (int v = 0; v < batch; ++v, keys = random::next_keys(keys)) a[v] = polar_pairs(keys);
  for (int v = 0; v < batch; ++v) out[v] = polar_result(a[v], simd::log_of_float_rounded(a[v].r), mean, scale);
}

void normal_range(const RandomNormalRecord& r, int32_t begin, int32_t end) {
  constexpr int kBatch = 2;
  const f32x8 mean = simd::splat(r.mean);
  const f32x8 scale = simd::splat(r.scale);
  int32_t i = begin;
  i32x8 keys = random::keys_for(r.seed, begin);
  for (; end - i >= kBatch * simd::kLanes; i += kBatch * simd::kLanes) {
    f32x8 values[kBatch];
    normal_vectors(keys, mean, scale, values);
    for (int v = 0; v < kBatch; ++v) {
      simd::store(r.output + i + v * simd::kLanes, values[v]);
      keys = random::next_keys(keys);
    }
  }
  store_vectors(r.output, r.seed, i, end, [&](i32x8 k, int32_t) {
    f32x8 value[1];
    normal_vectors(k, mean, scale, value);
    return value[0];
  });
}

// 1 where u < p: a NaN probability gives 0, one of 1 or more always 1.
template <typename T>
void bernoulli_into(const RandomBernoulliRecord& r, T* out, int32_t begin, int32_t end) {
  auto ones = [&](i32x8 keys, int32_t first) {
    random::IndexRandom g = random::construct(keys);
    const f32x8 u = random::next_float(g);
    const float* p = r.probabilities + first;
    f32x8 probability = simd::zero_f32();
    if (end - first >= simd::kLanes) {
      probability = simd::load(p);
    } else {
      simd::with_count(end - first, [&](auto n) { probability = simd::load_first<decltype(n)::value>(p); });
    }
    return simd::lt(u, probability);
  };
  if constexpr (__is_same(T, float)) {
    store_vectors(out, r.seed, begin, end,
                  [&](i32x8 keys, int32_t first) { return simd::bit_and(ones(keys, first), simd::splat(1.0f)); });
  } else {
    store_vectors(out, r.seed, begin, end, [&](i32x8 keys, int32_t first) { return simd::to_01(ones(keys, first)); });
  }
}

void bernoulli_range(const RandomBernoulliRecord& r, int32_t begin, int32_t end) {
  if (r.output_type == kBernoulliFloat32) {
    bernoulli_into(r, static_cast<float*>(r.output), begin, end);
  } else if (r.output_type == kBernoulliInt32) {
    bernoulli_into(r, static_cast<int32_t*>(r.output), begin, end);
  }
  // Any other output type writes nothing.
}

// ---- categorical selection --------------------------------------------------

// The first class whose running weight total reaches the threshold; the last
// class whenever none before it does (its own weight is never added). A
// threshold of 0 or less gives -1, a NaN threshold the last class.
//
// The samples of one row share its running totals: they are formed once, in
// the defined order (s = +0, then s + w[0], s + w[1], ...), a block of
// classes at a time on the stack, and each sample looks for the first total
// that reaches its threshold (total >= threshold). Where every weight added in
// a block is non-negative and not NaN, the block's totals are non-decreasing
// (rounding is monotonic, and +inf stays +inf), or, after a -inf or NaN
// total in an earlier block, -inf and NaN, which reach no threshold left to
// look for (those are > 0 or NaN). Either way the totals that reach a
// threshold form a tail of the block, and a binary search finds its first;
// any other block is scanned in order, eight totals at a time. The index
// found is the one the class-by-class scan gives, NaN thresholds (no total
// reaches them) and +inf weights included.

// Running totals of this many classes at a time (8 KiB of stack).
constexpr int32_t kTotalsBlock = 2048;

// A sample still looking in later blocks: no class index has this value.
constexpr int32_t kPending = INT32_MIN;

// The first j < n with totals[j] >= e, or n; totals non-decreasing. A
// branch-free halving: the answer stays within base[0 .. len].
inline int32_t first_reaching_sorted(const float* totals, int32_t n, float e) {
  if (n == 0) return 0;
  const float* base = totals;
  for (int32_t len = n; len > 1;) {
    const int32_t half = len / 2;
    base = base[half] >= e ? base : base + half;
    len -= half;
  }
  return static_cast<int32_t>(base - totals) + (*base >= e ? 0 : 1);
}

// The class of one sample with threshold e > 0 (or NaN) by the defined
// scan, adding the weights only as far as the class found: what a row with
// a sample or two in the range costs least with.
inline int32_t scan_sample(const float* w, int32_t class_count, float e) {
  float total = 0.0f;
  int32_t j = 0;
  for (; j < class_count - 1; ++j) {
    total = total + w[j];
    if (total >= e) break;
  }
  return j;
}

// The same for totals in any order, by the defined scan.
inline int32_t first_reaching(const float* totals, int32_t n, float e) {
  const f32x8 threshold = simd::splat(e);
  int32_t j = 0;
  for (; n - j >= simd::kLanes; j += simd::kLanes)
    if (const int32_t bits = simd::mask_bits(simd::ge(simd::load(totals + j), threshold)))
      return j + __builtin_ctz(static_cast<uint32_t>(bits));
  for (; j < n; ++j)
    if (totals[j] >= e) return j;
  return n;
}

// Samples [first, last) of one row whose weights are w.
void categorical_row(const SampleCategoricalRecord& r, const float* w, int32_t first, int32_t last) {
  int32_t* out = r.output;
  const int32_t added = r.class_count - 1;  // classes whose weight is added
  int32_t pending = 0;
  for (int32_t i = first; i < last; ++i) {
    const bool positive = r.thresholds[i] > 0.0f || r.thresholds[i] != r.thresholds[i];
    out[i] = positive ? kPending : -1;
    pending += positive;
  }
  if (pending <= 2) {
    for (int32_t i = first; i < last; ++i)
      if (out[i] == kPending) out[i] = scan_sample(w, r.class_count, r.thresholds[i]);
    return;
  }
  float totals[kTotalsBlock];
  float s = 0.0f;
  for (int32_t start = 0; start < added && pending > 0; start += kTotalsBlock) {
    const int32_t n = added - start < kTotalsBlock ? added - start : kTotalsBlock;
    bool ordered = true;
    for (int32_t j = 0; j < n; ++j) {
      const float weight = w[start + j];
      ordered &= weight >= 0.0f;
      s = s + weight;
      totals[j] = s;
    }
    for (int32_t i = first; i < last; ++i) {
      if (out[i] != kPending) continue;
      const float e = r.thresholds[i];
      const int32_t j = ordered ? first_reaching_sorted(totals, n, e) : first_reaching(totals, n, e);
      if (j < n) {
        out[i] = start + j;
        --pending;
      }
    }
  }
  if (pending > 0)
    for (int32_t i = first; i < last; ++i)
      if (out[i] == kPending) out[i] = added;
}

void categorical_range(const SampleCategoricalRecord& r, int32_t begin, int32_t end) {
  int32_t* out = r.output;
  if (r.class_count < 1) {
    common::byte_fill(out + begin, 0xFF, static_cast<size_t>(end - begin) * 4);
    return;
  }
  const int32_t per_row = r.samples_per_row;
  if (per_row <= 0) {
    // No real shape: each sample by itself, as the definition reads it (a
    // count of 0 reads row 0 instead of trapping).
    for (int32_t i = begin; i < end; ++i) {
      const float threshold = r.thresholds[i];
      const float* w = r.class_weights + static_cast<int64_t>(movement::quot32(i, per_row)) * r.class_count;
      out[i] = threshold <= 0.0f ? -1 : scan_sample(w, r.class_count, threshold);
    }
    return;
  }
  for (int32_t i = begin; i < end;) {
    const int32_t row = i / per_row;
    const int32_t row_end = end - i < per_row - i % per_row ? end : i + (per_row - i % per_row);
    categorical_row(r, r.class_weights + static_cast<int64_t>(row) * r.class_count, i, row_end);
    i = row_end;
  }
}

}  // namespace

TK_PARALLEL_FOR_BODY(random_uniform_f32, RandomUniformRecord, uniform_range)
TK_PARALLEL_FOR_BODY(random_normal_f32, RandomNormalRecord, normal_range)
TK_PARALLEL_FOR_BODY(random_bernoulli_f32, RandomBernoulliRecord, bernoulli_range)
TK_PARALLEL_FOR_BODY(sample_categorical_i32, SampleCategoricalRecord, categorical_range)

}  // namespace tk::kernels
