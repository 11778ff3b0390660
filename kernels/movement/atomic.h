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

// Two adjacent elements p[0] and p[1] (p 8-byte aligned) as one 64-bit
// pattern, element 0 in the low half (both targets are little-endian).
// One atomic step on the pair costs what one step on an element does, and
// is a step on each of the two: no other update comes between its read and
// its write of either element.
using PairBits = uint64_t __attribute__((may_alias));

inline void atomic_store_pair(uint32_t* p, uint32_t v0, uint32_t v1) {
  __atomic_store_n(reinterpret_cast<PairBits*>(p), uint64_t{v0} | uint64_t{v1} << 32, __ATOMIC_RELAXED);
}

// p[0] = combine(p[0], 0), p[1] = combine(p[1], 1) as one atomic step, as
// atomic_update does for one element.
template <typename Combine>
inline void atomic_update_pair(uint32_t* p, Combine combine) {
  auto* pair = reinterpret_cast<PairBits*>(p);
  uint64_t old = __atomic_load_n(pair, __ATOMIC_RELAXED);
  for (;;) {
    const uint64_t updated = uint64_t{combine(static_cast<uint32_t>(old), 0)} |
                             uint64_t{combine(static_cast<uint32_t>(old >> 32), 1)} << 32;
    if (updated == old) return;
    if (__atomic_compare_exchange_n(pair, &old, updated, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) return;
  }
}

}  // namespace tk::movement
