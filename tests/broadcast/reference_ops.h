// The two-operand elementwise kernels and, for each, its operation written
// out plainly from its definition, one rounded step at a time. Values travel
// as 32-bit patterns so NaN payloads and signed zeros survive untouched.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/broadcast_reference.h"
#include "common/ulp_steps.h"

namespace tk::test {

struct Coefs {
  float a = 1.0f, b = 1.0f;
  // For kernels on a standard function (pow, atan2): how many units in the
  // last place the reference moves the C library's result (see std_ulps).
  int shift = 0;
};

using RefOp = uint32_t (*)(uint32_t x, uint32_t y, Coefs c);

// The operands' element types: both int32, both float32, or a int32 with b
// float32, or a float32 with b int32.
enum class Elem { i32, f32, i32_f32, f32_i32 };

inline bool a_is_float(Elem e) { return e == Elem::f32 || e == Elem::f32_i32; }
inline bool b_is_float(Elem e) { return e == Elem::f32 || e == Elem::i32_f32; }

// exact: bit for bit. any_nan: bit for bit, except that where the reference
// is NaN any NaN is accepted (IEEE arithmetic does not fix which payload an
// operation with NaN operands returns).
enum class Compare { exact, any_nan };

struct KernelDef {
  const char* name;
  Elem operands;
  Compare compare;
  RefOp op;
  bool linear_combination = false;
  // Kernels on a standard function whose last place the definition leaves
  // open: the result may be the reference's with the function's result
  // moved by up to this many units in the last place (Coefs::shift).
  int std_ulps = 0;
};

namespace ref {

inline constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

inline uint32_t truth(bool b) { return b ? 1u : 0u; }

// ---- int32 ----------------------------------------------------------------

// Quotient truncated toward zero. Outside the domain the module returns 0 for
// a zero divisor and the wrapped quotient for -2147483648 / -1.
inline int32_t quot(int32_t x, int32_t y) {
  if (y == 0) return 0;
  if (y == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(x));
  return x / y;
}
// Remainder with the sign of the dividend; x for a zero divisor, 0 for -1.
inline int32_t rem(int32_t x, int32_t y) {
  if (y == 0) return x;
  if (y == -1) return 0;
  return x % y;
}
inline int32_t mod(int32_t x, int32_t y) {
  const int32_t r = rem(x, y);
  const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(r) + static_cast<uint32_t>(y));  // wraps
  return rem(s, y);
}
inline int32_t floor_div(int32_t x, int32_t y) {
  if (y == 0) return 0;
  const int32_t q = quot(x, y);
  const bool opposite = (x < 0) != (y < 0);
  return opposite && rem(x, y) != 0 ? q - 1 : q;
}

// ---- float32 --------------------------------------------------------------

inline float F(uint32_t u) { return float_of(u); }
inline uint32_t B(float f) { return bits_of(f); }

// The truncated remainder: x itself when |x| < |y|; otherwise in double,
// Q = trunc(X / Y) with the quotient rounded first, R = X - Q * Y with the
// product rounded, then R rounded to float.
inline float fm(float x, float y) {
  if (std::fabs(x) < std::fabs(y)) return x;
  const double X = x, Y = y;
  volatile double quotient = X / Y;
  const double Q = std::trunc(static_cast<double>(quotient));
  volatile double product = Q * Y;
  volatile double R = X - product;
  volatile float result = static_cast<float>(static_cast<double>(R));
  return result;
}

inline uint32_t min_bits(uint32_t x, uint32_t y) {
  if (std::isnan(F(y))) return x;
  return F(x) < F(y) ? x : y;
}
inline uint32_t max_bits(uint32_t x, uint32_t y) {
  if (std::isnan(F(y))) return x;
  return F(x) > F(y) ? x : y;
}


// ---- standard functions ---------------------------------------------------

// The module's pow and atan2 lie within 2 units in the last place of the
// true result, the C library's within 1.
inline constexpr int kStdUlps = 3;

// The C library's powf and atan2f, moved by `shift` units in the last place
// (an exact infinity of a special case stays).
// pow(x, +-0) and pow(+1, y) are 1 for every NaN; the C library gives NaN
// for a signalling one.
inline float std_pow(float x, float y, int shift) {
  if (y == 0.0f || x == 1.0f) return 1.0f;
  return step_ulps(std::pow(x, y), shift, std::isfinite(x) && std::isfinite(y) && x != 0.0f);
}
inline float std_atan2(float y, float x, int shift) { return step_ulps(std::atan2(y, x), shift); }

// Truncated toward zero; NaN, infinities and values outside the int32 range
// give -2147483648.
inline uint32_t trunc_to_int(float p) {
  if (!(p >= -2147483648.0f && p < 2147483648.0f)) return 0x80000000u;
  return bits_of_int(static_cast<int32_t>(p));
}
inline float to_float(uint32_t i) { return static_cast<float>(int_of(i)); }  // to nearest even

}  // namespace ref

inline const std::vector<KernelDef>& binary_kernels() {
  using namespace ref;
  using u = uint32_t;
  static const std::vector<KernelDef> table = {
      // int32 arithmetic wraps; comparisons and min/max are signed.
      {"add_i32", Elem::i32, Compare::exact, [](u x, u y, Coefs) -> u { return x + y; }},
      {"subtract_i32", Elem::i32, Compare::exact, [](u x, u y, Coefs) -> u { return x - y; }},
      {"mul_i32", Elem::i32, Compare::exact, [](u x, u y, Coefs) -> u { return x * y; }},
      {"min_i32", Elem::i32, Compare::exact, [](u x, u y, Coefs) -> u { return int_of(x) < int_of(y) ? x : y; }},
      {"max_i32", Elem::i32, Compare::exact, [](u x, u y, Coefs) -> u { return int_of(x) > int_of(y) ? x : y; }},
      {"and_i32", Elem::i32, Compare::exact, [](u x, u y, Coefs) -> u { return x & y; }},
      {"or_i32", Elem::i32, Compare::exact, [](u x, u y, Coefs) -> u { return x | y; }},
      {"xor_i32", Elem::i32, Compare::exact, [](u x, u y, Coefs) -> u { return x ^ y; }},
      {"equal_i32", Elem::i32, Compare::exact, [](u x, u y, Coefs) -> u { return truth(x == y); }},
      {"not_equal_i32", Elem::i32, Compare::exact, [](u x, u y, Coefs) -> u { return truth(x != y); }},
      {"less_i32", Elem::i32, Compare::exact, [](u x, u y, Coefs) -> u { return truth(int_of(x) < int_of(y)); }},
      {"less_equal_i32", Elem::i32, Compare::exact,
       [](u x, u y, Coefs) -> u { return truth(int_of(x) <= int_of(y)); }},
      {"greater_i32", Elem::i32, Compare::exact, [](u x, u y, Coefs) -> u { return truth(int_of(x) > int_of(y)); }},
      {"greater_equal_i32", Elem::i32, Compare::exact,
       [](u x, u y, Coefs) -> u { return truth(int_of(x) >= int_of(y)); }},
      // int32 division family.
      {"div_i32", Elem::i32, Compare::exact, [](u x, u y, Coefs) -> u { return bits_of_int(quot(int_of(x), int_of(y))); }},
      {"rem_i32", Elem::i32, Compare::exact, [](u x, u y, Coefs) -> u { return bits_of_int(rem(int_of(x), int_of(y))); }},
      {"mod_i32", Elem::i32, Compare::exact, [](u x, u y, Coefs) -> u { return bits_of_int(mod(int_of(x), int_of(y))); }},
      {"floor_div_i32", Elem::i32, Compare::exact,
       [](u x, u y, Coefs) -> u { return bits_of_int(floor_div(int_of(x), int_of(y))); }},
      // float32 arithmetic, one correctly rounded operation each.
      {"add_f32", Elem::f32, Compare::any_nan, [](u x, u y, Coefs) -> u { volatile float r = F(x) + F(y); return B(r); }},
      {"subtract_f32", Elem::f32, Compare::any_nan,
       [](u x, u y, Coefs) -> u { volatile float r = F(x) - F(y); return B(r); }},
      {"mul_f32", Elem::f32, Compare::any_nan, [](u x, u y, Coefs) -> u { volatile float r = F(x) * F(y); return B(r); }},
      {"div_f32", Elem::f32, Compare::any_nan, [](u x, u y, Coefs) -> u { volatile float r = F(x) / F(y); return B(r); }},
      // min/max return one of their inputs, bit for bit.
      {"min_f32", Elem::f32, Compare::exact, [](u x, u y, Coefs) -> u { return min_bits(x, y); }},
      {"max_f32", Elem::f32, Compare::exact, [](u x, u y, Coefs) -> u { return max_bits(x, y); }},
      // IEEE comparisons, int32 0/1 out.
      {"equal_f32", Elem::f32, Compare::exact, [](u x, u y, Coefs) -> u { return truth(F(x) == F(y)); }},
      {"not_equal_f32", Elem::f32, Compare::exact, [](u x, u y, Coefs) -> u { return truth(!(F(x) == F(y))); }},
      {"less_f32", Elem::f32, Compare::exact, [](u x, u y, Coefs) -> u { return truth(F(x) < F(y)); }},
      {"less_equal_f32", Elem::f32, Compare::exact, [](u x, u y, Coefs) -> u { return truth(F(x) <= F(y)); }},
      {"greater_f32", Elem::f32, Compare::exact, [](u x, u y, Coefs) -> u { return truth(F(x) > F(y)); }},
      {"greater_equal_f32", Elem::f32, Compare::exact, [](u x, u y, Coefs) -> u { return truth(F(x) >= F(y)); }},
      // float32 division family: the quotient is rounded to float first.
      {"trunc_div_f32", Elem::f32, Compare::any_nan,
       [](u x, u y, Coefs) -> u {
         volatile float q = F(x) / F(y);
         return B(std::trunc(static_cast<float>(q)));
       }},
      {"floor_div_f32", Elem::f32, Compare::any_nan,
       [](u x, u y, Coefs) -> u {
         volatile float q = F(x) / F(y);
         return B(std::floor(static_cast<float>(q)));
       }},
      {"fmod_f32", Elem::f32, Compare::any_nan, [](u x, u y, Coefs) -> u { return B(fm(F(x), F(y))); }},
      {"mod_f32", Elem::f32, Compare::any_nan,
       [](u x, u y, Coefs) -> u {
         const float r = fm(F(x), F(y));
         volatile float t = F(y) + r;
         return B(fm(t, F(y)));
       }},
      // Rectifier: x when 0 <= x (ordered), else the product.
      {"prelu_f32", Elem::f32, Compare::any_nan,
       [](u x, u y, Coefs) -> u {
         if (0.0f <= F(x)) return x;
         volatile float p = F(x) * F(y);
         return B(p);
       }},
      // Both products rounded, then the sum rounded.
      {"linear_combination_f32", Elem::f32, Compare::any_nan,
       [](u x, u y, Coefs c) -> u {
         volatile float p = c.a * F(x);
         volatile float q = c.b * F(y);
         volatile float s = p + q;
         return B(s);
       },
       true},
      // Power and arctangent: the standard functions in single precision.
      // atan2(y = a, x = b).
      {"atan2_f32", Elem::f32, Compare::any_nan, [](u x, u y, Coefs c) -> u { return B(std_atan2(F(x), F(y), c.shift)); },
       false, kStdUlps},
      {"pow_i32", Elem::i32, Compare::exact,
       [](u x, u y, Coefs c) -> u { return trunc_to_int(std_pow(to_float(x), to_float(y), c.shift)); }, false, kStdUlps},
      {"pow_i32_exp_f32", Elem::i32_f32, Compare::exact,
       [](u x, u y, Coefs c) -> u { return trunc_to_int(std_pow(to_float(x), F(y), c.shift)); }, false, kStdUlps},
      {"pow_f32", Elem::f32, Compare::any_nan, [](u x, u y, Coefs c) -> u { return B(std_pow(F(x), F(y), c.shift)); },
       false, kStdUlps},
      {"pow_f32_exp_i32", Elem::f32_i32, Compare::any_nan,
       [](u x, u y, Coefs c) -> u { return B(std_pow(F(x), to_float(y), c.shift)); }, false, kStdUlps},
  };
  return table;
}

// Output matches reference under the kernel's comparison rule.
inline bool matches(Compare c, uint32_t expected, uint32_t got) {
  if (expected == got) return true;
  return c == Compare::any_nan && is_nan_bits(expected) && is_nan_bits(got);
}

// The output for operands x and y is acceptable: the reference's result, or
// for a kernel on a standard function the result with that function's value
// moved by up to std_ulps units in the last place.
inline bool accepts(const KernelDef& def, uint32_t x, uint32_t y, uint32_t expected, uint32_t got) {
  if (matches(def.compare, expected, got)) return true;
  for (int shift = -def.std_ulps; shift <= def.std_ulps; ++shift)
    if (shift != 0 && matches(def.compare, def.op(x, y, Coefs{.shift = shift}), got)) return true;
  return false;
}

}  // namespace tk::test
