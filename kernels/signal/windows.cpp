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

struct Hann {
  static f32x8 value(f32x8 n, f32x8 d) {
    const f32x8 c1 = simd::cos(angle(n, kTwoPi, d));
    return simd::sub(simd::splat(0.5f), simd::mul(c1, simd::splat(0.5f)));
  }
};

// 25/46 and -21/46 rounded to float (not 0.54 and 0.46).
struct Hamming {
  static f32x8 value(f32x8 n, f32x8 d) {
    const f32x8 c1 = simd::cos(angle(n, kTwoPi, d));
    return simd::add(simd::splat(0.54347825f), simd::mul(c1, simd::splat(-0.45652175f)));
  }
};

// (c2 * 0.08) + (0.42 - (c1 * 0.5)), the second angle formed from n itself.
struct Blackman {
  static f32x8 value(f32x8 n, f32x8 d) {
    const f32x8 c1 = simd::cos(angle(n, kTwoPi, d));
    const f32x8 c2 = simd::cos(angle(n, kFourPi, d));
    return simd::add(simd::mul(c2, simd::splat(0.08f)),
                     simd::sub(simd::splat(0.42f), simd::mul(c1, simd::splat(0.5f))));
  }
};

// The index vector runs along with the range: one integer add per vector.
template <typename Window>
void window_range(const WindowRecord& r, int32_t begin, int32_t end) {
  const f32x8 d = simd::splat(static_cast<float>(r.period));
  float* out = r.output + begin;
  simd::i32x8 index = simd::add(simd::splat(begin), simd::lane_index());
  const simd::i32x8 step = simd::splat(simd::kLanes);
  int32_t n = begin;
  for (; end - n >= simd::kLanes; n += simd::kLanes, out += simd::kLanes, index = simd::add(index, step))
    simd::store(out, Window::value(simd::to_f32(index), d));
  if (n < end) {
    const f32x8 w = Window::value(simd::to_f32(index), d);
    simd::with_count(end - n, [&](auto count) { simd::store_first<decltype(count)::value>(out, w); });
  }
}

}  // namespace

TK_PARALLEL_FOR_BODY(hann_window_f32, WindowRecord, window_range<Hann>)
TK_PARALLEL_FOR_BODY(hamming_window_f32, WindowRecord, window_range<Hamming>)
TK_PARALLEL_FOR_BODY(blackman_window_f32, WindowRecord, window_range<Blackman>)

}  // namespace tk::kernels
