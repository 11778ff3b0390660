// The one-input elementwise kernels and, for each, its result written out
// plainly from its definition, one rounded float operation at a time (the
// build never contracts them into fused operations). Values travel as 32-bit
// patterns so NaN payloads and signed zeros survive.
//
// The smooth activations call the standard functions exp, expm1, log and
// pow, whose last place the definitions leave open. Their references call
// the C library through `Std`, which moves each result by a chosen number
// of units in the last place; evaluating a reference with every move at
// either end of its range gives the least and the greatest result the kernel
// may rightly produce: every later step is monotonic in the standard
// function's result, so the extremes lie at the ends; the one step that is
// not, the quotient of the tanh computation, takes its own extremes.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/broadcast_reference.h"
#include "common/edge_values.h"
#include "common/ulp_steps.h"

namespace tk::test {

// How far, in units in the last place, the module's standard functions may
// lie from the C library's (the module's bound plus the library's own).
inline constexpr int kExpLogUlps = 2;  // exp, expm1, log
inline constexpr int kPowUlps = 3;

// The standard functions of one reference evaluation. Call j of the
// evaluation moves its result by direction[j] times the function's ulps
// (-1, 0 or +1).
class Std {
 public:
  static constexpr int kMaxCalls = 3;
  int direction[kMaxCalls] = {0, 0, 0};

  float exp(float x) { return step_ulps(std::exp(x), move(kExpLogUlps), std::isfinite(x)); }
  float log(float x) { return step_ulps(std::log(x), move(kExpLogUlps), std::isfinite(x) && x != 0.0f); }
  float pow(float x, float y) {
    return step_ulps(std::pow(x, y), move(kPowUlps), std::isfinite(x) && std::isfinite(y) && x != 0.0f);
  }
  // The quotient m = e / (e + 2) of the tanh computation with e = expm1(2a).
  // It is not monotonic in e (e + 2 rounds to a coarser step than e), so the
  // least and the greatest quotient over every move of expm1 stand for the
  // two ends; the later steps are monotonic in m.
  float tanh_quotient(float a) {
    const int d = move(1);
    float least = NAN, greatest = NAN, unmoved = NAN;
    for (int k = -kExpLogUlps; k <= kExpLogUlps; ++k) {
      const float e = step_ulps(std::expm1(2.0f * a), k, std::isfinite(a));
      const float m = e / (e + 2.0f);
      if (k == 0) unmoved = m;
      if (std::isnan(m)) continue;
      if (std::isnan(least) || m < least) least = m;
      if (std::isnan(greatest) || m > greatest) greatest = m;
    }
    if (d == 0 || std::isnan(least)) return unmoved;
    return d < 0 ? least : greatest;
  }

 private:
  int move(int ulps) { return next_ < kMaxCalls ? direction[next_++] * ulps : 0; }
  int next_ = 0;
};

enum class RecordKind { plain, swish, linear_abs, clamp, scalar };

// The parameters of one job, as bit patterns: alpha; coef_x and coef_abs;
// the lower and upper bound; or the scalar (in `first`).
struct Params {
  uint32_t first = 0, second = 0;
};

using UnaryRef = uint32_t (*)(uint32_t x, Params p, Std& s);

struct UnaryDef {
  const char* name;
  RecordKind record;
  bool integer;       // int32 elements (else float32)
  bool bitwise_nan;   // the result is one of the inputs, NaN payload included
  int std_calls;      // standard-function calls per element (0: exact result)
  UnaryRef ref;
  std::vector<Params> params;  // the parameter sets a test runs
};

namespace uref {

inline float F(uint32_t u) { return float_of(u); }
inline uint32_t B(float f) { return bits_of(f); }

// tanh(c): a = |c|; e = expm1(2a); m = e / (e + 2); m = 1 beyond 8.66434;
// the sign of c; NaN for NaN.
inline float tanh_computation(float c, Std& s) {
  const float a = std::fabs(c);
  float m = s.tanh_quotient(a);  // e = expm1(2a); m = e / (e + 2)
  if (a > 8.66434f) m = 1.0f;
  m = std::copysign(m, c);
  return std::isnan(c) ? kNaN : m;
}
// min(u, 16) with a NaN u giving 16, then max(c, -16).
inline float tanh_clamp(float u) {
  const float c = u < 16.0f ? u : 16.0f;
  return c > -16.0f ? c : -16.0f;
}

// The float bound steps: a NaN bound passes the element, a NaN element
// becomes the bound, equal values give the bound.
inline uint32_t lower_step(uint32_t x, uint32_t bound) {
  if (std::isnan(F(bound))) return x;
  return F(x) > F(bound) ? x : bound;
}
inline uint32_t upper_step(uint32_t t, uint32_t bound) {
  if (std::isnan(F(bound))) return t;
  return F(t) < F(bound) ? t : bound;
}

}  // namespace uref

inline const std::vector<UnaryDef>& unary_kernels() {
  using namespace uref;
  using u = uint32_t;
  auto fp = [](float a, float b = 0.0f) { return Params{bits_of(a), bits_of(b)}; };
  auto ip = [](int32_t a, int32_t b = 0) { return Params{bits_of_int(a), bits_of_int(b)}; };
  static const std::vector<UnaryDef> table = {
      {"sigmoid_f32", RecordKind::plain, false, false, 1,
       [](u x, Params, Std& s) -> u {
         const float e = s.exp(-F(x));
         return B(1.0f / (1.0f + e));
       },
       {{}}},
      {"tanh_f32", RecordKind::plain, false, false, 1,
       [](u x, Params, Std& s) -> u { return B(tanh_computation(tanh_clamp(F(x)), s)); }, {{}}},
      {"swish_f32", RecordKind::swish, false, false, 1,
       [](u x, Params p, Std& s) -> u {
         const float v = F(p.first) * -F(x);
         const float e = s.exp(v);
         return B(F(x) / (1.0f + e));
       },
       {fp(1.0f), fp(1.702f), fp(0.0f), fp(-0.5f), fp(kNaN)}},
      {"mish_f32", RecordKind::plain, false, false, 3,
       [](u x, Params, Std& s) -> u {
         const float e = s.exp(F(x));
         const float sp = s.log(1.0f + e);
         const float t = tanh_computation(sp, s);
         return B(F(x) * t);
       },
       {{}}},
      {"gelu_f32", RecordKind::plain, false, false, 2,
       [](u x, Params, Std& s) -> u {
         const float p = s.pow(F(x), 3.0f);
         const float q = p * 0.044715f;
         const float r = q + F(x);
         const float v = r * 0.7978846f;
         const float t = tanh_computation(tanh_clamp(v), s);
         const float h = 0.5f * F(x);
         return B(h * (1.0f + t));
       },
       {{}}},
      {"relu_f32", RecordKind::plain, false, false, 0,
       [](u x, Params, Std&) -> u { return B((F(x) + std::fabs(F(x))) * 0.5f); }, {{}}},
      {"relu6_f32", RecordKind::plain, false, false, 0,
       [](u x, Params, Std&) -> u {
         const float d = F(x) + -6.0f;
         float s = std::fabs(F(x)) - std::fabs(d);
         s = s + 6.0f;
         return B(s * 0.5f);
       },
       {{}}},
      {"linear_abs_f32", RecordKind::linear_abs, false, false, 0,
       [](u x, Params p, Std&) -> u {
         const float a = F(p.first) * F(x);
         const float b = F(p.second) * std::fabs(F(x));
         return B(a + b);
       },
       {fp(0.5f, 0.5f), fp(0.01f, 0.0f), fp(0.55f, 0.45f), fp(-1.5f, 2.25f), fp(0.0f, 0.0f), fp(kNaN, 1.0f)}},
      {"clip_f32", RecordKind::clamp, false, true, 0,
       [](u x, Params p, Std&) -> u { return upper_step(lower_step(x, p.first), p.second); },
       {fp(-1.0f, 1.0f), fp(kNaN, 1.0f), fp(-1.0f, kNaN), fp(kNaN, kNaN), fp(2.0f, 1.0f), fp(0.0f, 6.0f),
        fp(-0.0f, 0.0f), fp(-kInf, kInf), Params{0x7FC12345u, 0xFFE00001u}}},
      {"max_scalar_f32", RecordKind::scalar, false, true, 0,
       [](u x, Params p, Std&) -> u { return lower_step(x, p.first); },
       {fp(0.0f), fp(-0.0f), fp(3.0f), fp(kNaN), fp(-kInf), fp(kInf)}},
      {"min_scalar_f32", RecordKind::scalar, false, true, 0,
       [](u x, Params p, Std&) -> u { return upper_step(x, p.first); },
       {fp(0.0f), fp(-0.0f), fp(3.0f), fp(kNaN), fp(-kInf), fp(kInf)}},
      {"clip_i32", RecordKind::clamp, true, true, 0,
       [](u x, Params p, Std&) -> u {
         const int32_t m = std::max(int_of(x), int_of(p.first));
         return bits_of_int(std::min(m, int_of(p.second)));
       },
       {ip(-10, 10), ip(10, 5), ip(0, 0), ip(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()),
        ip(-1, std::numeric_limits<int32_t>::min())}},
      {"max_scalar_i32", RecordKind::scalar, true, true, 0,
       [](u x, Params p, Std&) -> u { return bits_of_int(std::max(int_of(x), int_of(p.first))); },
       {ip(0), ip(-7), ip(std::numeric_limits<int32_t>::min()), ip(std::numeric_limits<int32_t>::max())}},
      {"min_scalar_i32", RecordKind::scalar, true, true, 0,
       [](u x, Params p, Std&) -> u { return bits_of_int(std::min(int_of(x), int_of(p.first))); },
       {ip(0), ip(-7), ip(std::numeric_limits<int32_t>::min()), ip(std::numeric_limits<int32_t>::max())}},
  };
  return table;
}

// What the kernel may write for one element: one pattern (`exact`), or for
// the smooth activations every float from lo to hi, and NaN when some
// evaluation gives NaN.
struct Expected {
  uint32_t lo = 0, hi = 0;
  bool exact = true;
  bool nan = false;
  bool number = false;  // some evaluation gives a non-NaN value
};

// Float patterns in ascending order, -0 just below +0.
inline uint32_t order_key(uint32_t u) { return (u & 0x80000000u) ? ~u : (u | 0x80000000u); }

inline Expected expected_of(const UnaryDef& def, uint32_t x, Params p) {
  if (def.std_calls == 0) {
    Std s;
    const uint32_t r = def.ref(x, p, s);
    return {r, r, true, false, true};
  }
  // Every corner of the moves: each call at -1, 0 or +1 times its ulps.
  int combos = 1;
  for (int k = 0; k < def.std_calls; ++k) combos *= 3;
  Expected e;
  e.exact = false;
  for (int c = 0; c < combos; ++c) {
    Std m;
    for (int k = 0, rest = c; k < def.std_calls; ++k, rest /= 3) m.direction[k] = rest % 3 - 1;
    const uint32_t r = def.ref(x, p, m);
    if (is_nan_bits(r)) {
      e.nan = true;
      continue;
    }
    if (!e.number || order_key(r) < order_key(e.lo)) e.lo = r;
    if (!e.number || order_key(r) > order_key(e.hi)) e.hi = r;
    e.number = true;
  }
  return e;
}

// Exact results are compared bit for bit, except that a NaN matches any NaN
// unless the kernel passes an input through unchanged (IEEE arithmetic does
// not fix which payload a NaN result carries).
inline bool accepts(const UnaryDef& def, const Expected& e, uint32_t got) {
  if (e.exact) {
    if (got == e.lo) return true;
    return !def.bitwise_nan && is_nan_bits(e.lo) && is_nan_bits(got);
  }
  if (is_nan_bits(got)) return e.nan;
  return e.number && order_key(e.lo) <= order_key(got) && order_key(got) <= order_key(e.hi);
}

inline std::string expected_text(const Expected& e) {
  if (e.exact) return hex(e.lo);
  std::string t = e.number ? "[" + hex(e.lo) + ", " + hex(e.hi) + "]" : "";
  return e.nan ? (e.number ? t + " or " : "") + "a NaN" : t;
}

}  // namespace tk::test
