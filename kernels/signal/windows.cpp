// The Hann, Hamming and Blackman windows: output[n] from n and the period D
// alone, eight elements at a time with the vector float cosine, two vectors
// of cosines at a time where the range allows; the end of a range runs
// through the same code as a partial vector.
#include <cstdint>

#include "kernels/common/streaming.h"
#include "kernels/simd/vector.h"
#include "kernels/simd/math.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

using simd::f32x8;

// 2*pi and 4*pi rounded to float.
constexpr float kTwoPi = 6.2831855f;
constexpr float kFourPi = 12.566371f;
static_assert(kFourPi == 2 * kTwoPi);

// theta = (float(n) * factor) / d, the product rounded first.
inline f32x8 angle(f32x8 n, float factor, f32x8 d) { return simd::div(simd::mul(n, simd::splat(factor)), d); }

// Blackman's second angle (float(n) * 4pi) / d, from the first one
// (float(n) * 2pi) / d: the float 4pi is exactly twice the float 2pi, and
// doubling commutes with rounding as long as nothing overflows or falls
// below the normal range (float(n) * 2pi is 0 or at least 2pi, and at most
// 2^31 * 2pi; divided by |d| <= 2^31 it is 0 or at least 2^-29), so both
// the product and the quotient are exactly the doubled ones: the same bits
// as forming it from n (also for d = 0: 0/0 is the same NaN, inf stays inf),
// without a second division.
inline f32x8 second_angle(f32x8 theta1) { return simd::add(theta1, theta1); }

// Each window combines its cosine(s) of the angle(s) of n. A step is two
// index vectors, whose cosines of one kind go together through the
// two-vector cosine: the two chains interleave, and neighbouring angles
// mostly need the same polynomial there.
struct Hann {
  static constexpr int kCosines = 1;
  static f32x8 combine(f32x8 c1) { return simd::sub(simd::splat(0.5f), simd::mul(c1, simd::splat(0.5f))); }
};

// 25/46 and -21/46 rounded to float (not 0.54 and 0.46).
struct Hamming {
  static constexpr int kCosines = 1;
  static f32x8 combine(f32x8 c1) {
    return simd::add(simd::splat(0.54347825f), simd::mul(c1, simd::splat(-0.45652175f)));
  }
};

// (c2 * 0.08) + (0.42 - (c1 * 0.5)), c2 the cosine of the second angle.
struct Blackman {
  static constexpr int kCosines = 2;
  static f32x8 combine(f32x8 c1, f32x8 c2) {
    return simd::add(simd::mul(c2, simd::splat(0.08f)),
                     simd::sub(simd::splat(0.42f), simd::mul(c1, simd::splat(0.5f))));
  }
};

// Elements per step.
constexpr int32_t kStep = 2 * simd::kLanes;

// The first angles of a step whose first index vector is `index`.
struct Angles {
  f32x8 x0, x1;
};

[[gnu::always_inline]] inline Angles arguments(simd::i32x8 index, f32x8 d) {
  return {angle(simd::to_f32(index), kTwoPi, d),
          angle(simd::to_f32(simd::add(index, simd::splat(simd::kLanes))), kTwoPi, d)};
}

// The step's values from its angles, stored (past the caches when
// kStreamed: out is then 32-byte aligned).
template <typename Window, bool kStreamed>
[[gnu::always_inline]] inline void store_step(float* out, const Angles& a) {
  const auto put = [](float* p, f32x8 v) {
    if constexpr (kStreamed) simd::store_stream(p, v);
    else simd::store(p, v);
  };
  f32x8 c0, c1;
  simd::cos(a.x0, a.x1, c0, c1);
  if constexpr (Window::kCosines == 1) {
    put(out, Window::combine(c0));
    put(out + simd::kLanes, Window::combine(c1));
  } else {
    f32x8 e0, e1;
    simd::cos(second_angle(a.x0), second_angle(a.x1), e0, e1);
    put(out, Window::combine(c0, e0));
    put(out + simd::kLanes, Window::combine(c1, e1));
  }
}

// The values of one index vector, bit for bit those of a step.
template <typename Window>
[[gnu::always_inline]] inline f32x8 value(simd::i32x8 index, f32x8 d) {
  const f32x8 n = simd::to_f32(index);
  if constexpr (Window::kCosines == 1) {
    return Window::combine(simd::cos(angle(n, kTwoPi, d)));
  } else {
    f32x8 c1, c2;
    const f32x8 theta1 = angle(n, kTwoPi, d);
    simd::cos(theta1, second_angle(theta1), c1, c2);
    return Window::combine(c1, c2);
  }
}

// output[n] for n in [begin, end), whole steps first: the index vector
// runs along, one integer add per step. Each step forms the angles of the
// next one (whose division is then off the cosines' chain; after the last
// step they go unused). With kStreamed the part is whole steps from a
// 32-byte boundary; otherwise at most one full vector and a partial one end
// it.
template <typename Window, bool kStreamed>
void window_part(float* output, f32x8 d, int32_t begin, int32_t end) {
  float* out = output + begin;
  simd::i32x8 index = simd::add(simd::splat(begin), simd::lane_index());
  int32_t n = begin;
  if (end - n >= kStep) {
    const simd::i32x8 advance = simd::splat(kStep);
    Angles angles = arguments(index, d);
    for (; end - n >= kStep; n += kStep, out += kStep) {
      index = simd::add(index, advance);
      const Angles next = arguments(index, d);
      store_step<Window, kStreamed>(out, angles);
      angles = next;
    }
  }
  if constexpr (!kStreamed) {
    const simd::i32x8 step = simd::splat(simd::kLanes);
    for (; end - n >= simd::kLanes; n += simd::kLanes, out += simd::kLanes, index = simd::add(index, step))
      simd::store(out, value<Window>(index, d));
    if (n < end) {
      const f32x8 w = value<Window>(index, d);
      simd::with_count(end - n, [&](auto count) { simd::store_first<decltype(count)::value>(out, w); });
    }
  }
}

// A streaming job (kernels/common/streaming.h; the record gives no length,
// so the range is what is known of the output) stores the whole steps from
// the first 32-byte boundary of its output past the caches. The bits are the
// same either way.

template <typename Window>
void window_range(const WindowRecord& r, int32_t begin, int32_t end) {
  const f32x8 d = simd::splat(static_cast<float>(r.period));
  const auto address = reinterpret_cast<uintptr_t>(r.output + begin);
  if (!common::stream_elements(0, end - begin) || address % 4 != 0) return window_part<Window, false>(r.output, d, begin, end);
  const int32_t first = begin + static_cast<int32_t>(common::aligned_head(r.output + begin));
  const int32_t last = first + (end - first) / kStep * kStep;
  window_part<Window, false>(r.output, d, begin, first);
  window_part<Window, true>(r.output, d, first, last);
  window_part<Window, false>(r.output, d, last, end);
  simd::stream_fence();
}

}  // namespace

TK_PARALLEL_FOR_BODY(hann_window_f32, WindowRecord, window_range<Hann>)
TK_PARALLEL_FOR_BODY(hamming_window_f32, WindowRecord, window_range<Hamming>)
TK_PARALLEL_FOR_BODY(blackman_window_f32, WindowRecord, window_range<Blackman>)

}  // namespace tk::kernels
