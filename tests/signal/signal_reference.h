// Plain references of the Fourier basis and the windows, from their
// definitions: every float operation written out in the defined order. The
// transcendental step calls the module's own vector cosine and sine on one
// lane (the definitions leave their last place open; the rest is fixed), and
// is checked separately against the C library.
#pragma once

#include <cstdint>

#include "kernels/simd/vector.h"
#include "kernels/simd/math.h"

namespace tk::test {

inline double cos_f64(double x) { return simd::first_lane(simd::cos(simd::splat(x))); }
inline double sin_f64(double x) { return simd::first_lane(simd::sin(simd::splat(x))); }
inline float cos_f32(float x) { return simd::first_lane(simd::cos(simd::splat(x))); }

struct BasisValue {
  float real, imag;
};

// Element (m, k) of the basis.
inline BasisValue basis_reference(int32_t m, int32_t k, float angle_scale, float output_scale, bool inverse,
                                  const float* weights) {
  const float s = inverse ? 6.2831855f : -6.2831855f;
  const float a = static_cast<float>(m) * s;
  const float ak = a * static_cast<float>(k);
  const float theta = angle_scale * ak;
  const float c = static_cast<float>(cos_f64(theta));
  const float d = static_cast<float>(sin_f64(theta));
  const float w = weights ? weights[k] : 1.0f;
  const float wc = w * c, wd = w * d;
  return {output_scale * wc, output_scale * wd};
}

enum class Window { hann, hamming, blackman };

inline float window_reference(Window window, int32_t n, int32_t period) {
  const float d = static_cast<float>(period);
  const float nf = static_cast<float>(n);
  const float p1 = nf * 6.2831855f;
  const float theta1 = p1 / d;
  const float c1 = cos_f32(theta1);
  switch (window) {
    case Window::hann: {
      const float half = c1 * 0.5f;
      return 0.5f - half;
    }
    case Window::hamming: {
      const float t = c1 * -0.45652175f;
      return 0.54347825f + t;
    }
    case Window::blackman: {
      const float p2 = nf * 12.566371f;
      const float theta2 = p2 / d;
      const float c2 = cos_f32(theta2);
      const float a = c2 * 0.08f;
      const float half = c1 * 0.5f;
      const float b = 0.42f - half;
      return a + b;
    }
  }
  return 0.0f;
}

}  // namespace tk::test
