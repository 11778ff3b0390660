// The Hann, Hamming and Blackman windows: output[n] from n and the period D
// alone, eight elements at a time with the vector float cosine; the end of
// a range runs through the same code as a partial vector.
#include "kernels/simd/avx2.h"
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

// theta = (float(n) * factor) / d, the product rounded first.
inline f32x8 angle(f32x8 n, float factor, f32x8 d) { return simd::div(simd::mul(n, simd::splat(factor)), d); }

// Each window combines its cosine(s) of the angle(s) of n. A one-cosine
// window takes two index vectors per step so that two cosine chains
// interleave; Blackman has its two cosines per vector for that.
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

// (c2 * 0.08) + (0.42 - (c1 * 0.5)), the second angle formed from n itself.
struct Blackman {
  static constexpr int kCosines = 2;
  static f32x8 combine(f32x8 c1, f32x8 c2) {
    return simd::add(simd::mul(c2, simd::splat(0.08f)),
                     simd::sub(simd::splat(0.42f), simd::mul(c1, simd::splat(0.5f))));
  }
};

template <typename Window>
[[gnu::always_inline]] inline f32x8 value(f32x8 n, f32x8 d) {
  if constexpr (Window::kCosines == 1) {
    return Window::combine(simd::cos(angle(n, kTwoPi, d)));
  } else {
    f32x8 c1, c2;
    simd::cos(angle(n, kTwoPi, d), angle(n, kFourPi, d), c1, c2);
    return Window::combine(c1, c2);
  }
}

// The values of two index vectors, bit for bit those of `value`.
template <typename Window>
[[gnu::always_inline]] inline void values(f32x8 n0, f32x8 n1, f32x8 d, f32x8& w0, f32x8& w1) {
  if constexpr (Window::kCosines == 1) {
    f32x8 c0, c1;
    simd::cos(angle(n0, kTwoPi, d), angle(n1, kTwoPi, d), c0, c1);
    w0 = Window::combine(c0);
    w1 = Window::combine(c1);
  } else {
    w0 = value<Window>(n0, d);
    w1 = value<Window>(n1, d);
  }
}

// The index vector runs along with the range: one integer add per vector.
// Sixteen elements per step, then at most one full vector and a partial one.
template <typename Window>
void window_range(const WindowRecord& r, int32_t begin, int32_t end) {
  const f32x8 d = simd::splat(static_cast<float>(r.period));
  float* out = r.output + begin;
  simd::i32x8 index = simd::add(simd::splat(begin), simd::lane_index());
  const simd::i32x8 step = simd::splat(simd::kLanes);
  int32_t n = begin;
  for (; end - n >= 2 * simd::kLanes; n += 2 * simd::kLanes, out += 2 * simd::kLanes) {
    const simd::i32x8 next = simd::add(index, step);
    f32x8 w0, w1;
    values<Window>(simd::to_f32(index), simd::to_f32(next), d, w0, w1);
    simd::store(out, w0);
    simd::store(out + simd::kLanes, w1);
    index = simd::add(next, step);
  }
  for (; end - n >= simd::kLanes; n += simd::kLanes, out += simd::kLanes, index = simd::add(index, step))
    simd::store(out, value<Window>(simd::to_f32(index), d));
  if (n < end) {
    const f32x8 w = value<Window>(simd::to_f32(index), d);
    simd::with_count(end - n, [&](auto count) { simd::store_first<decltype(count)::value>(out, w); });
  }
}

}  // namespace

TK_PARALLEL_FOR_BODY(hann_window_f32, WindowRecord, window_range<Hann>)
TK_PARALLEL_FOR_BODY(hamming_window_f32, WindowRecord, window_range<Hamming>)
TK_PARALLEL_FOR_BODY(blackman_window_f32, WindowRecord, window_range<Blackman>)

}  // namespace tk::kernels
