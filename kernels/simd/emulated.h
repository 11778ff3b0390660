// The 8-lane vector layer, emulated edition: every operation of the layer as
// plain C++ over arrays of lanes, with no intrinsics. It is the written
// meaning of each operation — NaN and signed-zero rules, conversions of NaN
// and out-of-range values, roundings, which lanes a partial or masked access
// touches — and the reference the other editions are tested against, op by
// op (tests/simd). Built as the module's edition (the `emulated` preset), it
// runs the whole suite on that meaning alone.
//
// NaN results follow one rule, the one the x86-64 edition gives: an operation
// with NaN operands returns the first NaN operand in the order of its
// parameters, quieted (the quiet bit set, sign and payload kept); an invalid
// operation on non-NaN operands (inf - inf, 0 * inf, 0 / 0, sqrt of a
// negative number) returns the default NaN, 0xffc00000 (0xfff8000000000000 in
// double). No definition fixes NaN payloads, and another processor's default
// NaN differs; only the fact of a NaN is compared across processors.
//
// Lane masks are lanes whose bits are all ones (true) or all zeros (false).
// Operations that take a mask are defined for such lanes only: `select` here
// picks bit by bit, as some instruction sets do, so a mask with other bits
// gives a result that another edition would not.
//
// Everything lives in tk::simd::emulated_edition, so that a test can hold it
// beside the processor's edition; simd/vector.h puts it in tk::simd itself
// when the build chooses it as the layer.
#pragma once
#include <stdint.h>

#include "kernels/simd/counts.h"

#ifndef TK_SIMD_EMULATED_NAMESPACE
#define TK_SIMD_EMULATED_NAMESPACE tk::simd::emulated_edition
#endif

namespace TK_SIMD_EMULATED_NAMESPACE {

inline constexpr int32_t kLanes = 8;
// Bytes in one vector.
inline constexpr int32_t kVectorBytes = 32;

struct f32x8 {
  float v[8];
};
struct i32x8 {
  int32_t v[8];
};
struct f64x4 {
  double v[4];
};
struct f32x4 {
  float v[4];
};
struct i32x4 {
  int32_t v[4];
};
// 4 int64 lanes, a type of its own; their operations carry an _i64 suffix.
struct i64x4 {
  int64_t v[4];
};

namespace impl {

inline uint32_t u(float x) { return __builtin_bit_cast(uint32_t, x); }
inline float f(uint32_t x) { return __builtin_bit_cast(float, x); }
inline uint64_t u(double x) { return __builtin_bit_cast(uint64_t, x); }
inline double d(uint64_t x) { return __builtin_bit_cast(double, x); }
inline bool is_nan(float x) { return (u(x) & 0x7fffffffu) > 0x7f800000u; }
inline bool is_nan(double x) { return (u(x) & 0x7fffffffffffffffull) > 0x7ff0000000000000ull; }
inline float quiet(float x) { return f(u(x) | 0x00400000u); }
inline double quiet(double x) { return d(u(x) | 0x0008000000000000ull); }
inline float default_nan(float) { return f(0xffc00000u); }
inline double default_nan(double) { return d(0xfff8000000000000ull); }
inline float abs(float x) { return f(u(x) & 0x7fffffffu); }
inline double abs(double x) { return d(u(x) & 0x7fffffffffffffffull); }
inline float copy_sign(float m, float s) { return f((u(m) & 0x7fffffffu) | (u(s) & 0x80000000u)); }
inline double copy_sign(double m, double s) {
  return d((u(m) & 0x7fffffffffffffffull) | (u(s) & 0x8000000000000000ull));
}

// The NaN rule for an operation on (x, y) whose IEEE result is r.
template <class T>
inline T nan_rule(T x, T y, T r) {
  if (is_nan(x)) return quiet(x);
  if (is_nan(y)) return quiet(y);
  if (is_nan(r)) return default_nan(r);
  return r;
}
template <class T>
inline T add(T x, T y) { return nan_rule(x, y, T(x + y)); }
template <class T>
inline T sub(T x, T y) { return nan_rule(x, y, T(x - y)); }
template <class T>
inline T mul(T x, T y) { return nan_rule(x, y, T(x * y)); }
template <class T>
inline T div(T x, T y) { return nan_rule(x, y, T(x / y)); }
inline float fma(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
inline double fma(double a, double b, double c) { return __builtin_fma(a, b, c); }
template <class T>
inline T mul_add(T a, T b, T c) {
  if (is_nan(a)) return quiet(a);
  if (is_nan(b)) return quiet(b);
  if (is_nan(c)) return quiet(c);
  const T r = fma(a, b, c);
  return is_nan(r) ? default_nan(r) : r;
}
inline double sqrt(double x) {
  if (is_nan(x)) return quiet(x);
  if (x < 0) return default_nan(x);
  return __builtin_sqrt(x);
}
inline float sqrt(float x) {
  if (is_nan(x)) return quiet(x);
  if (x < 0) return default_nan(x);
  return __builtin_sqrtf(x);
}

// Integral roundings: NaN quieted, infinities and values from 2^23 (2^52)
// on, which are all integral, unchanged; the sign of a zero result is the
// argument's.
inline float trunc(float x) {
  if (is_nan(x)) return quiet(x);
  if (!(abs(x) < 8388608.0f)) return x;
  return copy_sign(static_cast<float>(static_cast<int32_t>(x)), x);
}
inline double trunc(double x) {
  if (is_nan(x)) return quiet(x);
  if (!(abs(x) < 4503599627370496.0)) return x;
  return copy_sign(static_cast<double>(static_cast<int64_t>(x)), x);
}
template <class T>
inline T floor(T x) {
  const T t = trunc(x);
  return t > x ? T(t - 1) : t;
}
// To nearest, ties to even: adding and subtracting 2^23 (2^52) rounds the
// magnitude to an integer in the default rounding mode.
inline float round_nearest(float x) {
  if (is_nan(x)) return quiet(x);
  if (!(abs(x) < 8388608.0f)) return x;
  const float big = 8388608.0f;
  return copy_sign(static_cast<float>((abs(x) + big) - big), x);
}
inline double round_nearest(double x) {
  if (is_nan(x)) return quiet(x);
  if (!(abs(x) < 4503599627370496.0)) return x;
  const double big = 4503599627370496.0;
  return copy_sign(static_cast<double>((abs(x) + big) - big), x);
}

// Conversions to int32: NaN and results outside int32 give -2147483648.
template <class T>
inline int32_t to_i32_of_integral(T t) {
  if (is_nan(t) || !(t >= T(-2147483648.0)) || !(t < T(2147483648.0))) return INT32_MIN;
  return static_cast<int32_t>(t);
}
template <class T>
inline int32_t to_i32_trunc(T x) { return to_i32_of_integral(trunc(x)); }
template <class T>
inline int32_t to_i32_nearest(T x) { return to_i32_of_integral(round_nearest(x)); }

// float <-> double: exact widening; narrowing rounds to nearest even. A NaN
// keeps its sign and the leading bits of its payload, quieted.
inline double widen(float x) {
  if (is_nan(x)) {
    const uint64_t b = u(x);
    return d(((b & 0x80000000u) << 32) | 0x7ff8000000000000ull | ((b & 0x003fffffu) << 29));
  }
  return static_cast<double>(x);
}
inline float narrow(double x) {
  if (is_nan(x)) {
    const uint64_t b = u(x);
    return f(static_cast<uint32_t>(((b >> 32) & 0x80000000u) | 0x7fc00000u | ((b >> 29) & 0x003fffffu)));
  }
  return static_cast<float>(x);
}

inline int32_t wrap(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x)); }
inline int32_t mask(bool b) { return b ? -1 : 0; }
// Whether a mask lane is true, read from its top bit (the lanes a masked
// access touches).
inline bool top(int32_t m) { return m < 0; }

}  // namespace impl

namespace impl {

// Lane-wise application, for the definitions below.
template <class R, class A, class F>
inline R map(A a, F f) {
  R r;
  static_assert(sizeof(r.v) / sizeof(r.v[0]) == sizeof(a.v) / sizeof(a.v[0]));
  for (unsigned j = 0; j < sizeof(r.v) / sizeof(r.v[0]); ++j) r.v[j] = f(a.v[j]);
  return r;
}
template <class R, class A, class B, class F>
inline R map(A a, B b, F f) {
  R r;
  for (unsigned j = 0; j < sizeof(r.v) / sizeof(r.v[0]); ++j) r.v[j] = f(a.v[j], b.v[j]);
  return r;
}

}  // namespace impl

// ---- loads and stores -------------------------------------------------------

inline f32x8 load(const float* p) {
  f32x8 r;
  for (int j = 0; j < 8; ++j) r.v[j] = p[j];
  return r;
}
inline i32x8 load(const int32_t* p) {
  i32x8 r;
  for (int j = 0; j < 8; ++j) r.v[j] = p[j];
  return r;
}
// Lane j reads p[index[j]] (indexes may be negative).
inline f32x8 gather(const float* p, i32x8 index) {
  f32x8 r;
  for (int j = 0; j < 8; ++j) r.v[j] = p[index.v[j]];
  return r;
}
inline i32x8 gather(const int32_t* p, i32x8 index) {
  i32x8 r;
  for (int j = 0; j < 8; ++j) r.v[j] = p[index.v[j]];
  return r;
}
inline void store(float* p, f32x8 v) {
  for (int j = 0; j < 8; ++j) p[j] = v.v[j];
}
inline void store(int32_t* p, i32x8 v) {
  for (int j = 0; j < 8; ++j) p[j] = v.v[j];
}

// ---- partial vectors --------------------------------------------------------
//
// The first n lanes, 0 < n < 8: loads read only those n elements (the other
// lanes are 0), stores write only them. n is a compile-time count, picked
// once per partial vector by with_count() (simd/counts.h).

// Up to 3 elements into the low lanes of a half vector (the others 0).
template <int32_t n>
inline i32x4 load_few(const int32_t* p) {
  static_assert(n >= 0 && n < 4);
  i32x4 r{};
  for (int j = 0; j < n; ++j) r.v[j] = p[j];
  return r;
}
template <int32_t n>
inline void store_few(int32_t* p, i32x4 v) {
  static_assert(n >= 0 && n < 4);
  for (int j = 0; j < n; ++j) p[j] = v.v[j];
}
template <int32_t n>
inline i32x8 load_first(const int32_t* p) {
  i32x8 r{};
  for (int j = 0; j < n; ++j) r.v[j] = p[j];
  return r;
}
template <int32_t n>
inline f32x8 load_first(const float* p) {
  f32x8 r{};
  for (int j = 0; j < n; ++j) r.v[j] = p[j];
  return r;
}
template <int32_t n>
inline void store_first(int32_t* p, i32x8 v) {
  for (int j = 0; j < n; ++j) p[j] = v.v[j];
}
template <int32_t n>
inline void store_first(float* p, f32x8 v) {
  for (int j = 0; j < n; ++j) p[j] = v.v[j];
}

// ---- lane values ------------------------------------------------------------

inline f32x8 splat(float v) {
  f32x8 r;
  for (int j = 0; j < 8; ++j) r.v[j] = v;
  return r;
}
inline i32x8 splat(int32_t v) {
  i32x8 r;
  for (int j = 0; j < 8; ++j) r.v[j] = v;
  return r;
}
inline f32x8 zero_f32() { return splat(0.0f); }
inline i32x8 zero_i32() { return splat(int32_t{0}); }
inline i32x8 bits(f32x8 v) { return __builtin_bit_cast(i32x8, v); }
inline f32x8 from_bits(i32x8 v) { return __builtin_bit_cast(f32x8, v); }
// Lane 0's value.
inline float first_lane(f32x8 v) { return v.v[0]; }
inline int32_t first_lane(i32x8 v) { return v.v[0]; }

// ---- float arithmetic (each lane one correctly rounded operation) -----------

inline f32x8 add(f32x8 x, f32x8 y) { return impl::map<f32x8>(x, y, impl::add<float>); }
inline f32x8 mul(f32x8 x, f32x8 y) { return impl::map<f32x8>(x, y, impl::mul<float>); }
inline f32x8 sub(f32x8 x, f32x8 y) { return impl::map<f32x8>(x, y, impl::sub<float>); }
inline f32x8 div(f32x8 x, f32x8 y) { return impl::map<f32x8>(x, y, impl::div<float>); }
inline f32x8 abs(f32x8 x) { return impl::map<f32x8>(x, [](float a) { return impl::abs(a); }); }
inline f32x8 trunc(f32x8 x) { return impl::map<f32x8>(x, [](float a) { return impl::trunc(a); }); }
inline f32x8 floor(f32x8 x) { return impl::map<f32x8>(x, [](float a) { return impl::floor(a); }); }

// ---- float comparisons: lane masks, false with a NaN except `ne` -------------

namespace impl {
inline f32x8 cmp_mask(f32x8 x, f32x8 y, bool (*pred)(float, float)) {
  f32x8 r;
  for (int j = 0; j < 8; ++j) r.v[j] = impl::f(static_cast<uint32_t>(impl::mask(pred(x.v[j], y.v[j]))));
  return r;
}
}  // namespace impl
inline f32x8 eq(f32x8 x, f32x8 y) { return impl::cmp_mask(x, y, [](float a, float b) { return a == b; }); }
inline f32x8 ne(f32x8 x, f32x8 y) { return impl::cmp_mask(x, y, [](float a, float b) { return !(a == b); }); }
inline f32x8 lt(f32x8 x, f32x8 y) { return impl::cmp_mask(x, y, [](float a, float b) { return a < b; }); }
inline f32x8 le(f32x8 x, f32x8 y) { return impl::cmp_mask(x, y, [](float a, float b) { return a <= b; }); }
inline f32x8 gt(f32x8 x, f32x8 y) { return impl::cmp_mask(x, y, [](float a, float b) { return a > b; }); }
inline f32x8 ge(f32x8 x, f32x8 y) { return impl::cmp_mask(x, y, [](float a, float b) { return a >= b; }); }
inline f32x8 is_nan(f32x8 x) { return impl::cmp_mask(x, x, [](float a, float) { return impl::is_nan(a); }); }
// True where x or y (or both) is NaN.
inline f32x8 either_nan(f32x8 x, f32x8 y) {
  return impl::cmp_mask(x, y, [](float a, float b) { return impl::is_nan(a) || impl::is_nan(b); });
}

// Bitwise operations on the lanes' patterns.
inline f32x8 bit_and(f32x8 x, f32x8 y) {
  return impl::map<f32x8>(x, y, [](float a, float b) { return impl::f(impl::u(a) & impl::u(b)); });
}
inline f32x8 bit_or(f32x8 x, f32x8 y) {
  return impl::map<f32x8>(x, y, [](float a, float b) { return impl::f(impl::u(a) | impl::u(b)); });
}
inline f32x8 bit_xor(f32x8 x, f32x8 y) {
  return impl::map<f32x8>(x, y, [](float a, float b) { return impl::f(impl::u(a) ^ impl::u(b)); });
}
// ~m & v, bit by bit.
inline f32x8 and_not(f32x8 m, f32x8 v) {
  return impl::map<f32x8>(m, v, [](float a, float b) { return impl::f(~impl::u(a) & impl::u(b)); });
}
inline f32x8 mask_or(f32x8 m, f32x8 n) { return bit_or(m, n); }
inline f32x8 mask_and(f32x8 m, f32x8 n) { return bit_and(m, n); }

// Lanes of `if_true` where `mask` is true, of `if_false` elsewhere.
inline f32x8 select(f32x8 mask, f32x8 if_true, f32x8 if_false) {
  return bit_or(bit_and(mask, if_true), and_not(mask, if_false));
}

// A lane mask as the int32 truth values 1 and 0.
inline i32x8 to_01(f32x8 mask) {
  return impl::map<i32x8>(mask, [](float m) { return static_cast<int32_t>(impl::u(m) >> 31); });
}

// ---- int32 arithmetic: two's complement, wrapping ---------------------------

inline i32x8 add(i32x8 x, i32x8 y) {
  return impl::map<i32x8>(x, y, [](int32_t a, int32_t b) { return impl::wrap(int64_t{a} + b); });
}
inline i32x8 sub(i32x8 x, i32x8 y) {
  return impl::map<i32x8>(x, y, [](int32_t a, int32_t b) { return impl::wrap(int64_t{a} - b); });
}
inline i32x8 mul_lo(i32x8 x, i32x8 y) {
  return impl::map<i32x8>(x, y, [](int32_t a, int32_t b) { return impl::wrap(int64_t{a} * b); });
}
inline i32x8 min(i32x8 x, i32x8 y) {
  return impl::map<i32x8>(x, y, [](int32_t a, int32_t b) { return a < b ? a : b; });
}
inline i32x8 max(i32x8 x, i32x8 y) {
  return impl::map<i32x8>(x, y, [](int32_t a, int32_t b) { return a > b ? a : b; });
}
inline i32x8 bit_and(i32x8 x, i32x8 y) {
  return impl::map<i32x8>(x, y, [](int32_t a, int32_t b) { return a & b; });
}
inline i32x8 bit_or(i32x8 x, i32x8 y) {
  return impl::map<i32x8>(x, y, [](int32_t a, int32_t b) { return a | b; });
}
inline i32x8 bit_xor(i32x8 x, i32x8 y) {
  return impl::map<i32x8>(x, y, [](int32_t a, int32_t b) { return a ^ b; });
}
// ~m & v: v where the mask m is false, 0 where it is true.
inline i32x8 and_not(i32x8 m, i32x8 v) {
  return impl::map<i32x8>(m, v, [](int32_t a, int32_t b) { return ~a & b; });
}

// ---- int32 comparisons (signed) ---------------------------------------------

inline i32x8 eq(i32x8 x, i32x8 y) {
  return impl::map<i32x8>(x, y, [](int32_t a, int32_t b) { return impl::mask(a == b); });
}
inline i32x8 gt(i32x8 x, i32x8 y) {
  return impl::map<i32x8>(x, y, [](int32_t a, int32_t b) { return impl::mask(a > b); });
}
inline i32x8 to_01(i32x8 mask) {
  return impl::map<i32x8>(mask, [](int32_t m) { return static_cast<int32_t>(static_cast<uint32_t>(m) >> 31); });
}
// 1 where the mask is false, 0 where it is true (the negated truth value).
inline i32x8 to_01_negated(i32x8 mask) { return add(mask, splat(int32_t{1})); }

// ---- halves and widening ----------------------------------------------------

inline f32x4 lower_half(f32x8 v) { return f32x4{{v.v[0], v.v[1], v.v[2], v.v[3]}}; }
inline f32x4 upper_half(f32x8 v) { return f32x4{{v.v[4], v.v[5], v.v[6], v.v[7]}}; }
inline i32x4 lower_half(i32x8 v) { return i32x4{{v.v[0], v.v[1], v.v[2], v.v[3]}}; }
inline i32x4 upper_half(i32x8 v) { return i32x4{{v.v[4], v.v[5], v.v[6], v.v[7]}}; }
// int32 -> double, exact; float -> double, exact.
inline f64x4 widen(i32x4 v) {
  return impl::map<f64x4>(v, [](int32_t a) { return static_cast<double>(a); });
}
inline f64x4 widen(f32x4 v) { return impl::map<f64x4>(v, [](float a) { return impl::widen(a); }); }
inline f64x4 widen_lower(f32x8 v) { return widen(lower_half(v)); }
inline f64x4 widen_upper(f32x8 v) { return widen(upper_half(v)); }
inline f64x4 widen_lower(i32x8 v) { return widen(lower_half(v)); }
inline f64x4 widen_upper(i32x8 v) { return widen(upper_half(v)); }
// Rounded to float, to nearest even.
inline f32x4 narrow_to_f32(f64x4 v) { return impl::map<f32x4>(v, [](double a) { return impl::narrow(a); }); }
// Truncated to int32; out-of-range values and NaN give -2147483648.
inline i32x4 truncate_to_i32(f64x4 v) {
  return impl::map<i32x4>(v, [](double a) { return impl::to_i32_trunc(a); });
}
// Rounded to nearest even; NaN and out-of-range give -2147483648.
inline i32x4 round_to_i32(f64x4 v) {
  return impl::map<i32x4>(v, [](double a) { return impl::to_i32_nearest(a); });
}
inline f32x8 join(f32x4 lower, f32x4 upper) {
  f32x8 r;
  for (int j = 0; j < 4; ++j) r.v[j] = lower.v[j], r.v[j + 4] = upper.v[j];
  return r;
}
inline i32x8 join(i32x4 lower, i32x4 upper) {
  i32x8 r;
  for (int j = 0; j < 4; ++j) r.v[j] = lower.v[j], r.v[j + 4] = upper.v[j];
  return r;
}

// ---- double arithmetic ------------------------------------------------------

inline f64x4 splat(double v) {
  f64x4 r;
  for (int j = 0; j < 4; ++j) r.v[j] = v;
  return r;
}
inline f64x4 load(const double* p) {
  f64x4 r;
  for (int j = 0; j < 4; ++j) r.v[j] = p[j];
  return r;
}
inline void store(double* p, f64x4 v) {
  for (int j = 0; j < 4; ++j) p[j] = v.v[j];
}
inline double first_lane(f64x4 v) { return v.v[0]; }
inline f64x4 add(f64x4 x, f64x4 y) { return impl::map<f64x4>(x, y, impl::add<double>); }
inline f64x4 sub(f64x4 x, f64x4 y) { return impl::map<f64x4>(x, y, impl::sub<double>); }
inline f64x4 mul(f64x4 x, f64x4 y) { return impl::map<f64x4>(x, y, impl::mul<double>); }
inline f64x4 div(f64x4 x, f64x4 y) { return impl::map<f64x4>(x, y, impl::div<double>); }
inline f64x4 trunc(f64x4 x) { return impl::map<f64x4>(x, [](double a) { return impl::trunc(a); }); }

// ---- fused multiply-add, for the vector math only ---------------------------
//
// a * b + c with one rounding; with NaNs in several operands the result is
// a's NaN, then b's, then c's, signalling or not. Only the vector math calls
// it.
namespace detail {
inline f32x8 mul_add(f32x8 a, f32x8 b, f32x8 c) {
  f32x8 r;
  for (int j = 0; j < 8; ++j) r.v[j] = impl::mul_add(a.v[j], b.v[j], c.v[j]);
  return r;
}
inline f64x4 mul_add(f64x4 a, f64x4 b, f64x4 c) {
  f64x4 r;
  for (int j = 0; j < 4; ++j) r.v[j] = impl::mul_add(a.v[j], b.v[j], c.v[j]);
  return r;
}
// a * b - c with one rounding; NaNs as for mul_add (c's unnegated).
inline f32x8 mul_sub(f32x8 a, f32x8 b, f32x8 c) {
  f32x8 r;
  for (int j = 0; j < 8; ++j)
    r.v[j] = impl::is_nan(c.v[j]) && !impl::is_nan(a.v[j]) && !impl::is_nan(b.v[j])
                 ? impl::quiet(c.v[j])
                 : impl::mul_add(a.v[j], b.v[j], impl::f(impl::u(c.v[j]) ^ 0x80000000u));
  return r;
}
}  // namespace detail

// ---- vector math ------------------------------------------------------------

// Truncating int32 division x quot y for lanes with y != 0; -2147483648 / -1
// gives -2147483648.
inline i32x8 div_trunc_nonzero(i32x8 x, i32x8 y) {
  return impl::map<i32x8>(x, y, [](int32_t a, int32_t b) { return impl::wrap(int64_t{a} / b); });
}

// ---- more lane operations for the math functions ----------------------------

// Lane j of the result is the j-th argument.
inline f32x8 f32x8_of(float a0, float a1, float a2, float a3, float a4, float a5, float a6, float a7) {
  return f32x8{{a0, a1, a2, a3, a4, a5, a6, a7}};
}


inline i64x4 splat_i64(int64_t v) { return i64x4{{v, v, v, v}}; }
inline i64x4 bits(f64x4 v) { return __builtin_bit_cast(i64x4, v); }
inline f64x4 from_bits_f64(i64x4 v) { return __builtin_bit_cast(f64x4, v); }

// Masks of one type seen as masks of the other: the same 256 bits.
inline f32x8 as_f32_mask(i32x8 m) { return from_bits(m); }
inline i32x8 as_i32_mask(f32x8 m) { return bits(m); }

// float: x < y ? x : y and x > y ? x : y (so a NaN in either operand gives y,
// and of two zeros y).
inline f32x8 min(f32x8 x, f32x8 y) { return impl::map<f32x8>(x, y, [](float a, float b) { return a < b ? a : b; }); }
inline f32x8 max(f32x8 x, f32x8 y) { return impl::map<f32x8>(x, y, [](float a, float b) { return a > b ? a : b; }); }
// Rounded to an integral value, to nearest even; infinities pass, NaNs are
// quieted.
inline f32x8 round_nearest(f32x8 x) { return impl::map<f32x8>(x, [](float a) { return impl::round_nearest(a); }); }
// float -> int32 rounded to nearest even / truncated; NaN and out-of-range
// values give -2147483648. int32 -> float rounded to nearest even.
inline i32x8 to_i32_nearest(f32x8 x) { return impl::map<i32x8>(x, [](float a) { return impl::to_i32_nearest(a); }); }
inline i32x8 to_i32_trunc(f32x8 x) { return impl::map<i32x8>(x, [](float a) { return impl::to_i32_trunc(a); }); }
inline f32x8 to_f32(i32x8 x) { return impl::map<f32x8>(x, [](int32_t a) { return static_cast<float>(a); }); }
// Lane j of the result is table[index[j] & 7].
inline f32x8 permute(f32x8 table, i32x8 index) {
  f32x8 r;
  for (int j = 0; j < 8; ++j) r.v[j] = table.v[index.v[j] & 7];
  return r;
}
inline i32x8 permute(i32x8 table, i32x8 index) {
  i32x8 r;
  for (int j = 0; j < 8; ++j) r.v[j] = table.v[index.v[j] & 7];
  return r;
}

// Whether any lane of a mask is true / all lanes are true.
inline bool any(f32x8 m) {
  for (int j = 0; j < 8; ++j)
    if (impl::u(m.v[j]) >> 31) return true;
  return false;
}
inline bool all(f32x8 m) {
  for (int j = 0; j < 8; ++j)
    if (!(impl::u(m.v[j]) >> 31)) return false;
  return true;
}
inline bool any(f64x4 m) {
  for (int j = 0; j < 4; ++j)
    if (impl::u(m.v[j]) >> 63) return true;
  return false;
}
inline bool any(i32x8 m) {
  for (int j = 0; j < 8; ++j)
    if (impl::top(m.v[j])) return true;
  return false;
}

// The lanes of a mask as bits: bit j is set when lane j is true (its top
// bit set).
inline int32_t mask_bits(f32x8 m) {
  int32_t bits = 0;
  for (int j = 0; j < 8; ++j) bits |= static_cast<int32_t>(impl::u(m.v[j]) >> 31) << j;
  return bits;
}

// Lane j of x shifted left by lane j of count; a count outside 0 .. 31
// (taken unsigned) gives 0.
inline i32x8 shift_left(i32x8 x, i32x8 count) {
  return impl::map<i32x8>(x, count, [](int32_t a, int32_t n) {
    return static_cast<uint32_t>(n) > 31 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(a) << n);
  });
}

// int32 shifts: left, right logical (zeros in), right arithmetic (sign in);
// a count of 32 or more shifts every bit out.
template <int n>
inline i32x8 shift_left(i32x8 x) {
  return impl::map<i32x8>(x, [](int32_t a) { return n >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(a) << (n & 31)); });
}
template <int n>
inline i32x8 shift_right_logical(i32x8 x) {
  return impl::map<i32x8>(x, [](int32_t a) { return n >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(a) >> (n & 31)); });
}
template <int n>
inline i32x8 shift_right_arith(i32x8 x) {
  return impl::map<i32x8>(x, [](int32_t a) { return a >> (n >= 32 ? 31 : n); });
}
inline i32x8 select(i32x8 mask, i32x8 if_true, i32x8 if_false) {
  return bit_or(bit_and(mask, if_true), and_not(mask, if_false));
}
// int32 -> int64, sign extended.
inline i64x4 widen_i64(i32x4 v) { return i64x4{{v.v[0], v.v[1], v.v[2], v.v[3]}}; }

// double lanes.
inline f64x4 min(f64x4 x, f64x4 y) { return impl::map<f64x4>(x, y, [](double a, double b) { return a < b ? a : b; }); }
inline f64x4 max(f64x4 x, f64x4 y) { return impl::map<f64x4>(x, y, [](double a, double b) { return a > b ? a : b; }); }
inline f64x4 abs(f64x4 x) { return impl::map<f64x4>(x, [](double a) { return impl::abs(a); }); }
inline f64x4 round_nearest(f64x4 x) { return impl::map<f64x4>(x, [](double a) { return impl::round_nearest(a); }); }
inline f64x4 floor(f64x4 x) { return impl::map<f64x4>(x, [](double a) { return impl::floor(a); }); }
namespace impl {
inline f64x4 cmp_mask(f64x4 x, f64x4 y, bool (*pred)(double, double)) {
  f64x4 r;
  for (int j = 0; j < 4; ++j) r.v[j] = impl::d(pred(x.v[j], y.v[j]) ? ~0ull : 0ull);
  return r;
}
}  // namespace impl
inline f64x4 eq(f64x4 x, f64x4 y) { return impl::cmp_mask(x, y, [](double a, double b) { return a == b; }); }
inline f64x4 ne(f64x4 x, f64x4 y) { return impl::cmp_mask(x, y, [](double a, double b) { return !(a == b); }); }
inline f64x4 lt(f64x4 x, f64x4 y) { return impl::cmp_mask(x, y, [](double a, double b) { return a < b; }); }
inline f64x4 le(f64x4 x, f64x4 y) { return impl::cmp_mask(x, y, [](double a, double b) { return a <= b; }); }
inline f64x4 gt(f64x4 x, f64x4 y) { return impl::cmp_mask(x, y, [](double a, double b) { return a > b; }); }
inline f64x4 ge(f64x4 x, f64x4 y) { return impl::cmp_mask(x, y, [](double a, double b) { return a >= b; }); }
inline f64x4 is_nan(f64x4 x) { return impl::cmp_mask(x, x, [](double a, double) { return impl::is_nan(a); }); }
inline f64x4 bit_and(f64x4 x, f64x4 y) {
  return impl::map<f64x4>(x, y, [](double a, double b) { return impl::d(impl::u(a) & impl::u(b)); });
}
inline f64x4 bit_or(f64x4 x, f64x4 y) {
  return impl::map<f64x4>(x, y, [](double a, double b) { return impl::d(impl::u(a) | impl::u(b)); });
}
inline f64x4 bit_xor(f64x4 x, f64x4 y) {
  return impl::map<f64x4>(x, y, [](double a, double b) { return impl::d(impl::u(a) ^ impl::u(b)); });
}
inline f64x4 and_not(f64x4 m, f64x4 v) {
  return impl::map<f64x4>(m, v, [](double a, double b) { return impl::d(~impl::u(a) & impl::u(b)); });
}
inline f64x4 mask_or(f64x4 m, f64x4 n) { return bit_or(m, n); }
inline f64x4 mask_and(f64x4 m, f64x4 n) { return bit_and(m, n); }
inline f64x4 select(f64x4 mask, f64x4 if_true, f64x4 if_false) {
  return bit_or(bit_and(mask, if_true), and_not(mask, if_false));
}
// Lane j reads p[index[j]].
inline f64x4 gather(const double* p, i32x4 index) {
  return impl::map<f64x4>(index, [p](int32_t i) { return p[i]; });
}

// int64 lanes, wrapping.
inline i64x4 add_i64(i64x4 x, i64x4 y) {
  for (int j = 0; j < 4; ++j) x.v[j] = static_cast<int64_t>(static_cast<uint64_t>(x.v[j]) + static_cast<uint64_t>(y.v[j]));
  return x;
}
inline i64x4 bit_and(i64x4 x, i64x4 y) {
  for (int j = 0; j < 4; ++j) x.v[j] &= y.v[j];
  return x;
}
inline i64x4 bit_or(i64x4 x, i64x4 y) {
  for (int j = 0; j < 4; ++j) x.v[j] |= y.v[j];
  return x;
}
template <int n>
inline i64x4 shift_left_i64(i64x4 x) {
  for (int j = 0; j < 4; ++j) x.v[j] = n >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(x.v[j]) << (n & 63));
  return x;
}
template <int n>
inline i64x4 shift_right_logical_i64(i64x4 x) {
  for (int j = 0; j < 4; ++j) x.v[j] = n >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(x.v[j]) >> (n & 63));
  return x;
}

// ---- contraction: one-lane arithmetic and transposed loads ------------------

// x + y and x * y on one float, with the lanes' NaN rule.
inline float add_one(float x, float y) { return impl::add(x, y); }
inline float mul_one(float x, float y) { return impl::mul(x, y); }

// Half `half` of eight rows' eight floats from k, paired in one vector per
// two rows: lane j of t[l] is rows[l][k + 4 half + j] and lane 4 + j is
// rows[l + 4][k + 4 half + j].
inline void load_row_pairs(const float* const rows[8], int64_t k, int half, f32x8 t[4]) {
  for (int l = 0; l < 4; ++l)
    for (int j = 0; j < 4; ++j) t[l].v[j] = rows[l][k + 4 * half + j], t[l].v[4 + j] = rows[l + 4][k + 4 * half + j];
}
// p[0 .. 3] in both halves.
inline f32x8 load_repeated_halves(const float* p) { return f32x8{{p[0], p[1], p[2], p[3], p[0], p[1], p[2], p[3]}}; }
// The 4 x 4 transpose within each half: lane j of out[s] is lane s of t[j],
// and lane 4 + j of out[s] is lane 4 + s of t[j] (j, s < 4).
inline void transpose_halves_4x4(const f32x8 t[4], f32x8 out[4]) {
  for (int s = 0; s < 4; ++s)
    for (int j = 0; j < 4; ++j) out[s].v[j] = t[j].v[s], out[s].v[4 + j] = t[j].v[4 + s];
}

// Eight rows of eight floats, row l starting at rows[l] + k, transposed:
// lane l of out[u] is rows[l][k + u].
inline void load_transposed_8x8(const float* const rows[8], int64_t k, f32x8 out[8]) {
  for (int u = 0; u < 8; ++u)
    for (int l = 0; l < 8; ++l) out[u].v[l] = rows[l][k + u];
}

// ---- data movement ----------------------------------------------------------

// {0, 1, 2, ..., 7}: lane j holds j.
inline i32x8 lane_index() { return i32x8{{0, 1, 2, 3, 4, 5, 6, 7}}; }

// Lane j reads p[j] where lane j of `mask` is true and is 0 elsewhere; the
// false lanes touch no memory.
inline i32x8 load_masked(const int32_t* p, i32x8 mask) {
  i32x8 r{};
  for (int j = 0; j < 8; ++j)
    if (impl::top(mask.v[j])) r.v[j] = p[j];
  return r;
}
inline f32x8 load_masked(const float* p, i32x8 mask) {
  f32x8 r{};
  for (int j = 0; j < 8; ++j)
    if (impl::top(mask.v[j])) r.v[j] = p[j];
  return r;
}
// Lane j reads p[index[j]] where lane j of `mask` is true and is 0
// elsewhere; the false lanes touch no memory.
inline i32x8 gather_masked(const int32_t* p, i32x8 index, i32x8 mask) {
  i32x8 r{};
  for (int j = 0; j < 8; ++j)
    if (impl::top(mask.v[j])) r.v[j] = p[index.v[j]];
  return r;
}

// The even elements of the 16 that lo and hi hold in order.
inline i32x8 even_lanes(i32x8 lo, i32x8 hi) {
  i32x8 r;
  for (int j = 0; j < 4; ++j) r.v[j] = lo.v[2 * j], r.v[j + 4] = hi.v[2 * j];
  return r;
}

// Lane j of the result is lane 7 - j of v.
inline i32x8 reverse_lanes(i32x8 v) {
  i32x8 r;
  for (int j = 0; j < 8; ++j) r.v[j] = v.v[7 - j];
  return r;
}

// Stores past the caches, to a 32-byte aligned address; ordered only by
// stream_fence(). Here they are plain stores.
inline void store_stream(int32_t* p, i32x8 v) { store(p, v); }
inline void store_stream(float* p, f32x8 v) { store(p, v); }
inline void stream_fence() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

// A hint that the line holding p will be read soon; no effect here.
inline void prefetch(const void*) {}

// Transposes the 8 x 8 block held in r[0..7] in place: afterwards lane j of
// r[i] holds what lane i of r[j] held before.
inline void transpose8x8(i32x8 r[8]) {
  i32x8 t[8];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) t[i].v[j] = r[j].v[i];
  for (int i = 0; i < 8; ++i) r[i] = t[i];
}

// A lane mask true in lanes 0 .. n - 1 and false in the others, 0 <= n <= 8.
inline i32x8 first_lanes(int32_t n) { return gt(splat(n), lane_index()); }

// Asks for the lines holding p[index[j]]; no effect here.
inline void prefetch_lanes(const int32_t*, i32x8) {}

// ---- square root, pair gathers, lanes by halves -----------------------------

// Correctly rounded square root (-0 gives -0, a negative number NaN).
inline f32x8 sqrt(f32x8 x) { return impl::map<f32x8>(x, [](float a) { return impl::sqrt(a); }); }
// Lane j reads p[2 * index[j]], the offset formed in 64 bits.
inline f32x8 gather_pair_first(const float* p, i32x8 index) {
  f32x8 r;
  for (int j = 0; j < 8; ++j) r.v[j] = p[2 * int64_t{index.v[j]}];
  return r;
}

// The even / odd lanes of two vectors within each 128-bit half:
// even_lanes_per_half(a, b) = [a0 a2 b0 b2 a4 a6 b4 b6],
// odd_lanes_per_half(a, b)  = [a1 a3 b1 b3 a5 a7 b5 b7].
inline f32x8 even_lanes_per_half(f32x8 a, f32x8 b) {
  return f32x8{{a.v[0], a.v[2], b.v[0], b.v[2], a.v[4], a.v[6], b.v[4], b.v[6]}};
}
inline f32x8 odd_lanes_per_half(f32x8 a, f32x8 b) {
  return f32x8{{a.v[1], a.v[3], b.v[1], b.v[3], a.v[5], a.v[7], b.v[5], b.v[7]}};
}
// interleave_lower_per_half(x, y) = [x0 y0 x1 y1 x4 y4 x5 y5],
// interleave_upper_per_half(x, y) = [x2 y2 x3 y3 x6 y6 x7 y7].
inline f32x8 interleave_lower_per_half(f32x8 x, f32x8 y) {
  return f32x8{{x.v[0], y.v[0], x.v[1], y.v[1], x.v[4], y.v[4], x.v[5], y.v[5]}};
}
inline f32x8 interleave_upper_per_half(f32x8 x, f32x8 y) {
  return f32x8{{x.v[2], y.v[2], x.v[3], y.v[3], x.v[6], y.v[6], x.v[7], y.v[7]}};
}
// [x0 x1 x4 x5 x2 x3 x6 x7]: the middle two pairs of lanes swapped.
inline f32x8 swap_middle_pairs(f32x8 x) {
  return f32x8{{x.v[0], x.v[1], x.v[4], x.v[5], x.v[2], x.v[3], x.v[6], x.v[7]}};
}

// ---- resampling and signal kernels ------------------------------------------

// Lane j reads p[index[j]], like gather(), as eight loads.
inline f32x8 gather_by_loads(const float* p, i32x8 index) { return gather(p, index); }
// The same on 32-bit patterns (moved, never interpreted).
inline i32x8 gather_by_loads(const int32_t* p, i32x8 index) { return gather(p, index); }

// even[j] = p[2j], odd[j] = p[2j + 1] for j < 8.
inline void deinterleave(const float* p, f32x8& even, f32x8& odd) {
  for (int j = 0; j < 8; ++j) even.v[j] = p[2 * j], odd.v[j] = p[2 * j + 1];
}
// The inverse: lower = x0 y0 x1 y1 x2 y2 x3 y3, upper = x4 y4 ... x7 y7.
inline void interleave(f32x8 x, f32x8 y, f32x8& lower, f32x8& upper) {
  for (int j = 0; j < 4; ++j) {
    lower.v[2 * j] = x.v[j], lower.v[2 * j + 1] = y.v[j];
    upper.v[2 * j] = x.v[j + 4], upper.v[2 * j + 1] = y.v[j + 4];
  }
}

// x[j] = p[3j], y[j] = p[3j + 1], z[j] = p[3j + 2] for j < 8.
inline void deinterleave3(const float* p, f32x8& x, f32x8& y, f32x8& z) {
  for (int j = 0; j < 8; ++j) x.v[j] = p[3 * j], y.v[j] = p[3 * j + 1], z.v[j] = p[3 * j + 2];
}

// [p[a], p[a + 1], p[b], p[b + 1], p[c], p[c + 1], p[d], p[d + 1]].
inline f32x8 load_pairs_at(const float* p, int64_t a, int64_t b, int64_t c, int64_t d) {
  return f32x8{{p[a], p[a + 1], p[b], p[b + 1], p[c], p[c + 1], p[d], p[d + 1]}};
}
// Lane j of the result is lane 4 * (j / 4) + (pick[j] & 3) of v.
inline f32x8 permute_within_halves(f32x8 v, i32x8 pick) {
  f32x8 r;
  for (int j = 0; j < 8; ++j) r.v[j] = v.v[4 * (j / 4) + (pick.v[j] & 3)];
  return r;
}

}  // namespace TK_SIMD_EMULATED_NAMESPACE
