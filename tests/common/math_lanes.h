// Runs the vector math functions over arrays for the math tests and the
// accuracy sweeps: 8 float lanes or 4 double lanes at a time, the last
// partial vector padded with copies of its first element.
#pragma once
#include <algorithm>
#include <cstddef>

#include "kernels/simd/math.h"

namespace tk::test {

// One vector of `Lanes` elements of T at a time.
template <size_t Lanes, class T, class F>
void apply_lanes(F f, const T* in, T* out, size_t n) {
  for (size_t i = 0; i < n; i += Lanes) {
    const size_t m = std::min<size_t>(Lanes, n - i);
    alignas(32) T a[Lanes], r[Lanes];
    for (size_t j = 0; j < Lanes; ++j) a[j] = in[i + (j < m ? j : 0)];
    simd::store(r, f(simd::load(a)));
    std::copy(r, r + m, out + i);
  }
}

template <class F>
void apply_f32(F f, const float* in, float* out, size_t n) {
  apply_lanes<8>(f, in, out, n);
}

template <class F>
void apply_f32(F f, const float* x, const float* y, float* out, size_t n) {
  for (size_t i = 0; i < n; i += 8) {
    const size_t m = std::min<size_t>(8, n - i);
    alignas(32) float a[8], b[8], r[8];
    for (size_t j = 0; j < 8; ++j) {
      a[j] = x[i + (j < m ? j : 0)];
      b[j] = y[i + (j < m ? j : 0)];
    }
    simd::store(r, f(simd::load(a), simd::load(b)));
    std::copy(r, r + m, out + i);
  }
}

template <class F>
void apply_f64(F f, const double* in, double* out, size_t n) {
  apply_lanes<4>(f, in, out, n);
}

}  // namespace tk::test
