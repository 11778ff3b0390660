// The 8-lane vector layer, AVX2 edition (x86-64-v3): small inline functions
// over a few vector types. Kernels are written against these names only,
// through kernels/simd/vector.h; kernels/simd/emulated.h states the meaning of
// every operation in plain C++, and tests/simd holds this edition to it.
//
// Lane masks are vectors whose lanes are all ones (true) or all zeros
// (false), in the type of the values they were computed from.
#pragma once
#include <immintrin.h>
#include <stdint.h>

#include "kernels/simd/counts.h"

namespace tk::simd {

inline constexpr int32_t kLanes = 8;
// Bytes in one vector.
inline constexpr int32_t kVectorBytes = 32;

using f32x8 = __m256;   // 8 floats
using i32x8 = __m256i;  // 8 int32
using f64x4 = __m256d;  // 4 doubles: half a vector widened
using f32x4 = __m128;   // half a float vector
using i32x4 = __m128i;  // half an int32 vector

// ---- loads and stores -------------------------------------------------------

inline f32x8 load(const float* p) { return _mm256_loadu_ps(p); }
inline i32x8 load(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// Lane j reads p[index[j]] (indexes may be negative).
inline f32x8 gather(const float* p, i32x8 index) { return _mm256_i32gather_ps(p, index, 4); }
inline i32x8 gather(const int32_t* p, i32x8 index) { return _mm256_i32gather_epi32(p, index, 4); }
inline void store(float* p, f32x8 v) { _mm256_storeu_ps(p, v); }
inline void store(int32_t* p, i32x8 v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// ---- partial vectors --------------------------------------------------------
//
// The first n lanes of a vector, 0 < n < 8, for the end of a run: loads read
// only those n elements (the other lanes are 0), so a partial vector may end
// at a buffer's end, and stores write only them. They are made of 16-, 8- and
// 4-byte moves rather than masked vector moves, which cost several times more
// on some cores; n is a compile-time count so that each is straight-line
// code, and with_count() picks the count once per partial vector.

// Count<n> and with_count() are in simd/counts.h.

// Up to 3 elements into the low lanes of a half vector.
template <int32_t n>
inline i32x4 load_few(const int32_t* p) {
  static_assert(n >= 0 && n < 4);
  const __m128i* q = reinterpret_cast<const __m128i*>(p);
  if constexpr (n == 0) return _mm_setzero_si128();
  if constexpr (n == 1) return _mm_loadu_si32(p);
  if constexpr (n == 2) return _mm_loadl_epi64(q);
  if constexpr (n == 3) return _mm_unpacklo_epi64(_mm_loadl_epi64(q), _mm_loadu_si32(p + 2));
}
template <int32_t n>
inline void store_few(int32_t* p, i32x4 v) {
  static_assert(n >= 0 && n < 4);
  __m128i* q = reinterpret_cast<__m128i*>(p);
  if constexpr (n & 2) _mm_storel_epi64(q, v);
  if constexpr (n == 1) _mm_storeu_si32(p, v);
  if constexpr (n == 3) _mm_storeu_si32(p + 2, _mm_unpackhi_epi64(v, v));
}

template <int32_t n>
inline i32x8 load_first(const int32_t* p) {
  if constexpr (n < 4) {
    return _mm256_zextsi128_si256(load_few<n>(p));
  } else {
    const i32x4 lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lower), load_few<n - 4>(p + 4), 1);
  }
}
template <int32_t n>
inline f32x8 load_first(const float* p) {
  return _mm256_castsi256_ps(load_first<n>(reinterpret_cast<const int32_t*>(p)));
}

template <int32_t n>
inline void store_first(int32_t* p, i32x8 v) {
  if constexpr (n < 4) {
    store_few<n>(p, _mm256_castsi256_si128(v));
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    store_few<n - 4>(p + 4, _mm256_extracti128_si256(v, 1));
  }
}
template <int32_t n>
inline void store_first(float* p, f32x8 v) {
  store_first<n>(reinterpret_cast<int32_t*>(p), _mm256_castps_si256(v));
}

// ---- lane values ------------------------------------------------------------

inline f32x8 splat(float v) { return _mm256_set1_ps(v); }
inline i32x8 splat(int32_t v) { return _mm256_set1_epi32(v); }
inline f32x8 zero_f32() { return _mm256_setzero_ps(); }
inline i32x8 zero_i32() { return _mm256_setzero_si256(); }

inline i32x8 bits(f32x8 v) { return _mm256_castps_si256(v); }
inline f32x8 from_bits(i32x8 v) { return _mm256_castsi256_ps(v); }
// Lane 0's value.
inline float first_lane(f32x8 v) { return _mm256_cvtss_f32(v); }
inline int32_t first_lane(i32x8 v) { return _mm256_cvtsi256_si32(v); }

// ---- float arithmetic (each lane one correctly rounded operation) -----------

// With a NaN in both operands x86 returns the first operand's NaN. The
// compiler may swap the operands of an addition or multiplication, and does so
// differently where it folds a load, so the payload of such a NaN would depend
// on the code path (vector body or partial tail). Pinning the instruction's
// operand order keeps it x's NaN everywhere; only y may come from memory.
#define TK_SIMD_OPERANDS_IN_ORDER(name, type, instruction)        \
  inline type name(type x, type y) {                              \
    type r;                                                       \
    asm(instruction " %2, %1, %0" : "=x"(r) : "x"(x), "xm"(y));   \
    return r;                                                     \
  }

TK_SIMD_OPERANDS_IN_ORDER(add, f32x8, "vaddps")
TK_SIMD_OPERANDS_IN_ORDER(mul, f32x8, "vmulps")
inline f32x8 sub(f32x8 x, f32x8 y) { return _mm256_sub_ps(x, y); }
inline f32x8 div(f32x8 x, f32x8 y) { return _mm256_div_ps(x, y); }
inline f32x8 abs(f32x8 x) { return _mm256_and_ps(x, from_bits(splat(0x7fffffff))); }
// Rounded to an integral value toward zero / toward -infinity; infinities and
// NaNs pass through.
inline f32x8 trunc(f32x8 x) { return _mm256_round_ps(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
inline f32x8 floor(f32x8 x) {
  return _mm256_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// ---- float comparisons: lane masks, false with a NaN except `ne` -------------

inline f32x8 eq(f32x8 x, f32x8 y) { return _mm256_cmp_ps(x, y, _CMP_EQ_OQ); }
inline f32x8 ne(f32x8 x, f32x8 y) { return _mm256_cmp_ps(x, y, _CMP_NEQ_UQ); }
inline f32x8 lt(f32x8 x, f32x8 y) { return _mm256_cmp_ps(x, y, _CMP_LT_OQ); }
inline f32x8 le(f32x8 x, f32x8 y) { return _mm256_cmp_ps(x, y, _CMP_LE_OQ); }
inline f32x8 gt(f32x8 x, f32x8 y) { return _mm256_cmp_ps(x, y, _CMP_GT_OQ); }
inline f32x8 ge(f32x8 x, f32x8 y) { return _mm256_cmp_ps(x, y, _CMP_GE_OQ); }
inline f32x8 is_nan(f32x8 x) { return _mm256_cmp_ps(x, x, _CMP_UNORD_Q); }
// True where x or y (or both) is NaN: is_nan(x) | is_nan(y) in one comparison.
inline f32x8 either_nan(f32x8 x, f32x8 y) { return _mm256_cmp_ps(x, y, _CMP_UNORD_Q); }
inline f32x8 mask_or(f32x8 m, f32x8 n) { return _mm256_or_ps(m, n); }

// Lanes of `if_true` where `mask` is true, of `if_false` elsewhere.
inline f32x8 select(f32x8 mask, f32x8 if_true, f32x8 if_false) {
  return _mm256_blendv_ps(if_false, if_true, mask);
}

// A lane mask as the int32 truth values 1 and 0.
inline i32x8 to_01(f32x8 mask) { return _mm256_srli_epi32(bits(mask), 31); }

// ---- int32 arithmetic: two's complement, wrapping ---------------------------

inline i32x8 add(i32x8 x, i32x8 y) { return _mm256_add_epi32(x, y); }
inline i32x8 sub(i32x8 x, i32x8 y) { return _mm256_sub_epi32(x, y); }
inline i32x8 mul_lo(i32x8 x, i32x8 y) { return _mm256_mullo_epi32(x, y); }
inline i32x8 min(i32x8 x, i32x8 y) { return _mm256_min_epi32(x, y); }
inline i32x8 max(i32x8 x, i32x8 y) { return _mm256_max_epi32(x, y); }
inline i32x8 bit_and(i32x8 x, i32x8 y) { return _mm256_and_si256(x, y); }
inline i32x8 bit_or(i32x8 x, i32x8 y) { return _mm256_or_si256(x, y); }
inline i32x8 bit_xor(i32x8 x, i32x8 y) { return _mm256_xor_si256(x, y); }
// ~m & v: v where the mask m is false, 0 where it is true.
inline i32x8 and_not(i32x8 m, i32x8 v) { return _mm256_andnot_si256(m, v); }

// ---- int32 comparisons (signed) ---------------------------------------------

inline i32x8 eq(i32x8 x, i32x8 y) { return _mm256_cmpeq_epi32(x, y); }
inline i32x8 gt(i32x8 x, i32x8 y) { return _mm256_cmpgt_epi32(x, y); }
inline i32x8 to_01(i32x8 mask) { return _mm256_srli_epi32(mask, 31); }
// 1 where the mask is false, 0 where it is true (the negated truth value).
inline i32x8 to_01_negated(i32x8 mask) { return add(mask, splat(int32_t{1})); }

// ---- halves and widening ----------------------------------------------------

inline f64x4 widen_lower(f32x8 v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
inline f64x4 widen_upper(f32x8 v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
inline f64x4 widen_lower(i32x8 v) { return _mm256_cvtepi32_pd(_mm256_castsi256_si128(v)); }
inline f64x4 widen_upper(i32x8 v) { return _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)); }
// Rounded to float, to nearest even.
inline f32x4 narrow_to_f32(f64x4 v) { return _mm256_cvtpd_ps(v); }
// Truncated to int32; out-of-range values and NaN give -2147483648.
inline i32x4 truncate_to_i32(f64x4 v) { return _mm256_cvttpd_epi32(v); }
inline f32x8 join(f32x4 lower, f32x4 upper) { return _mm256_set_m128(upper, lower); }
inline i32x8 join(i32x4 lower, i32x4 upper) { return _mm256_set_m128i(upper, lower); }

TK_SIMD_OPERANDS_IN_ORDER(add, f64x4, "vaddpd")
inline f64x4 sub(f64x4 x, f64x4 y) { return _mm256_sub_pd(x, y); }
TK_SIMD_OPERANDS_IN_ORDER(mul, f64x4, "vmulpd")
inline f64x4 div(f64x4 x, f64x4 y) { return _mm256_div_pd(x, y); }
inline f64x4 trunc(f64x4 x) { return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }

// ---- fused multiply-add, for the vector math only ---------------------------
//
// a * b + c with one rounding. Kernels' own formulas never fuse: this lives in
// detail, and only the standard functions in math_*.h (whose last place is
// ours to choose) call it; a test keeps it that way. The operand order of the
// instruction is pinned, as for add and mul, so that with NaNs in several
// operands the result is a's NaN, then b's, then c's on every code path.
namespace detail {
// (The 231 form computes c = a * b + c and takes its NaNs in the order of
// that formula.)
inline f32x8 mul_add(f32x8 a, f32x8 b, f32x8 c) {
  asm("vfmadd231ps %2, %1, %0" : "+x"(c) : "x"(a), "xm"(b));
  return c;
}
inline f64x4 mul_add(f64x4 a, f64x4 b, f64x4 c) {
  asm("vfmadd231pd %2, %1, %0" : "+x"(c) : "x"(a), "xm"(b));
  return c;
}
// a * b - c with one rounding (so mul_sub(a, b, mul(a, b)) is the exact
// error of the product, barring underflow).
inline f32x8 mul_sub(f32x8 a, f32x8 b, f32x8 c) {
  asm("vfmsub231ps %2, %1, %0" : "+x"(c) : "x"(a), "xm"(b));
  return c;
}
}  // namespace detail

// ---- vector math ------------------------------------------------------------

// Truncating int32 division x quot y, for lanes with y != 0, through double
// precision: both operands convert exactly, and the correctly rounded double
// quotient of two int32 never reaches the next integer (its rounding error is
// below 2^-22 / |y|, its distance to an integer it is not at least 1 / |y|),
// so truncating it gives the exact quotient. -2147483648 / -1 gives the
// wrapped quotient -2147483648 (the conversion's out-of-range value).
inline i32x8 div_trunc_nonzero(i32x8 x, i32x8 y) {
  const i32x4 lower = truncate_to_i32(div(widen_lower(x), widen_lower(y)));
  const i32x4 upper = truncate_to_i32(div(widen_upper(x), widen_upper(y)));
  return join(lower, upper);
}

// ---- more lane operations for the math functions ----------------------------
//
// int64 lanes share the type of int32 vectors (both are 256 bits of
// integers), so their operations carry an _i64 suffix.

// 4 int64 (or uint64) lanes: a type of its own, so that an int64 vector is
// never taken for 8 int32 lanes.
struct i64x4 {
  __m256i v;
};

// Lane j of the result is the j-th argument.
inline f32x8 f32x8_of(float a0, float a1, float a2, float a3, float a4, float a5, float a6, float a7) {
  return _mm256_setr_ps(a0, a1, a2, a3, a4, a5, a6, a7);
}
inline f64x4 splat(double v) { return _mm256_set1_pd(v); }
inline f64x4 load(const double* p) { return _mm256_loadu_pd(p); }
inline void store(double* p, f64x4 v) { _mm256_storeu_pd(p, v); }
inline double first_lane(f64x4 v) { return _mm256_cvtsd_f64(v); }
inline i64x4 splat_i64(int64_t v) { return {_mm256_set1_epi64x(v)}; }
inline i64x4 bits(f64x4 v) { return {_mm256_castpd_si256(v)}; }
inline f64x4 from_bits_f64(i64x4 v) { return _mm256_castsi256_pd(v.v); }

// Masks of one type seen as masks of the other: the same 256 bits.
inline f32x8 as_f32_mask(i32x8 m) { return _mm256_castsi256_ps(m); }
inline i32x8 as_i32_mask(f32x8 m) { return _mm256_castps_si256(m); }

// float: x < y ? x : y and x > y ? x : y (so a NaN in either operand gives y).
inline f32x8 min(f32x8 x, f32x8 y) { return _mm256_min_ps(x, y); }
inline f32x8 max(f32x8 x, f32x8 y) { return _mm256_max_ps(x, y); }
// Rounded to an integral value, to nearest even; infinities and NaNs pass.
inline f32x8 round_nearest(f32x8 x) {
  return _mm256_round_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
// float -> int32 rounded to nearest even / truncated; NaN and out-of-range
// values give -2147483648. int32 -> float rounded to nearest even.
inline i32x8 to_i32_nearest(f32x8 x) { return _mm256_cvtps_epi32(x); }
inline i32x8 to_i32_trunc(f32x8 x) { return _mm256_cvttps_epi32(x); }
inline f32x8 to_f32(i32x8 x) { return _mm256_cvtepi32_ps(x); }
// Lane j of the result is table[index[j] & 7].
inline f32x8 permute(f32x8 table, i32x8 index) { return _mm256_permutevar8x32_ps(table, index); }
inline i32x8 permute(i32x8 table, i32x8 index) { return _mm256_permutevar8x32_epi32(table, index); }

inline f32x8 mask_and(f32x8 m, f32x8 n) { return _mm256_and_ps(m, n); }
// ~m & v, bit by bit.
inline f32x8 and_not(f32x8 m, f32x8 v) { return _mm256_andnot_ps(m, v); }
inline f32x8 bit_xor(f32x8 x, f32x8 y) { return _mm256_xor_ps(x, y); }
inline f32x8 bit_or(f32x8 x, f32x8 y) { return _mm256_or_ps(x, y); }
inline f32x8 bit_and(f32x8 x, f32x8 y) { return _mm256_and_ps(x, y); }
// Whether any lane of a mask is true / all lanes are true.
inline bool any(f32x8 m) { return _mm256_movemask_ps(m) != 0; }
inline bool all(f32x8 m) { return _mm256_movemask_ps(m) == 0xff; }
inline bool any(f64x4 m) { return _mm256_movemask_pd(m) != 0; }
inline bool any(i32x8 m) { return _mm256_movemask_ps(_mm256_castsi256_ps(m)) != 0; }
// The lanes of a mask as bits: bit j is set when lane j is true.
inline int32_t mask_bits(f32x8 m) { return _mm256_movemask_ps(m); }

// int32 shifts: left, right logical (zeros in), right arithmetic (sign in).
// Lane j of x shifted left by lane j of count; a count outside 0 .. 31
// (taken unsigned) gives 0.
inline i32x8 shift_left(i32x8 x, i32x8 count) { return _mm256_sllv_epi32(x, count); }
template <int n>
inline i32x8 shift_left(i32x8 x) { return _mm256_slli_epi32(x, n); }
template <int n>
inline i32x8 shift_right_logical(i32x8 x) { return _mm256_srli_epi32(x, n); }
template <int n>
inline i32x8 shift_right_arith(i32x8 x) { return _mm256_srai_epi32(x, n); }
inline i32x8 select(i32x8 mask, i32x8 if_true, i32x8 if_false) {
  return _mm256_blendv_epi8(if_false, if_true, mask);
}

// Halves of 8-lane vectors.
inline f32x4 lower_half(f32x8 v) { return _mm256_castps256_ps128(v); }
inline f32x4 upper_half(f32x8 v) { return _mm256_extractf128_ps(v, 1); }
inline i32x4 lower_half(i32x8 v) { return _mm256_castsi256_si128(v); }
inline i32x4 upper_half(i32x8 v) { return _mm256_extracti128_si256(v, 1); }
// int32 -> double, exact; float -> double, exact.
inline f64x4 widen(i32x4 v) { return _mm256_cvtepi32_pd(v); }
inline f64x4 widen(f32x4 v) { return _mm256_cvtps_pd(v); }
// double -> int32 rounded to nearest even; NaN and out-of-range give
// -2147483648.
inline i32x4 round_to_i32(f64x4 v) { return _mm256_cvtpd_epi32(v); }
// int32 -> int64, sign extended.
inline i64x4 widen_i64(i32x4 v) { return {_mm256_cvtepi32_epi64(v)}; }

// double lanes.
// x < y ? x : y and x > y ? x : y (a NaN in either operand gives y).
inline f64x4 min(f64x4 x, f64x4 y) { return _mm256_min_pd(x, y); }
inline f64x4 max(f64x4 x, f64x4 y) { return _mm256_max_pd(x, y); }
inline f64x4 abs(f64x4 x) { return _mm256_and_pd(x, from_bits_f64(splat_i64(0x7fffffffffffffff))); }
inline f64x4 round_nearest(f64x4 x) {
  return _mm256_round_pd(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
inline f64x4 floor(f64x4 x) { return _mm256_round_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
inline f64x4 eq(f64x4 x, f64x4 y) { return _mm256_cmp_pd(x, y, _CMP_EQ_OQ); }
inline f64x4 ne(f64x4 x, f64x4 y) { return _mm256_cmp_pd(x, y, _CMP_NEQ_UQ); }
inline f64x4 lt(f64x4 x, f64x4 y) { return _mm256_cmp_pd(x, y, _CMP_LT_OQ); }
inline f64x4 le(f64x4 x, f64x4 y) { return _mm256_cmp_pd(x, y, _CMP_LE_OQ); }
inline f64x4 gt(f64x4 x, f64x4 y) { return _mm256_cmp_pd(x, y, _CMP_GT_OQ); }
inline f64x4 ge(f64x4 x, f64x4 y) { return _mm256_cmp_pd(x, y, _CMP_GE_OQ); }
inline f64x4 is_nan(f64x4 x) { return _mm256_cmp_pd(x, x, _CMP_UNORD_Q); }
inline f64x4 mask_or(f64x4 m, f64x4 n) { return _mm256_or_pd(m, n); }
inline f64x4 mask_and(f64x4 m, f64x4 n) { return _mm256_and_pd(m, n); }
inline f64x4 and_not(f64x4 m, f64x4 v) { return _mm256_andnot_pd(m, v); }
inline f64x4 bit_xor(f64x4 x, f64x4 y) { return _mm256_xor_pd(x, y); }
inline f64x4 bit_and(f64x4 x, f64x4 y) { return _mm256_and_pd(x, y); }
inline f64x4 bit_or(f64x4 x, f64x4 y) { return _mm256_or_pd(x, y); }
inline f64x4 select(f64x4 mask, f64x4 if_true, f64x4 if_false) {
  return _mm256_blendv_pd(if_false, if_true, mask);
}
// Lane j reads p[index[j]].
inline f64x4 gather(const double* p, i32x4 index) {
  // The masked form, with every lane enabled: the plain one leaves GCC
  // warning about its undefined source operand.
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), p, index, all, 8);
}

// int64 lanes, wrapping.
inline i64x4 add_i64(i64x4 x, i64x4 y) { return {_mm256_add_epi64(x.v, y.v)}; }
inline i64x4 bit_and(i64x4 x, i64x4 y) { return {_mm256_and_si256(x.v, y.v)}; }
inline i64x4 bit_or(i64x4 x, i64x4 y) { return {_mm256_or_si256(x.v, y.v)}; }
template <int n>
inline i64x4 shift_left_i64(i64x4 x) { return {_mm256_slli_epi64(x.v, n)}; }
template <int n>
inline i64x4 shift_right_logical_i64(i64x4 x) { return {_mm256_srli_epi64(x.v, n)}; }

// ---- contraction: one-lane arithmetic and transposed loads ------------------

// x + y and x * y on one float, rounded once, with x's NaN when both operands
// are NaN: the one-lane twins of add and mul above, so that a sum formed one
// element at a time has the bits of the same sum formed in a vector lane.
inline float add_one(float x, float y) {
  float r;
  asm("vaddss %2, %1, %0" : "=x"(r) : "x"(x), "xm"(y));
  return r;
}
inline float mul_one(float x, float y) {
  float r;
  asm("vmulss %2, %1, %0" : "=x"(r) : "x"(x), "xm"(y));
  return r;
}

// Half `half` of eight rows' eight floats from k (terms k + 4 half ..
// k + 4 half + 3), paired in one vector per two rows: lane j of t[l] is
// rows[l][k + 4 half + j] and lane 4 + j is rows[l + 4][k + 4 half + j].
inline void load_row_pairs(const float* const rows[8], int64_t k, int half, f32x8 t[4]) {
#pragma GCC unroll 4
  for (int l = 0; l < 4; ++l)
    t[l] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(rows[l] + k + 4 * half)),
                                _mm_loadu_ps(rows[l + 4] + k + 4 * half), 1);
}

// p[0 .. 3] in both 128-bit halves.
inline f32x8 load_repeated_halves(const float* p) { return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p)); }

// The 4 x 4 transpose within each 128-bit half: lane j of out[s] is lane s
// of t[j], and lane 4 + j of out[s] is lane 4 + s of t[j] (j, s < 4). No
// lane-crossing shuffles.
inline void transpose_halves_4x4(const f32x8 t[4], f32x8 out[4]) {
  const f32x8 u0 = _mm256_unpacklo_ps(t[0], t[1]);
  const f32x8 u1 = _mm256_unpackhi_ps(t[0], t[1]);
  const f32x8 u2 = _mm256_unpacklo_ps(t[2], t[3]);
  const f32x8 u3 = _mm256_unpackhi_ps(t[2], t[3]);
  out[0] = _mm256_shuffle_ps(u0, u2, 0x44);
  out[1] = _mm256_shuffle_ps(u0, u2, 0xEE);
  out[2] = _mm256_shuffle_ps(u1, u3, 0x44);
  out[3] = _mm256_shuffle_ps(u1, u3, 0xEE);
}

// Eight rows of eight floats, row l starting at rows[l] + k, transposed:
// lane l of out[u] is rows[l][k + u]. Each row is read as two 16-byte halves
// (rows l and l + 4 share a vector), then each 128-bit lane is a 4 x 4
// transpose, which needs no lane-crossing shuffles.
inline void load_transposed_8x8(const float* const rows[8], int64_t k, f32x8 out[8]) {
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    f32x8 t[4];
    load_row_pairs(rows, k, half, t);
    transpose_halves_4x4(t, out + 4 * half);
  }
}

// ---- data movement ----------------------------------------------------------

// {0, 1, 2, ..., 7}: lane j holds j.
inline i32x8 lane_index() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }

// Lane j reads p[j] where lane j of `mask` is true and is 0 elsewhere; the
// false lanes touch no memory (they may lie outside any buffer).
inline i32x8 load_masked(const int32_t* p, i32x8 mask) { return _mm256_maskload_epi32(p, mask); }
inline f32x8 load_masked(const float* p, i32x8 mask) { return _mm256_maskload_ps(p, mask); }

// Lane j reads p[index[j]] where lane j of `mask` is true and is 0
// elsewhere; the false lanes touch no memory.
inline i32x8 gather_masked(const int32_t* p, i32x8 index, i32x8 mask) {
  return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), p, index, mask, 4);
}

// The even elements of the 16 that lo and hi hold in order: lanes 0, 2, 4, 6
// of lo, then lanes 0, 2, 4, 6 of hi.
inline i32x8 even_lanes(i32x8 lo, i32x8 hi) {
  const __m256 pairs = _mm256_shuffle_ps(_mm256_castsi256_ps(lo), _mm256_castsi256_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_permute4x64_epi64(_mm256_castps_si256(pairs), _MM_SHUFFLE(3, 1, 2, 0));
}

// Lane j of the result is lane 7 - j of v.
inline i32x8 reverse_lanes(i32x8 v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }

// Stores v at p (32-byte aligned) past the caches: the line is written
// without being read first. Such stores are ordered only by stream_fence().
inline void store_stream(int32_t* p, i32x8 v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }
// Orders every earlier store_stream before any later store.
inline void stream_fence() { _mm_sfence(); }

// A hint that the cache line holding address p will be read soon. It never
// faults and changes no result, so p may lie outside any object.
inline void prefetch(const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0); }

// Transposes the 8 x 8 block held in r[0..7] (row i in r[i]) in place:
// afterwards lane j of r[i] holds what lane i of r[j] held before.
inline void transpose8x8(i32x8 r[8]) {
  const i32x8 t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const i32x8 t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const i32x8 t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const i32x8 t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const i32x8 u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const i32x8 u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const i32x8 u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const i32x8 u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// ---- lane positions and masked gathers (gather and scatter kernels) ----------

// A lane mask true in lanes 0 .. n - 1 and false in the others, 0 <= n <= 8.
inline i32x8 first_lanes(int32_t n) { return _mm256_cmpgt_epi32(splat(n), lane_index()); }

// ---- prefetch hints (no effect on results; an address need not be valid) ----

// Asks for the lines holding p[index[j]], j = 0 .. 7.
inline void prefetch_lanes(const int32_t* p, i32x8 index) {
  alignas(32) int32_t at[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
  for (int32_t j = 0; j < kLanes; ++j) prefetch(p + at[j]);
}

// ---- square root, pair gathers, lanes by halves (random, normalization) ----

// Correctly rounded square root in each lane (IEEE sqrt: -0 gives -0, a
// negative number NaN).
inline f32x8 sqrt(f32x8 x) { return _mm256_sqrt_ps(x); }
// Lane j reads p[2 * index[j]] (indexes may be negative): the first float of
// the index[j]-th pair, without forming 2 * index in 32 bits.
inline f32x8 gather_pair_first(const float* p, i32x8 index) { return _mm256_i32gather_ps(p, index, 8); }

// The even / odd lanes of two vectors within each 128-bit half (unlike
// even_lanes(i32x8, i32x8), which keeps the order of all sixteen):
// even_lanes_per_half(a, b) = [a0 a2 b0 b2 a4 a6 b4 b6],
// odd_lanes_per_half(a, b)  = [a1 a3 b1 b3 a5 a7 b5 b7].
inline f32x8 even_lanes_per_half(f32x8 a, f32x8 b) { return _mm256_shuffle_ps(a, b, 0x88); }
inline f32x8 odd_lanes_per_half(f32x8 a, f32x8 b) { return _mm256_shuffle_ps(a, b, 0xDD); }
// Lanes of x and y alternating within each 128-bit half (unlike
// interleave(), which alternates across the whole vectors):
// interleave_lower_per_half(x, y) = [x0 y0 x1 y1 x4 y4 x5 y5],
// interleave_upper_per_half(x, y) = [x2 y2 x3 y3 x6 y6 x7 y7].
// So interleave_lower_per_half(even_lanes_per_half(a, b), odd_lanes_per_half(a, b)) = a
// and interleave_upper_per_half(even_lanes_per_half(a, b), odd_lanes_per_half(a, b)) = b.
inline f32x8 interleave_lower_per_half(f32x8 x, f32x8 y) { return _mm256_unpacklo_ps(x, y); }
inline f32x8 interleave_upper_per_half(f32x8 x, f32x8 y) { return _mm256_unpackhi_ps(x, y); }
// [x0 x1 x4 x5 x2 x3 x6 x7]: the middle two pairs of lanes swapped.
inline f32x8 swap_middle_pairs(f32x8 x) {
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(x), 0xD8));
}

// ---- resampling and signal kernels: lane loads, lane numbers, layouts -------

// Lane j reads p[index[j]], like gather(), as eight scalar loads: on cores
// whose gather instruction is microcoded (several AMD generations) the loads
// issue at a higher rate than the gather's micro-operations, and they never
// read more than the eight elements.
inline f32x8 gather_by_loads(const float* p, i32x8 index) {
  alignas(32) int32_t at[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
  __m128 lo = _mm_load_ss(p + at[0]);
  lo = _mm_insert_ps(lo, _mm_load_ss(p + at[1]), 0x10);
  lo = _mm_insert_ps(lo, _mm_load_ss(p + at[2]), 0x20);
  lo = _mm_insert_ps(lo, _mm_load_ss(p + at[3]), 0x30);
  __m128 hi = _mm_load_ss(p + at[4]);
  hi = _mm_insert_ps(hi, _mm_load_ss(p + at[5]), 0x10);
  hi = _mm_insert_ps(hi, _mm_load_ss(p + at[6]), 0x20);
  hi = _mm_insert_ps(hi, _mm_load_ss(p + at[7]), 0x30);
  return _mm256_set_m128(hi, lo);
}

// The same on 32-bit patterns (moved, never interpreted).
inline i32x8 gather_by_loads(const int32_t* p, i32x8 index) {
  return _mm256_castps_si256(gather_by_loads(reinterpret_cast<const float*>(p), index));
}

// even[j] = p[2j], odd[j] = p[2j + 1] for j < 8: sixteen floats split into
// their even and odd positions (real and imaginary parts, x and y).
inline void deinterleave(const float* p, f32x8& even, f32x8& odd) {
  const f32x8 a = load(p), b = load(p + 8);
  // Per 128-bit half: a's two pairs, then b's: lanes 0 1 4 5 | 2 3 6 7.
  const f32x8 e = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  const f32x8 o = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  even = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), _MM_SHUFFLE(3, 1, 2, 0)));
  odd = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(o), _MM_SHUFFLE(3, 1, 2, 0)));
}
// The inverse: lower = x0 y0 x1 y1 x2 y2 x3 y3, upper = x4 y4 ... x7 y7.
inline void interleave(f32x8 x, f32x8 y, f32x8& lower, f32x8& upper) {
  const f32x8 lo = _mm256_unpacklo_ps(x, y);  // x0 y0 x1 y1 | x4 y4 x5 y5
  const f32x8 hi = _mm256_unpackhi_ps(x, y);  // x2 y2 x3 y3 | x6 y6 x7 y7
  lower = _mm256_permute2f128_ps(lo, hi, 0x20);
  upper = _mm256_permute2f128_ps(lo, hi, 0x31);
}
// x[j] = p[3j], y[j] = p[3j + 1], z[j] = p[3j + 2] for j < 8: twenty-four
// floats split into the three members of their triples (points x, y, z).
// Each member's eight elements sit in distinct lanes of the three loads, so
// two blends gather them into one vector and a permutation orders them.
inline void deinterleave3(const float* p, f32x8& x, f32x8& y, f32x8& z) {
  const f32x8 a = load(p), b = load(p + 8), c = load(p + 16);
  const f32x8 tx = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24);  // x0 x3 x6 x1 x4 x7 x2 x5
  const f32x8 ty = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49);  // y5 y0 y3 y6 y1 y4 y7 y2
  const f32x8 tz = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92);  // z2 z5 z0 z3 z6 z1 z4 z7
  x = _mm256_permutevar8x32_ps(tx, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
  y = _mm256_permutevar8x32_ps(ty, _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
  z = _mm256_permutevar8x32_ps(tz, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
}

// store(p, v) past the caches, like store_stream(int32_t*, i32x8); p must be
// 32-byte aligned.
inline void store_stream(float* p, f32x8 v) { _mm256_stream_ps(p, v); }

// ---- grid sampling: pairs at scalar offsets, lanes picked within halves ----

// [p[a], p[a + 1], p[b], p[b + 1], p[c], p[c + 1], p[d], p[d + 1]]: four
// pairs of neighbouring floats, one 8-byte load each, at offsets held in
// registers.
inline f32x8 load_pairs_at(const float* p, int64_t a, int64_t b, int64_t c, int64_t d) {
  auto two = [&](int64_t first, int64_t second) {  // p[first], p[first + 1], p[second], p[second + 1]
    const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + first)));
    return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(p + second));
  };
  return _mm256_set_m128(two(c, d), two(a, b));
}
// Lane j of the result is lane 4 * (j / 4) + (pick[j] & 3) of v: each lane
// takes a lane of the 128-bit half it lies in.
inline f32x8 permute_within_halves(f32x8 v, i32x8 pick) { return _mm256_permutevar_ps(v, pick); }

#undef TK_SIMD_OPERANDS_IN_ORDER

}  // namespace tk::simd
