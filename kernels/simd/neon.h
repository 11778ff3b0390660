// The 8-lane vector layer, NEON edition (AArch64 Advanced SIMD): the same
// operations as the other editions, an 8-lane vector being two 128-bit
// registers. kernels/simd/emulated.h states the meaning of every operation;
// this edition reproduces it wherever the instruction set differs:
//
// - float -> int32 conversions saturate here and turn NaN into 0; the layer
//   gives -2147483648 for NaN and out-of-range values, so each conversion
//   checks its range and substitutes that value;
// - min and max here return NaN for a NaN operand and order -0 below +0; the
//   layer's are x < y ? x : y and x > y ? x : y, so they compare and select;
// - masked and partial accesses touch only their lanes' elements, as
//   everywhere; gathers are lane-by-lane loads (there is no gather
//   instruction);
// - lanes "within 128-bit halves" (permute_within_halves, the per-half
//   shuffles) keep the x86 meaning: lanes 0-3 and 4-7 are the two registers.
//
// NaN payloads and the default NaN differ from x86 (0x7fc00000 here, and a
// signalling NaN takes precedence over a quiet one); no definition fixes
// them, so only the fact of a NaN is the same on every processor. The
// floating-point state the kernels assume is the default one: round to
// nearest even, no flush of subnormals to zero.
#pragma once
#include <arm_neon.h>
#include <stdint.h>

#include "kernels/simd/counts.h"

namespace tk::simd {

inline constexpr int32_t kLanes = 8;
// Bytes in one vector.
inline constexpr int32_t kVectorBytes = 32;

struct f32x8 {
  float32x4_t lo, hi;  // lanes 0-3, 4-7
};
struct i32x8 {
  int32x4_t lo, hi;
};
struct f64x4 {
  float64x2_t lo, hi;  // lanes 0-1, 2-3
};
using f32x4 = float32x4_t;  // half a float vector
using i32x4 = int32x4_t;    // half an int32 vector
// 4 int64 lanes, a type of its own; their operations carry an _i64 suffix.
struct i64x4 {
  int64x2_t lo, hi;
};

namespace neon {
inline uint32x4_t u(float32x4_t v) { return vreinterpretq_u32_f32(v); }
inline uint32x4_t u(int32x4_t v) { return vreinterpretq_u32_s32(v); }
inline float32x4_t f(uint32x4_t v) { return vreinterpretq_f32_u32(v); }
inline int32x4_t s(uint32x4_t v) { return vreinterpretq_s32_u32(v); }
inline uint64x2_t u64(float64x2_t v) { return vreinterpretq_u64_f64(v); }
inline float64x2_t d(uint64x2_t v) { return vreinterpretq_f64_u64(v); }
// The eight float lanes [a b] with the byte indexes of a 32-lane-wide table
// lookup for lane indexes i (0..7): 4 i + 0, 1, 2, 3 in each lane's bytes.
inline uint8x16_t byte_indexes(int32x4_t i) {
  const uint32x4_t times4 = vshlq_n_u32(vreinterpretq_u32_s32(i), 2);
  return vreinterpretq_u8_u32(vaddq_u32(vmulq_n_u32(times4, 0x01010101u), vdupq_n_u32(0x03020100u)));
}
// A 4 x 4 transpose of rows a, b, c, d.
inline void transpose4(float32x4_t& a, float32x4_t& b, float32x4_t& c, float32x4_t& d) {
  const float32x4x2_t ab = vtrnq_f32(a, b), cd = vtrnq_f32(c, d);
  a = vcombine_f32(vget_low_f32(ab.val[0]), vget_low_f32(cd.val[0]));
  b = vcombine_f32(vget_low_f32(ab.val[1]), vget_low_f32(cd.val[1]));
  c = vcombine_f32(vget_high_f32(ab.val[0]), vget_high_f32(cd.val[0]));
  d = vcombine_f32(vget_high_f32(ab.val[1]), vget_high_f32(cd.val[1]));
}
inline void transpose4(int32x4_t& a, int32x4_t& b, int32x4_t& c, int32x4_t& d) {
  float32x4_t fa = vreinterpretq_f32_s32(a), fb = vreinterpretq_f32_s32(b), fc = vreinterpretq_f32_s32(c),
              fd = vreinterpretq_f32_s32(d);
  transpose4(fa, fb, fc, fd);
  a = vreinterpretq_s32_f32(fa), b = vreinterpretq_s32_f32(fb), c = vreinterpretq_s32_f32(fc), d = vreinterpretq_s32_f32(fd);
}
}  // namespace neon

// ---- loads and stores -------------------------------------------------------

inline f32x8 load(const float* p) { return {vld1q_f32(p), vld1q_f32(p + 4)}; }
inline i32x8 load(const int32_t* p) { return {vld1q_s32(p), vld1q_s32(p + 4)}; }
// Lane j reads p[index[j]] (indexes may be negative), lane by lane: there
// is no gather instruction.
namespace neon {
template <class T>
inline auto gather_lanes(const T* p, i32x8 index) {
  alignas(16) int32_t at[8];
  vst1q_s32(at, index.lo);
  vst1q_s32(at + 4, index.hi);
  alignas(16) T v[8];
  for (int j = 0; j < 8; ++j) v[j] = p[at[j]];
  return load(v);
}
}  // namespace neon
inline f32x8 gather(const float* p, i32x8 index) { return neon::gather_lanes(p, index); }
inline i32x8 gather(const int32_t* p, i32x8 index) { return neon::gather_lanes(p, index); }
inline void store(float* p, f32x8 v) {
  vst1q_f32(p, v.lo);
  vst1q_f32(p + 4, v.hi);
}
inline void store(int32_t* p, i32x8 v) {
  vst1q_s32(p, v.lo);
  vst1q_s32(p + 4, v.hi);
}

// ---- partial vectors --------------------------------------------------------
//
// The first n lanes, 0 < n < 8 (Count<n>, with_count() in simd/counts.h):
// loads read only those n elements (the other lanes are 0), stores write only
// them.

// Up to 3 elements into the low lanes of a half vector.
template <int32_t n>
inline i32x4 load_few(const int32_t* p) {
  static_assert(n >= 0 && n < 4);
  int32x4_t r = vdupq_n_s32(0);
  if constexpr (n >= 1) r = vsetq_lane_s32(p[0], r, 0);
  if constexpr (n >= 2) r = vsetq_lane_s32(p[1], r, 1);
  if constexpr (n >= 3) r = vsetq_lane_s32(p[2], r, 2);
  return r;
}
template <int32_t n>
inline void store_few(int32_t* p, i32x4 v) {
  static_assert(n >= 0 && n < 4);
  if constexpr (n >= 1) p[0] = vgetq_lane_s32(v, 0);
  if constexpr (n >= 2) p[1] = vgetq_lane_s32(v, 1);
  if constexpr (n >= 3) p[2] = vgetq_lane_s32(v, 2);
}
template <int32_t n>
inline i32x8 load_first(const int32_t* p) {
  if constexpr (n < 4) {
    return {load_few<n>(p), vdupq_n_s32(0)};
  } else {
    return {vld1q_s32(p), load_few<n - 4>(p + 4)};
  }
}
template <int32_t n>
inline f32x8 load_first(const float* p) {
  const i32x8 v = load_first<n>(reinterpret_cast<const int32_t*>(p));
  return {vreinterpretq_f32_s32(v.lo), vreinterpretq_f32_s32(v.hi)};
}
template <int32_t n>
inline void store_first(int32_t* p, i32x8 v) {
  if constexpr (n < 4) {
    store_few<n>(p, v.lo);
  } else {
    vst1q_s32(p, v.lo);
    store_few<n - 4>(p + 4, v.hi);
  }
}
template <int32_t n>
inline void store_first(float* p, f32x8 v) {
  store_first<n>(reinterpret_cast<int32_t*>(p), i32x8{vreinterpretq_s32_f32(v.lo), vreinterpretq_s32_f32(v.hi)});
}

// ---- lane values ------------------------------------------------------------

inline f32x8 splat(float v) { return {vdupq_n_f32(v), vdupq_n_f32(v)}; }
inline i32x8 splat(int32_t v) { return {vdupq_n_s32(v), vdupq_n_s32(v)}; }
inline f32x8 zero_f32() { return splat(0.0f); }
inline i32x8 zero_i32() { return splat(int32_t{0}); }

inline i32x8 bits(f32x8 v) { return {vreinterpretq_s32_f32(v.lo), vreinterpretq_s32_f32(v.hi)}; }
inline f32x8 from_bits(i32x8 v) { return {vreinterpretq_f32_s32(v.lo), vreinterpretq_f32_s32(v.hi)}; }
// Lane 0's value.
inline float first_lane(f32x8 v) { return vgetq_lane_f32(v.lo, 0); }
inline int32_t first_lane(i32x8 v) { return vgetq_lane_s32(v.lo, 0); }

// ---- float arithmetic (each lane one correctly rounded operation) -----------

// The operand order of an addition or multiplication is pinned, so that the
// NaN a lane returns does not depend on how the compiler ordered a code path.
#define TK_SIMD_OPERANDS_IN_ORDER(name, type, half, instruction, arrangement)                       \
  inline half name##_half(half x, half y) {                                                          \
    half r;                                                                                          \
    asm(instruction " %0." arrangement ", %1." arrangement ", %2." arrangement : "=w"(r) : "w"(x), "w"(y)); \
    return r;                                                                                        \
  }                                                                                                  \
  inline type name(type x, type y) { return {name##_half(x.lo, y.lo), name##_half(x.hi, y.hi)}; }

TK_SIMD_OPERANDS_IN_ORDER(add, f32x8, float32x4_t, "fadd", "4s")
TK_SIMD_OPERANDS_IN_ORDER(mul, f32x8, float32x4_t, "fmul", "4s")
inline f32x8 sub(f32x8 x, f32x8 y) { return {vsubq_f32(x.lo, y.lo), vsubq_f32(x.hi, y.hi)}; }
inline f32x8 div(f32x8 x, f32x8 y) { return {vdivq_f32(x.lo, y.lo), vdivq_f32(x.hi, y.hi)}; }
inline f32x8 abs(f32x8 x) { return {vabsq_f32(x.lo), vabsq_f32(x.hi)}; }
// Rounded to an integral value toward zero / toward -infinity; infinities and
// NaNs pass through.
inline f32x8 trunc(f32x8 x) { return {vrndq_f32(x.lo), vrndq_f32(x.hi)}; }
inline f32x8 floor(f32x8 x) { return {vrndmq_f32(x.lo), vrndmq_f32(x.hi)}; }

// ---- float comparisons: lane masks, false with a NaN except `ne` -------------

#define TK_SIMD_COMPARE(name, type, op, reinterpret)                                          \
  inline type name(type x, type y) { return {reinterpret(op(x.lo, y.lo)), reinterpret(op(x.hi, y.hi))}; }
TK_SIMD_COMPARE(eq, f32x8, vceqq_f32, vreinterpretq_f32_u32)
TK_SIMD_COMPARE(lt, f32x8, vcltq_f32, vreinterpretq_f32_u32)
TK_SIMD_COMPARE(le, f32x8, vcleq_f32, vreinterpretq_f32_u32)
TK_SIMD_COMPARE(gt, f32x8, vcgtq_f32, vreinterpretq_f32_u32)
TK_SIMD_COMPARE(ge, f32x8, vcgeq_f32, vreinterpretq_f32_u32)
inline f32x8 ne(f32x8 x, f32x8 y) {
  return {neon::f(vmvnq_u32(vceqq_f32(x.lo, y.lo))), neon::f(vmvnq_u32(vceqq_f32(x.hi, y.hi)))};
}
inline f32x8 is_nan(f32x8 x) { return ne(x, x); }
// True where x or y (or both) is NaN: not (x == x and y == y).
inline f32x8 either_nan(f32x8 x, f32x8 y) {
  return {neon::f(vmvnq_u32(vandq_u32(vceqq_f32(x.lo, x.lo), vceqq_f32(y.lo, y.lo)))),
          neon::f(vmvnq_u32(vandq_u32(vceqq_f32(x.hi, x.hi), vceqq_f32(y.hi, y.hi))))};
}
inline f32x8 mask_or(f32x8 m, f32x8 n) {
  return {neon::f(vorrq_u32(neon::u(m.lo), neon::u(n.lo))), neon::f(vorrq_u32(neon::u(m.hi), neon::u(n.hi)))};
}

// Lanes of `if_true` where `mask` is true, of `if_false` elsewhere.
inline f32x8 select(f32x8 mask, f32x8 if_true, f32x8 if_false) {
  return {vbslq_f32(neon::u(mask.lo), if_true.lo, if_false.lo), vbslq_f32(neon::u(mask.hi), if_true.hi, if_false.hi)};
}

// A lane mask as the int32 truth values 1 and 0.
inline i32x8 to_01(f32x8 mask) {
  return {neon::s(vshrq_n_u32(neon::u(mask.lo), 31)), neon::s(vshrq_n_u32(neon::u(mask.hi), 31))};
}

// ---- int32 arithmetic: two's complement, wrapping ---------------------------

#define TK_SIMD_LANEWISE(name, type, op) \
  inline type name(type x, type y) { return {op(x.lo, y.lo), op(x.hi, y.hi)}; }
TK_SIMD_LANEWISE(add, i32x8, vaddq_s32)
TK_SIMD_LANEWISE(sub, i32x8, vsubq_s32)
TK_SIMD_LANEWISE(mul_lo, i32x8, vmulq_s32)
TK_SIMD_LANEWISE(min, i32x8, vminq_s32)
TK_SIMD_LANEWISE(max, i32x8, vmaxq_s32)
TK_SIMD_LANEWISE(bit_and, i32x8, vandq_s32)
TK_SIMD_LANEWISE(bit_or, i32x8, vorrq_s32)
TK_SIMD_LANEWISE(bit_xor, i32x8, veorq_s32)
// ~m & v: v where the mask m is false, 0 where it is true.
inline i32x8 and_not(i32x8 m, i32x8 v) { return {vbicq_s32(v.lo, m.lo), vbicq_s32(v.hi, m.hi)}; }

// ---- int32 comparisons (signed) ---------------------------------------------

TK_SIMD_COMPARE(eq, i32x8, vceqq_s32, vreinterpretq_s32_u32)
TK_SIMD_COMPARE(gt, i32x8, vcgtq_s32, vreinterpretq_s32_u32)
inline i32x8 to_01(i32x8 mask) {
  return {neon::s(vshrq_n_u32(neon::u(mask.lo), 31)), neon::s(vshrq_n_u32(neon::u(mask.hi), 31))};
}
// 1 where the mask is false, 0 where it is true (the negated truth value).
inline i32x8 to_01_negated(i32x8 mask) { return add(mask, splat(int32_t{1})); }

// ---- halves and widening ----------------------------------------------------

inline f32x4 lower_half(f32x8 v) { return v.lo; }
inline f32x4 upper_half(f32x8 v) { return v.hi; }
inline i32x4 lower_half(i32x8 v) { return v.lo; }
inline i32x4 upper_half(i32x8 v) { return v.hi; }
// int32 -> double, exact; float -> double, exact.
inline f64x4 widen(i32x4 v) {
  return {vcvtq_f64_s64(vmovl_s32(vget_low_s32(v))), vcvtq_f64_s64(vmovl_high_s32(v))};
}
inline f64x4 widen(f32x4 v) { return {vcvt_f64_f32(vget_low_f32(v)), vcvt_high_f64_f32(v)}; }
inline f64x4 widen_lower(f32x8 v) { return widen(v.lo); }
inline f64x4 widen_upper(f32x8 v) { return widen(v.hi); }
inline f64x4 widen_lower(i32x8 v) { return widen(v.lo); }
inline f64x4 widen_upper(i32x8 v) { return widen(v.hi); }
// Rounded to float, to nearest even.
inline f32x4 narrow_to_f32(f64x4 v) { return vcvt_high_f32_f64(vcvt_f32_f64(v.lo), v.hi); }

namespace neon {
// int32 lanes from the int64 conversions t of x, or -2147483648 where the
// integral value r that x rounds to lies outside int32 (false for NaN).
inline int32x4_t to_i32_checked(f64x4 r, int64x2_t t_lo, int64x2_t t_hi) {
  const float64x2_t low = vdupq_n_f64(-2147483648.0), high = vdupq_n_f64(2147483648.0);
  const uint64x2_t ok_lo = vandq_u64(vcgeq_f64(r.lo, low), vcltq_f64(r.lo, high));
  const uint64x2_t ok_hi = vandq_u64(vcgeq_f64(r.hi, low), vcltq_f64(r.hi, high));
  const uint32x4_t ok = vcombine_u32(vmovn_u64(ok_lo), vmovn_u64(ok_hi));
  const int32x4_t value = vcombine_s32(vmovn_s64(t_lo), vmovn_s64(t_hi));
  return vbslq_s32(ok, value, vdupq_n_s32(INT32_MIN));
}
inline int32x4_t to_i32_checked(float32x4_t r, int32x4_t t) {
  const uint32x4_t ok = vandq_u32(vcgeq_f32(r, vdupq_n_f32(-2147483648.0f)), vcltq_f32(r, vdupq_n_f32(2147483648.0f)));
  return vbslq_s32(ok, t, vdupq_n_s32(INT32_MIN));
}
}  // namespace neon

// Truncated to int32; out-of-range values and NaN give -2147483648.
inline i32x4 truncate_to_i32(f64x4 v) {
  const f64x4 r{vrndq_f64(v.lo), vrndq_f64(v.hi)};
  return neon::to_i32_checked(r, vcvtq_s64_f64(v.lo), vcvtq_s64_f64(v.hi));
}
inline f32x8 join(f32x4 lower, f32x4 upper) { return {lower, upper}; }
inline i32x8 join(i32x4 lower, i32x4 upper) { return {lower, upper}; }

TK_SIMD_OPERANDS_IN_ORDER(add, f64x4, float64x2_t, "fadd", "2d")
inline f64x4 sub(f64x4 x, f64x4 y) { return {vsubq_f64(x.lo, y.lo), vsubq_f64(x.hi, y.hi)}; }
TK_SIMD_OPERANDS_IN_ORDER(mul, f64x4, float64x2_t, "fmul", "2d")
inline f64x4 div(f64x4 x, f64x4 y) { return {vdivq_f64(x.lo, y.lo), vdivq_f64(x.hi, y.hi)}; }
inline f64x4 trunc(f64x4 x) { return {vrndq_f64(x.lo), vrndq_f64(x.hi)}; }

// ---- fused multiply-add, for the vector math only ---------------------------
//
// a * b + c with one rounding. Kernels' own formulas never fuse: this lives in
// detail, and only the standard functions in math_*.h call it.
namespace detail {
inline float32x4_t mul_add_half(float32x4_t a, float32x4_t b, float32x4_t c) {
  asm("fmla %0.4s, %1.4s, %2.4s" : "+w"(c) : "w"(a), "w"(b));
  return c;
}
inline float64x2_t mul_add_half(float64x2_t a, float64x2_t b, float64x2_t c) {
  asm("fmla %0.2d, %1.2d, %2.2d" : "+w"(c) : "w"(a), "w"(b));
  return c;
}
inline f32x8 mul_add(f32x8 a, f32x8 b, f32x8 c) { return {mul_add_half(a.lo, b.lo, c.lo), mul_add_half(a.hi, b.hi, c.hi)}; }
inline f64x4 mul_add(f64x4 a, f64x4 b, f64x4 c) { return {mul_add_half(a.lo, b.lo, c.lo), mul_add_half(a.hi, b.hi, c.hi)}; }
// a * b - c with one rounding: a * b added to -c (so that a zero result has
// the sign a * b - c has).
inline float32x4_t mul_sub_half(float32x4_t a, float32x4_t b, float32x4_t c) { return mul_add_half(a, b, vnegq_f32(c)); }
inline f32x8 mul_sub(f32x8 a, f32x8 b, f32x8 c) { return {mul_sub_half(a.lo, b.lo, c.lo), mul_sub_half(a.hi, b.hi, c.hi)}; }
}  // namespace detail

// ---- vector math ------------------------------------------------------------

// Truncating int32 division x quot y, for lanes with y != 0, through double
// precision (exact, as in the other editions); -2147483648 / -1 gives the
// wrapped quotient -2147483648 (the conversion's out-of-range value).
inline i32x8 div_trunc_nonzero(i32x8 x, i32x8 y) {
  const i32x4 lower = truncate_to_i32(div(widen_lower(x), widen_lower(y)));
  const i32x4 upper = truncate_to_i32(div(widen_upper(x), widen_upper(y)));
  return join(lower, upper);
}

// ---- more lane operations for the math functions ----------------------------

// Lane j of the result is the j-th argument.
inline f32x8 f32x8_of(float a0, float a1, float a2, float a3, float a4, float a5, float a6, float a7) {
  alignas(16) const float v[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
  return load(v);
}
inline f64x4 splat(double v) { return {vdupq_n_f64(v), vdupq_n_f64(v)}; }
inline f64x4 load(const double* p) { return {vld1q_f64(p), vld1q_f64(p + 2)}; }
inline void store(double* p, f64x4 v) {
  vst1q_f64(p, v.lo);
  vst1q_f64(p + 2, v.hi);
}
inline double first_lane(f64x4 v) { return vgetq_lane_f64(v.lo, 0); }
inline i64x4 splat_i64(int64_t v) { return {vdupq_n_s64(v), vdupq_n_s64(v)}; }
inline i64x4 bits(f64x4 v) { return {vreinterpretq_s64_f64(v.lo), vreinterpretq_s64_f64(v.hi)}; }
inline f64x4 from_bits_f64(i64x4 v) { return {vreinterpretq_f64_s64(v.lo), vreinterpretq_f64_s64(v.hi)}; }

// Masks of one type seen as masks of the other: the same 256 bits.
inline f32x8 as_f32_mask(i32x8 m) { return from_bits(m); }
inline i32x8 as_i32_mask(f32x8 m) { return bits(m); }

// float: x < y ? x : y and x > y ? x : y (so a NaN in either operand gives y).
inline f32x8 min(f32x8 x, f32x8 y) { return select(lt(x, y), x, y); }
inline f32x8 max(f32x8 x, f32x8 y) { return select(gt(x, y), x, y); }
// Rounded to an integral value, to nearest even; infinities and NaNs pass.
inline f32x8 round_nearest(f32x8 x) { return {vrndnq_f32(x.lo), vrndnq_f32(x.hi)}; }
// float -> int32 rounded to nearest even / truncated; NaN and out-of-range
// values give -2147483648. int32 -> float rounded to nearest even.
inline i32x8 to_i32_nearest(f32x8 x) {
  return {neon::to_i32_checked(vrndnq_f32(x.lo), vcvtnq_s32_f32(x.lo)),
          neon::to_i32_checked(vrndnq_f32(x.hi), vcvtnq_s32_f32(x.hi))};
}
inline i32x8 to_i32_trunc(f32x8 x) {
  return {neon::to_i32_checked(vrndq_f32(x.lo), vcvtq_s32_f32(x.lo)),
          neon::to_i32_checked(vrndq_f32(x.hi), vcvtq_s32_f32(x.hi))};
}
inline f32x8 to_f32(i32x8 x) { return {vcvtq_f32_s32(x.lo), vcvtq_f32_s32(x.hi)}; }
// Lane j of the result is table[index[j] & 7].
inline f32x8 permute(f32x8 table, i32x8 index) {
  const uint8x16x2_t t{{vreinterpretq_u8_f32(table.lo), vreinterpretq_u8_f32(table.hi)}};
  const int32x4_t seven = vdupq_n_s32(7);
  return {vreinterpretq_f32_u8(vqtbl2q_u8(t, neon::byte_indexes(vandq_s32(index.lo, seven)))),
          vreinterpretq_f32_u8(vqtbl2q_u8(t, neon::byte_indexes(vandq_s32(index.hi, seven))))};
}
inline i32x8 permute(i32x8 table, i32x8 index) { return bits(permute(from_bits(table), index)); }

inline f32x8 bit_and(f32x8 x, f32x8 y) {
  return {neon::f(vandq_u32(neon::u(x.lo), neon::u(y.lo))), neon::f(vandq_u32(neon::u(x.hi), neon::u(y.hi)))};
}
inline f32x8 mask_and(f32x8 m, f32x8 n) { return bit_and(m, n); }
// ~m & v, bit by bit.
inline f32x8 and_not(f32x8 m, f32x8 v) {
  return {neon::f(vbicq_u32(neon::u(v.lo), neon::u(m.lo))), neon::f(vbicq_u32(neon::u(v.hi), neon::u(m.hi)))};
}
inline f32x8 bit_xor(f32x8 x, f32x8 y) {
  return {neon::f(veorq_u32(neon::u(x.lo), neon::u(y.lo))), neon::f(veorq_u32(neon::u(x.hi), neon::u(y.hi)))};
}
inline f32x8 bit_or(f32x8 x, f32x8 y) { return mask_or(x, y); }
// Whether any lane of a mask is true / all lanes are true (read from the
// lanes' top bits).
inline bool any(i32x8 m) { return vmaxvq_u32(vshrq_n_u32(vorrq_u32(neon::u(m.lo), neon::u(m.hi)), 31)) != 0; }
inline bool any(f32x8 m) { return any(bits(m)); }
inline bool all(f32x8 m) { return vminvq_u32(vshrq_n_u32(vandq_u32(neon::u(m.lo), neon::u(m.hi)), 31)) != 0; }
inline bool any(f64x4 m) {
  const uint64x2_t top = vshrq_n_u64(vorrq_u64(neon::u64(m.lo), neon::u64(m.hi)), 63);
  return (vgetq_lane_u64(top, 0) | vgetq_lane_u64(top, 1)) != 0;
}

// The lanes of a mask as bits: bit j is set when lane j is true (its top
// bit set).
inline int32_t mask_bits(f32x8 m) {
  alignas(16) static constexpr int32_t kPlace[4] = {0, 1, 2, 3};
  const int32x4_t place = vld1q_s32(kPlace);
  const uint32_t lo = vaddvq_u32(vshlq_u32(vshrq_n_u32(neon::u(m.lo), 31), place));
  const uint32_t hi = vaddvq_u32(vshlq_u32(vshrq_n_u32(neon::u(m.hi), 31), place));
  return static_cast<int32_t>(lo | (hi << 4));
}

// Lane j of x shifted left by lane j of count; a count outside 0 .. 31
// (taken unsigned) gives 0. (The instruction shifts by the count's low byte,
// signed, so larger counts are cleared first.)
inline i32x8 shift_left(i32x8 x, i32x8 count) {
  const uint32x4_t big_lo = vcgtq_u32(neon::u(count.lo), vdupq_n_u32(31));
  const uint32x4_t big_hi = vcgtq_u32(neon::u(count.hi), vdupq_n_u32(31));
  return {vbicq_s32(vshlq_s32(x.lo, count.lo), neon::s(big_lo)), vbicq_s32(vshlq_s32(x.hi, count.hi), neon::s(big_hi))};
}

// int32 shifts: left, right logical (zeros in), right arithmetic (sign in).
template <int n>
inline i32x8 shift_left(i32x8 x) {
  if constexpr (n == 0) return x;
  else if constexpr (n >= 32) return zero_i32();
  else return {vshlq_n_s32(x.lo, n), vshlq_n_s32(x.hi, n)};
}
template <int n>
inline i32x8 shift_right_logical(i32x8 x) {
  if constexpr (n == 0) return x;
  else if constexpr (n >= 32) return zero_i32();
  else return {neon::s(vshrq_n_u32(neon::u(x.lo), n)), neon::s(vshrq_n_u32(neon::u(x.hi), n))};
}
template <int n>
inline i32x8 shift_right_arith(i32x8 x) {
  if constexpr (n == 0) return x;
  else return {vshrq_n_s32(x.lo, n >= 32 ? 32 : n), vshrq_n_s32(x.hi, n >= 32 ? 32 : n)};
}
inline i32x8 select(i32x8 mask, i32x8 if_true, i32x8 if_false) {
  return {vbslq_s32(neon::u(mask.lo), if_true.lo, if_false.lo), vbslq_s32(neon::u(mask.hi), if_true.hi, if_false.hi)};
}

// double -> int32 rounded to nearest even; NaN and out-of-range give
// -2147483648.
inline i32x4 round_to_i32(f64x4 v) {
  const f64x4 r{vrndnq_f64(v.lo), vrndnq_f64(v.hi)};
  return neon::to_i32_checked(r, vcvtnq_s64_f64(v.lo), vcvtnq_s64_f64(v.hi));
}
// int32 -> int64, sign extended.
inline i64x4 widen_i64(i32x4 v) { return {vmovl_s32(vget_low_s32(v)), vmovl_high_s32(v)}; }

// double lanes.
TK_SIMD_COMPARE(eq, f64x4, vceqq_f64, vreinterpretq_f64_u64)
TK_SIMD_COMPARE(lt, f64x4, vcltq_f64, vreinterpretq_f64_u64)
TK_SIMD_COMPARE(le, f64x4, vcleq_f64, vreinterpretq_f64_u64)
TK_SIMD_COMPARE(gt, f64x4, vcgtq_f64, vreinterpretq_f64_u64)
TK_SIMD_COMPARE(ge, f64x4, vcgeq_f64, vreinterpretq_f64_u64)
inline f64x4 select(f64x4 mask, f64x4 if_true, f64x4 if_false) {
  return {vbslq_f64(neon::u64(mask.lo), if_true.lo, if_false.lo), vbslq_f64(neon::u64(mask.hi), if_true.hi, if_false.hi)};
}
// x < y ? x : y and x > y ? x : y (a NaN in either operand gives y).
inline f64x4 min(f64x4 x, f64x4 y) { return select(lt(x, y), x, y); }
inline f64x4 max(f64x4 x, f64x4 y) { return select(gt(x, y), x, y); }
inline f64x4 abs(f64x4 x) { return {vabsq_f64(x.lo), vabsq_f64(x.hi)}; }
inline f64x4 round_nearest(f64x4 x) { return {vrndnq_f64(x.lo), vrndnq_f64(x.hi)}; }
inline f64x4 floor(f64x4 x) { return {vrndmq_f64(x.lo), vrndmq_f64(x.hi)}; }
#define TK_SIMD_BITWISE_F64(name, op) \
  inline f64x4 name(f64x4 x, f64x4 y) { return {neon::d(op(neon::u64(x.lo), neon::u64(y.lo))), neon::d(op(neon::u64(x.hi), neon::u64(y.hi)))}; }
TK_SIMD_BITWISE_F64(bit_xor, veorq_u64)
TK_SIMD_BITWISE_F64(bit_and, vandq_u64)
TK_SIMD_BITWISE_F64(bit_or, vorrq_u64)
inline f64x4 mask_or(f64x4 m, f64x4 n) { return bit_or(m, n); }
inline f64x4 mask_and(f64x4 m, f64x4 n) { return bit_and(m, n); }
inline f64x4 and_not(f64x4 m, f64x4 v) {
  return {neon::d(vbicq_u64(neon::u64(v.lo), neon::u64(m.lo))), neon::d(vbicq_u64(neon::u64(v.hi), neon::u64(m.hi)))};
}
inline f64x4 ne(f64x4 x, f64x4 y) {
  const f64x4 e = eq(x, y);
  return {neon::d(vreinterpretq_u64_u32(vmvnq_u32(vreinterpretq_u32_f64(e.lo)))),
          neon::d(vreinterpretq_u64_u32(vmvnq_u32(vreinterpretq_u32_f64(e.hi))))};
}
inline f64x4 is_nan(f64x4 x) { return ne(x, x); }
// Lane j reads p[index[j]].
inline f64x4 gather(const double* p, i32x4 index) {
  alignas(16) int32_t at[4];
  vst1q_s32(at, index);
  alignas(16) const double v[4] = {p[at[0]], p[at[1]], p[at[2]], p[at[3]]};
  return load(v);
}

// int64 lanes, wrapping.
inline i64x4 add_i64(i64x4 x, i64x4 y) { return {vaddq_s64(x.lo, y.lo), vaddq_s64(x.hi, y.hi)}; }
inline i64x4 bit_and(i64x4 x, i64x4 y) { return {vandq_s64(x.lo, y.lo), vandq_s64(x.hi, y.hi)}; }
inline i64x4 bit_or(i64x4 x, i64x4 y) { return {vorrq_s64(x.lo, y.lo), vorrq_s64(x.hi, y.hi)}; }
template <int n>
inline i64x4 shift_left_i64(i64x4 x) {
  if constexpr (n == 0) return x;
  else if constexpr (n >= 64) return splat_i64(0);
  else return {vshlq_n_s64(x.lo, n), vshlq_n_s64(x.hi, n)};
}
template <int n>
inline i64x4 shift_right_logical_i64(i64x4 x) {
  if constexpr (n == 0) return x;
  else if constexpr (n >= 64) return splat_i64(0);
  else
    return {vreinterpretq_s64_u64(vshrq_n_u64(vreinterpretq_u64_s64(x.lo), n)),
            vreinterpretq_s64_u64(vshrq_n_u64(vreinterpretq_u64_s64(x.hi), n))};
}

// ---- contraction: one-lane arithmetic and transposed loads ------------------

// x + y and x * y on one float, rounded once: the one-lane twins of add and
// mul above, with their operand order pinned the same way.
inline float add_one(float x, float y) {
  float r;
  asm("fadd %s0, %s1, %s2" : "=w"(r) : "w"(x), "w"(y));
  return r;
}
inline float mul_one(float x, float y) {
  float r;
  asm("fmul %s0, %s1, %s2" : "=w"(r) : "w"(x), "w"(y));
  return r;
}

// Half `half` of eight rows' eight floats from k, paired in one vector per
// two rows: lane j of t[l] is rows[l][k + 4 half + j] and lane 4 + j is
// rows[l + 4][k + 4 half + j].
inline void load_row_pairs(const float* const rows[8], int64_t k, int half, f32x8 t[4]) {
  for (int l = 0; l < 4; ++l) t[l] = {vld1q_f32(rows[l] + k + 4 * half), vld1q_f32(rows[l + 4] + k + 4 * half)};
}
// p[0 .. 3] in both halves.
inline f32x8 load_repeated_halves(const float* p) {
  const float32x4_t v = vld1q_f32(p);
  return {v, v};
}
// The 4 x 4 transpose within each half: lane j of out[s] is lane s of t[j],
// and lane 4 + j of out[s] is lane 4 + s of t[j] (j, s < 4).
inline void transpose_halves_4x4(const f32x8 t[4], f32x8 out[4]) {
  float32x4_t lo[4] = {t[0].lo, t[1].lo, t[2].lo, t[3].lo}, hi[4] = {t[0].hi, t[1].hi, t[2].hi, t[3].hi};
  neon::transpose4(lo[0], lo[1], lo[2], lo[3]);
  neon::transpose4(hi[0], hi[1], hi[2], hi[3]);
  for (int s = 0; s < 4; ++s) out[s] = {lo[s], hi[s]};
}

// Eight rows of eight floats, row l starting at rows[l] + k, transposed:
// lane l of out[u] is rows[l][k + u]: four 4 x 4 transposes.
inline void load_transposed_8x8(const float* const rows[8], int64_t k, f32x8 out[8]) {
  for (int half = 0; half < 2; ++half) {
    float32x4_t a[4], b[4];
    for (int l = 0; l < 4; ++l) {
      a[l] = vld1q_f32(rows[l] + k + 4 * half);
      b[l] = vld1q_f32(rows[l + 4] + k + 4 * half);
    }
    neon::transpose4(a[0], a[1], a[2], a[3]);
    neon::transpose4(b[0], b[1], b[2], b[3]);
    for (int u = 0; u < 4; ++u) out[4 * half + u] = {a[u], b[u]};
  }
}

// ---- data movement ----------------------------------------------------------

// {0, 1, 2, ..., 7}: lane j holds j.
inline i32x8 lane_index() {
  alignas(16) static constexpr int32_t v[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  return load(v);
}

// Lane j reads p[j] where lane j of `mask` is true and is 0 elsewhere; the
// false lanes touch no memory (they may lie outside any buffer).
inline i32x8 load_masked(const int32_t* p, i32x8 mask) {
  alignas(16) int32_t m[8], v[8];
  store(m, mask);
  for (int j = 0; j < 8; ++j) v[j] = m[j] < 0 ? p[j] : 0;
  return load(v);
}
inline f32x8 load_masked(const float* p, i32x8 mask) {
  return from_bits(load_masked(reinterpret_cast<const int32_t*>(p), mask));
}
// Lane j reads p[index[j]] where lane j of `mask` is true and is 0
// elsewhere; the false lanes touch no memory.
inline i32x8 gather_masked(const int32_t* p, i32x8 index, i32x8 mask) {
  alignas(16) int32_t m[8], at[8], v[8];
  store(m, mask);
  store(at, index);
  for (int j = 0; j < 8; ++j) v[j] = m[j] < 0 ? p[at[j]] : 0;
  return load(v);
}

// The even elements of the 16 that lo and hi hold in order: lanes 0, 2, 4, 6
// of lo, then lanes 0, 2, 4, 6 of hi.
inline i32x8 even_lanes(i32x8 lo, i32x8 hi) { return {vuzp1q_s32(lo.lo, lo.hi), vuzp1q_s32(hi.lo, hi.hi)}; }

// Lane j of the result is lane 7 - j of v.
inline i32x8 reverse_lanes(i32x8 v) {
  const int32x4_t lo = vrev64q_s32(v.lo), hi = vrev64q_s32(v.hi);
  return {vextq_s32(hi, hi, 2), vextq_s32(lo, lo, 2)};
}

// Stores v at p (32-byte aligned) past the caches where the processor can;
// here plain stores, which need no fence of their own.
inline void store_stream(int32_t* p, i32x8 v) { store(p, v); }
inline void store_stream(float* p, f32x8 v) { store(p, v); }
// Orders every earlier store_stream before any later store.
inline void stream_fence() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

// A hint that the cache line holding address p will be read soon. It never
// faults and changes no result, so p may lie outside any object.
inline void prefetch(const void* p) { __builtin_prefetch(p); }

// Transposes the 8 x 8 block held in r[0..7] (row i in r[i]) in place:
// afterwards lane j of r[i] holds what lane i of r[j] held before.
inline void transpose8x8(i32x8 r[8]) {
  int32x4_t q[4][4];  // q[block][row]: blocks (rows 0-3 | 4-7) x (lanes 0-3 | 4-7)
  for (int i = 0; i < 4; ++i) {
    q[0][i] = r[i].lo;
    q[1][i] = r[i].hi;
    q[2][i] = r[i + 4].lo;
    q[3][i] = r[i + 4].hi;
  }
  for (auto& b : q) neon::transpose4(b[0], b[1], b[2], b[3]);
  for (int i = 0; i < 4; ++i) {
    r[i] = {q[0][i], q[2][i]};
    r[i + 4] = {q[1][i], q[3][i]};
  }
}

// ---- lane positions and masked gathers (gather and scatter kernels) ----------

// A lane mask true in lanes 0 .. n - 1 and false in the others, 0 <= n <= 8.
inline i32x8 first_lanes(int32_t n) { return gt(splat(n), lane_index()); }

// ---- prefetch hints (no effect on results; an address need not be valid) ----

// Asks for the lines holding p[index[j]], j = 0 .. 7.
inline void prefetch_lanes(const int32_t* p, i32x8 index) {
  alignas(16) int32_t at[kLanes];
  store(at, index);
  for (int32_t j = 0; j < kLanes; ++j) prefetch(p + at[j]);
}

// ---- square root, pair gathers, lanes by halves (random, normalization) ----

// Correctly rounded square root in each lane (IEEE sqrt: -0 gives -0, a
// negative number NaN).
inline f32x8 sqrt(f32x8 x) { return {vsqrtq_f32(x.lo), vsqrtq_f32(x.hi)}; }
// Lane j reads p[2 * index[j]] (indexes may be negative): the first float of
// the index[j]-th pair, without forming 2 * index in 32 bits.
inline f32x8 gather_pair_first(const float* p, i32x8 index) {
  alignas(16) int32_t at[8];
  store(at, index);
  alignas(16) float v[8];
  for (int j = 0; j < 8; ++j) v[j] = p[2 * int64_t{at[j]}];
  return load(v);
}

// The even / odd lanes of two vectors within each 128-bit half:
// even_lanes_per_half(a, b) = [a0 a2 b0 b2 a4 a6 b4 b6],
// odd_lanes_per_half(a, b)  = [a1 a3 b1 b3 a5 a7 b5 b7].
inline f32x8 even_lanes_per_half(f32x8 a, f32x8 b) { return {vuzp1q_f32(a.lo, b.lo), vuzp1q_f32(a.hi, b.hi)}; }
inline f32x8 odd_lanes_per_half(f32x8 a, f32x8 b) { return {vuzp2q_f32(a.lo, b.lo), vuzp2q_f32(a.hi, b.hi)}; }
// interleave_lower_per_half(x, y) = [x0 y0 x1 y1 x4 y4 x5 y5],
// interleave_upper_per_half(x, y) = [x2 y2 x3 y3 x6 y6 x7 y7].
inline f32x8 interleave_lower_per_half(f32x8 x, f32x8 y) { return {vzip1q_f32(x.lo, y.lo), vzip1q_f32(x.hi, y.hi)}; }
inline f32x8 interleave_upper_per_half(f32x8 x, f32x8 y) { return {vzip2q_f32(x.lo, y.lo), vzip2q_f32(x.hi, y.hi)}; }
// [x0 x1 x4 x5 x2 x3 x6 x7]: the middle two pairs of lanes swapped.
inline f32x8 swap_middle_pairs(f32x8 x) {
  const float64x2_t lo = vreinterpretq_f64_f32(x.lo), hi = vreinterpretq_f64_f32(x.hi);
  return {vreinterpretq_f32_f64(vzip1q_f64(lo, hi)), vreinterpretq_f32_f64(vzip2q_f64(lo, hi))};
}

// ---- resampling and signal kernels: lane loads, lane numbers, layouts -------

// Lane j reads p[index[j]], like gather(), as eight loads.
inline f32x8 gather_by_loads(const float* p, i32x8 index) { return gather(p, index); }
// The same on 32-bit patterns (moved, never interpreted).
inline i32x8 gather_by_loads(const int32_t* p, i32x8 index) { return gather(p, index); }

// even[j] = p[2j], odd[j] = p[2j + 1] for j < 8.
inline void deinterleave(const float* p, f32x8& even, f32x8& odd) {
  const float32x4x2_t a = vld2q_f32(p), b = vld2q_f32(p + 8);
  even = {a.val[0], b.val[0]};
  odd = {a.val[1], b.val[1]};
}
// The inverse: lower = x0 y0 x1 y1 x2 y2 x3 y3, upper = x4 y4 ... x7 y7.
inline void interleave(f32x8 x, f32x8 y, f32x8& lower, f32x8& upper) {
  lower = {vzip1q_f32(x.lo, y.lo), vzip2q_f32(x.lo, y.lo)};
  upper = {vzip1q_f32(x.hi, y.hi), vzip2q_f32(x.hi, y.hi)};
}

// x[j] = p[3j], y[j] = p[3j + 1], z[j] = p[3j + 2] for j < 8: the structure
// load of three-member elements.
inline void deinterleave3(const float* p, f32x8& x, f32x8& y, f32x8& z) {
  const float32x4x3_t a = vld3q_f32(p), b = vld3q_f32(p + 12);
  x = {a.val[0], b.val[0]};
  y = {a.val[1], b.val[1]};
  z = {a.val[2], b.val[2]};
}

// [p[a], p[a + 1], p[b], p[b + 1], p[c], p[c + 1], p[d], p[d + 1]].
inline f32x8 load_pairs_at(const float* p, int64_t a, int64_t b, int64_t c, int64_t d) {
  return {vcombine_f32(vld1_f32(p + a), vld1_f32(p + b)), vcombine_f32(vld1_f32(p + c), vld1_f32(p + d))};
}
// Lane j of the result is lane 4 * (j / 4) + (pick[j] & 3) of v: each lane
// takes a lane of the 128-bit half it lies in.
inline f32x8 permute_within_halves(f32x8 v, i32x8 pick) {
  const int32x4_t three = vdupq_n_s32(3);
  return {vreinterpretq_f32_u8(vqtbl1q_u8(vreinterpretq_u8_f32(v.lo), neon::byte_indexes(vandq_s32(pick.lo, three)))),
          vreinterpretq_f32_u8(vqtbl1q_u8(vreinterpretq_u8_f32(v.hi), neon::byte_indexes(vandq_s32(pick.hi, three))))};
}

#undef TK_SIMD_OPERANDS_IN_ORDER
#undef TK_SIMD_COMPARE
#undef TK_SIMD_LANEWISE
#undef TK_SIMD_BITWISE_F64

}  // namespace tk::simd
