// Compile-time lane counts for partial vectors, the same in every edition of
// the vector layer: a kernel's tail picks its count once, and the partial
// loads and stores of that count are straight-line code.
#pragma once
#include <stdint.h>

namespace tk::simd {

template <int32_t n>
struct Count {
  static constexpr int32_t value = n;
};

// Calls f(Count<n>{}) for the run-time count n, 0 < n < kLanes, and nothing
// for n = 0. Always inlined: as a call it would pass the vectors through
// memory.
template <class F>
[[gnu::always_inline]] inline void with_count(int32_t n, F&& f) {
  switch (n) {
    case 0: return;
    case 1: f(Count<1>{}); return;
    case 2: f(Count<2>{}); return;
    case 3: f(Count<3>{}); return;
    case 4: f(Count<4>{}); return;
    case 5: f(Count<5>{}); return;
    case 6: f(Count<6>{}); return;
    case 7: f(Count<7>{}); return;
    default: __builtin_unreachable();
  }
}

}  // namespace tk::simd
