// The blocking of the register-tile product, one configuration per target.
// Changing a constant changes speed only: a lane's sum runs over k in order
// whatever the blocks.
#pragma once
#include <stdint.h>

namespace tk::kernels::contraction {

// The blocking: a register tile of mr rows by nr columns of C (two vectors
// per row) with one vector of the column operand per column block; kc rows
// of k per packed panel of the column operand (kc x nr floats on the stack);
// cache blocks of C of mc x nc, for each of which all of k runs before the
// next, so the block's partial sums stay in L2 between blocks of k, while
// the blocks of the row operand (mc x kc) and of the column operand
// (kc x nc) that one k block reads fit beside it, and each packed panel
// serves mc / mr tiles.
struct Blocking {
  int64_t mr, nr, kc, nc, mc;
};

#if defined(__aarch64__)
// AArch64: a vector is two of the 32 128-bit registers, so the 6 x 16 tile
// holds C in 24 registers and the column operand in 4; the caches of the
// cores it runs on are of the same order as below.
inline constexpr Blocking kBlocking{6, 16, 128, 128, 120};
#else
// x86-64-v3: 256-bit vectors, 16 registers: C in 12, the column operand in
// 2, the row operand broadcast into the rest; 8 KiB panels. Blocks of 720
// rows: the C block and the row operand's block (360 KiB each) share a
// 1 MiB second-level cache, and each packed panel serves 120 tiles, so
// that packing the column operand, whose panel rows are a cache miss each
// on large matrices, costs little beside the tiles.
inline constexpr Blocking kBlocking{6, 16, 128, 128, 720};
#endif

inline constexpr int64_t kMr = kBlocking.mr;
inline constexpr int64_t kNr = kBlocking.nr;
inline constexpr int64_t kKc = kBlocking.kc;
inline constexpr int64_t kNc = kBlocking.nc;
inline constexpr int64_t kMc = kBlocking.mc;

}  // namespace tk::kernels::contraction
