// The per-element random generator, eight elements at a time.
//
// Every output element i owns a generator seeded from seed + i alone, so an
// element's value does not depend on which range, worker or lane computed
// it. Lane j of an IndexRandom is the generator of one element; the lanes
// never mix. A single element, or the end of a range, runs the same code on
// a partial vector: the lanes past the range compute elements that are then
// not stored.
//
// All arithmetic is unsigned 32-bit with wrap-around; shifts are logical.
#pragma once
#include "kernels/simd/vector.h"
#include "runtime/host_table.h"
#include "tk/abi.h"

namespace tk::random {

using simd::f32x8;
using simd::i32x8;

struct IndexRandom {
  i32x8 state;  // one 32-bit state per lane, never 0
};

// Marsaglia's xorshift with shifts 13, 17, 5.
inline i32x8 advance(i32x8 s) {
  s = simd::bit_xor(s, simd::shift_left<13>(s));
  s = simd::bit_xor(s, simd::shift_right_logical<17>(s));
  s = simd::bit_xor(s, simd::shift_left<5>(s));
  return s;
}

// A fresh generator per lane from k = seed + i (construct): k = 0xFFFFFFFF is
// replaced by 0x7FFFFFFF (its hash would be 0, and the hash is a bijection:
// no other key hashes to 0); then Thomas Wang's 32-bit hash of k + 62 is the
// state, advanced once.
inline i32x8 substitute_key(i32x8 k) {
  return simd::select(simd::eq(k, simd::splat(int32_t{-1})), simd::splat(int32_t{0x7FFFFFFF}), k);
}

// The generator of keys that need no substitution.
inline IndexRandom construct_substituted(i32x8 k) {
  const i32x8 n = simd::add(k, simd::splat(int32_t{62}));
  i32x8 h = simd::bit_xor(simd::bit_xor(n, simd::splat(int32_t{61})), simd::shift_right_logical<16>(n));
  h = simd::mul_lo(h, simd::splat(int32_t{9}));
  h = simd::bit_xor(h, simd::shift_right_logical<4>(h));
  h = simd::mul_lo(h, simd::splat(int32_t{0x27D4EB2D}));
  h = simd::bit_xor(h, simd::shift_right_logical<15>(h));
  // The xorshift maps 0 to 0 and nothing else to 0, so the advanced state is
  // 0 exactly where h is: testing it is testing h, and it is the very test
  // the first next_float() makes, which the compiler then drops as proven.
  const i32x8 state = advance(h);
  if (simd::any(simd::eq(state, simd::zero_i32()))) [[unlikely]]
    runtime::raise(kArgumentException, "Seed must be non-zero");
  return {state};
}

inline IndexRandom construct(i32x8 k) { return construct_substituted(substitute_key(k)); }

// The same for the eight consecutive keys first_key, ..., first_key + 7
// (`keys`): only a vector that holds 0xFFFFFFFF needs the substitution, and
// the scalar test of its first key costs the vector unit nothing.
inline IndexRandom construct_consecutive(i32x8 keys, uint32_t first_key) {
  if (first_key >= 0xFFFFFFF8u) [[unlikely]]
    keys = substitute_key(keys);
  return construct_substituted(keys);
}

// The keys seed + first, ..., seed + first + 7 of elements first ... first + 7.
inline i32x8 keys_for(int32_t seed, int32_t first) {
  const uint32_t k0 = static_cast<uint32_t>(seed) + static_cast<uint32_t>(first);
  return simd::add(simd::splat(static_cast<int32_t>(k0)), simd::lane_index());
}

// The keys of the next eight elements.
inline i32x8 next_keys(i32x8 keys) { return simd::add(keys, simd::splat(simd::kLanes)); }

// The float whose exponent field is that of `one` and whose mantissa is the
// top 23 bits of the state, minus `offset` (exact); then the state advances.
inline f32x8 draw_float(IndexRandom& g, int32_t one, float offset) {
  if (simd::any(simd::eq(g.state, simd::zero_i32()))) [[unlikely]]
    runtime::raise(kArgumentException, "Invalid state 0. Random object has not been properly initialized");
  const f32x8 r = simd::from_bits(simd::bit_or(simd::splat(one), simd::shift_right_logical<9>(g.state)));
  g.state = advance(g.state);
  return simd::sub(r, simd::splat(offset));
}

// A float in [0, 1) per lane from the top 23 bits of the state (the float
// 1.m minus 1, exact), then the state advances.
inline f32x8 next_float(IndexRandom& g) { return draw_float(g, 0x3F800000, 1.0f); }

// 2 next_float(g) - 1, in [-1, 1): the same value in one step, as the float
// 2.m (the exponent one higher) minus 3; both ways are exact.
inline f32x8 next_signed_float(IndexRandom& g) { return draw_float(g, 0x40000000, 3.0f); }

}  // namespace tk::random
