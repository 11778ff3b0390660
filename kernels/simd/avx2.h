// The 8-lane vector layer, AVX2 edition: small inline functions over a few
// vector types. Kernels are written against these names only, so a wider or
// narrower target is another file that defines the same functions.
//
// Lane masks are vectors whose lanes are all ones (true) or all zeros
// (false), in the type of the values they were computed from.
#pragma once
#include <immintrin.h>
#include <stdint.h>

namespace tk::simd {

inline constexpr int32_t kLanes = 8;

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
inline i32x8 load_index(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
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

template <int32_t n>
struct Count {
  static constexpr int32_t value = n;
};

// Calls f(Count<n>{}) for the run-time count n, 0 < n < kLanes, and nothing
// for n = 0. Always inlined: as a call it would pass the vectors through
// memory.
template <class F>
[[gnu::always_inline]] inline void with_count(int32_t n, F&& f) {
  switch (n) {
    case 0: return;
    case 1: f(Count<1>{}); return;
    case 2: f(Count<2>{}); return;
    case 3: f(Count<3>{}); return;
    case 4: f(Count<4>{}); return;
    case 5: f(Count<5>{}); return;
    case 6: f(Count<6>{}); return;
    case 7: f(Count<7>{}); return;
    default: __builtin_unreachable();
  }
}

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
inline i32x8 to_10(i32x8 mask) { return add(mask, splat(int32_t{1})); }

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

// ---- data movement ----------------------------------------------------------

// {0, 1, 2, ..., 7}: lane j holds j.
inline i32x8 lane_index() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }

// Lane j reads p[j] where lane j of `mask` is true and is 0 elsewhere; the
// false lanes touch no memory (they may lie outside any buffer).
inline i32x8 load_masked(const int32_t* p, i32x8 mask) { return _mm256_maskload_epi32(p, mask); }

// Lane j reads p[index[j]] where lane j of `mask` is true and is 0
// elsewhere; the false lanes touch no memory.
inline i32x8 gather_masked(const int32_t* p, i32x8 index, i32x8 mask) {
  return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), p, index, mask, 4);
}

// Lanes of `if_true` where `mask` is true, of `if_false` elsewhere.
inline i32x8 select(i32x8 mask, i32x8 if_true, i32x8 if_false) {
  return _mm256_blendv_epi8(if_false, if_true, mask);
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

// A hint to bring the cache line holding p closer; no effect on results.
inline void prefetch(const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0); }

// Whether any lane of the mask is true.
inline bool any_true(i32x8 mask) { return _mm256_movemask_ps(_mm256_castsi256_ps(mask)) != 0; }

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

#undef TK_SIMD_OPERANDS_IN_ORDER

}  // namespace tk::simd
