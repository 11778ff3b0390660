// The blocking of the register-tile product, for this target (256-bit
// vectors, 16 registers). Changing a constant changes speed only: a lane's
// sum runs over k in order whatever the blocks.
#pragma once
#include <stdint.h>

namespace tk::kernels::contraction {

// A register tile: kMr rows by kNr columns of C (two vectors per row) with
// one vector of the column operand per column block.
inline constexpr int64_t kMr = 6;
inline constexpr int64_t kNr = 16;
// Rows of k per packed panel of the column operand: 8 KiB on the stack.
inline constexpr int64_t kKc = 128;
// Cache blocks: for a block of C (kMc x kNc, 60 KiB) all of k runs before
// the next block, so the block's partial sums stay in L2 between blocks of
// k; the block of the row operand (kMc x kKc) and of the column operand
// (kKc x kNc) that one k block reads fit beside it, and each packed panel
// serves kMc / kMr tiles.
inline constexpr int64_t kNc = 128;
inline constexpr int64_t kMc = 120;

}  // namespace tk::kernels::contraction
