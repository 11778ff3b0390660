// Memory below 2 GiB, so that an int32 element offset can reach address 0
// from it: asked for at a few addresses below 2 GiB, with MAP_32BIT where
// the system has it (an emulator's address space may hold some of them).
#pragma once
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace tk::test {

// The mapping, or nullptr where none below 2 GiB could be had.
inline void* map_low_memory(size_t bytes) {
#if defined(MAP_32BIT)
  constexpr int kLow = MAP_32BIT;
#else
  constexpr int kLow = 0;
#endif
  for (uintptr_t at = uintptr_t{1} << 30; at >= (uintptr_t{1} << 20); at /= 2) {
    void* p = mmap(reinterpret_cast<void*>(at), bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | kLow, -1, 0);
    if (p == MAP_FAILED) continue;
    if (reinterpret_cast<uintptr_t>(p) < (uintptr_t{1} << 31)) return p;
    munmap(p, bytes);
  }
  return nullptr;
}

}  // namespace tk::test
