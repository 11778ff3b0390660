// Atomic operations on one 32-bit element, for the scatter kernels: updates
// from ranges that run at the same time may hit the same output element, so
// a read-modify-write of an element that another range can reach is one
// atomic step. All are relaxed: each element is independent of the others,
// and the updates one thread makes to one element stay in that thread's
// order (the coherence order of a location follows each thread's program
// order). The builtins compile to single instructions (a plain move, lock
// xadd, lock cmpxchg) and need no library.
#pragma once
#include <stdint.h>

namespace tk::movement {

// *p, read as one 32-bit access.
inline uint32_t atomic_load(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

// *p = v as one 32-bit access.
inline void atomic_store(uint32_t* p, uint32_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

// *p += v, wrapping, as one atomic step.
inline void atomic_add(uint32_t* p, uint32_t v) { __atomic_fetch_add(p, v, __ATOMIC_RELAXED); }

// *p = combine(*p) as one atomic step: a compare-and-swap loop on the 32-bit
// pattern, retried whenever another thread changed the element between the
// read and the swap. A result equal to the element read is not written back:
// the step then takes effect at that read.
template <typename Combine>
inline void atomic_update(uint32_t* p, Combine combine) {
  uint32_t old = atomic_load(p);
  for (;;) {
    const uint32_t updated = combine(old);
    if (updated == old) return;
    if (__atomic_compare_exchange_n(p, &old, updated, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) return;
  }
}

}  // namespace tk::movement
