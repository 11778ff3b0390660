// The machine's own bandwidth, measured in the same run as the kernels: the
// C library's memcpy and memset over a block, on the calling thread or split
// over a pool's workers exactly as a kernel's job is (the same pool, the
// same ranges, the same per-range host calls).
//
// The benchmarks run a reference job between their own iterations rather
// than once per size up front: the bandwidth of these shared machines drifts
// by a quarter within seconds, and only interleaving keeps the two sides of
// a ratio under the same conditions.
#pragma once

#include <cstddef>

#include "tk_host/host.h"

namespace tk::bench {

// Processors may store whole cache lines of zeros faster than other data
// (some elide or compress them), so each kernel is compared with the same
// kind of data: memcpy and memset move the byte kReferenceByte, memset_zero
// zeros.
enum class Primitive { memcpy, memset, memset_zero };

// The byte the references store (and the fill and copy benchmarks too).
inline constexpr unsigned char kReferenceByte = 0x5A;

class Reference {
 public:
  // `primitive` over `bytes` bytes at `dst` (from `src` for memcpy), on the
  // calling thread when `pool` is null, else split into the pool's ranges of
  // 4-byte elements. `bytes` is rounded down to a multiple of 4.
  Reference(Primitive primitive, void* dst, const void* src, size_t bytes, host::ThreadPool* pool);

  // The same on buffers of the reference's own (for kernels whose buffers do
  // not have the reference's shape); the source holds kReferenceByte.
  static Reference on_own_buffers(Primitive primitive, size_t bytes, host::ThreadPool* pool);

  void run() const;
  // Bytes read + written by one run: 2 x bytes for memcpy, bytes for memset.
  double bytes_moved() const;

  struct Job {
    Primitive primitive;
    unsigned char* dst;
    const unsigned char* src;
  };

 private:
  Job job_;
  size_t bytes_;
  host::ThreadPool* pool_;
};

}  // namespace tk::bench
