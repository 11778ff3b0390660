// Polynomials for the vector math on the fused multiply-add: c[0] + c[1] z +
// ... + c[n-1] z^(n-1), one rounding per coefficient. Horner is the short
// form; Estrin (pairs c[2i] + c[2i+1] z combined with z^2, z^4, ...) trades a
// few multiplies for a shorter dependency chain. The order of operations is
// fixed, so every lane gets the same bits whatever its neighbours.
#pragma once
#include "kernels/simd/vector.h"

namespace tk::simd::detail {

template <class V, class T, int n>
[[gnu::always_inline]] inline V horner_fused(V z, const T (&c)[n]) {
  V r = splat(c[n - 1]);
  for (int i = n - 2; i >= 0; --i) r = mul_add(r, z, splat(c[i]));
  return r;
}

template <class V, class T, int n>
[[gnu::always_inline]] inline V estrin_fused(V z, const T (&c)[n]) {
  V p[n];
  for (int i = 0; i < n; ++i) p[i] = splat(c[i]);
  V power = z;
  for (int m = n; m > 1;) {
    for (int i = 0; i < m / 2; ++i) p[i] = mul_add(p[2 * i + 1], power, p[2 * i]);
    if (m % 2 == 1) p[m / 2] = p[m - 1];
    m = (m + 1) / 2;
    if (m > 1) power = mul(power, power);
  }
  return p[0];
}

}  // namespace tk::simd::detail
