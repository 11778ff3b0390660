// Polynomial evaluation by Estrin's scheme, for the math functions whose
// cost is the latency of a long Horner chain: c[0] + c[1] z + ... +
// c[n-1] z^(n-1) as pairs c[2i] + c[2i+1] z combined with z^2, z^4, ...
// Each step one rounded multiply and one rounded add, in a fixed order, so
// every lane gets the same bits whatever its neighbours.
#pragma once
#include "kernels/simd/vector.h"

namespace tk::simd::detail {

template <class V, class T, int n>
[[gnu::always_inline]] inline V estrin(V z, const T (&c)[n]) {
  V p[n];
  for (int i = 0; i < n; ++i) p[i] = splat(c[i]);
  V power = z;
  for (int m = n; m > 1;) {
    for (int i = 0; i < m / 2; ++i) p[i] = add(p[2 * i], mul(p[2 * i + 1], power));
    if (m % 2 == 1) p[m / 2] = p[m - 1];
    m = (m + 1) / 2;
    if (m > 1) power = mul(power, power);
  }
  return p[0];
}

}  // namespace tk::simd::detail
