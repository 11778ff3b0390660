// The few places where the code outside the vector layer depends on the
// processor: a spinning thread's pause, the vector state left behind when
// control returns to the host, and the string instructions of the byte fill
// and copy. Everything else is written on the vector layer's operations.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace tk::platform {

// Tells the core that the thread is spinning on a flag (x86 `pause`, AArch64
// `yield`), which frees resources for a sibling thread and saves power.
inline void cpu_relax() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// Leaves the vector registers' state as code built for older encodings
// expects it: on x86 the upper halves of the 256-bit registers are cleared
// (code using legacy SSE encodings pays for dirty upper halves); nothing
// elsewhere.
inline void leave_vector_state() {
#if defined(__x86_64__) && defined(__AVX__)
  __builtin_ia32_vzeroupper();
#endif
}

// Whether the processor has string instructions that fill and copy whole
// cache lines without reading the destination first (x86's `rep stos` and
// `rep movs`). Elsewhere long blocks go through the vector loop.
#if defined(__x86_64__)
inline constexpr bool kHasStringMoves = true;
inline void string_fill32(uint8_t* dst, uint32_t value, size_t words) {
  asm volatile("rep stosl" : "+D"(dst), "+c"(words) : "a"(value) : "memory");
}
inline void string_copy(uint8_t* dst, const uint8_t* src, size_t n) {
  asm volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(n) : : "memory");
}
#else
inline constexpr bool kHasStringMoves = false;
inline void string_fill32(uint8_t*, uint32_t, size_t) {}
inline void string_copy(uint8_t*, const uint8_t*, size_t) {}
#endif

}  // namespace tk::platform
