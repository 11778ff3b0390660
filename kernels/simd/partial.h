// Partial vectors for a count known only at run time, on the edition this
// build uses: the first n lanes, 0 <= n <= 8, loaded (the other lanes 0) or
// stored (nothing past them touched), through the compile-time forms of the
// count that with_count() picks.
#pragma once
#include <stdint.h>

namespace tk::simd {

template <class T>
inline auto load_partial(const T* p, int32_t n) {
  if (n >= kLanes) return load(p);
  decltype(load(p)) v{};
  with_count(n, [&](auto count) { v = load_first<decltype(count)::value>(p); });
  return v;
}

template <class T, class V>
inline void store_partial(T* p, V v, int32_t n) {
  if (n >= kLanes) return store(p, v);
  with_count(n, [&](auto count) { store_first<decltype(count)::value>(p, v); });
}

}  // namespace tk::simd
