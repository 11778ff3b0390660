// Memory below 2 GiB, so that an int32 element offset can reach address 0
// from it: asked for at 1 GiB, with MAP_32BIT where the system has it.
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
  void* const hint = reinterpret_cast<void*>(uintptr_t{1} << 30);
  void* p = mmap(hint, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | kLow, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (reinterpret_cast<uintptr_t>(p) >= (uintptr_t{1} << 31)) {
    munmap(p, bytes);
    return nullptr;
  }
  return p;
}

}  // namespace tk::test
