// Known results of the one-input kernels at their edges: NaN bounds and NaN
// elements, signed zeros, crossed bounds, overflow of the intermediate sums,
// the literal evaluation of relu6, and the saturations of the smooth
// activations. Each row runs as a full vector with a partial one after it,
// in one range and in ranges of 5, and as a single element; every element
// must be exactly the listed result.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/edge_values.h"
#include "unary/unary_tester.h"

namespace tk::test {
namespace {

uint32_t f(float v) { return bits_of(v); }
uint32_t i(int32_t v) { return bits_of_int(v); }
Params fp(float a, float b = 0.0f) { return {f(a), f(b)}; }
Params ip(int32_t a, int32_t b = 0) { return {i(a), i(b)}; }

struct Row {
  const char* kernel;
  Params params;
  uint32_t x;
  Want want;
};

void check_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    const UnaryDef& def = unary_def(r.kernel);
    const std::string what = std::string(r.kernel) + params_text(def, r.params) + " of " + hex(r.x);
    // The table and the test's reference must agree.
    const Expected e = expected_of(def, r.x, r.params);
    EXPECT_TRUE(r.want.any_nan ? (e.exact ? is_nan_bits(e.lo) : e.nan) : accepts(def, e, r.want.bits))
        << what << ": the test's reference (" << expected_text(e) << ") disagrees with the table";
    const EntryFn fn = module().kernel(def.name);
    for (int32_t n : {13, 1}) {
      for (int32_t batch : {0, 5}) {
        const std::vector<uint32_t> input(n, r.x);
        GuardedWords got(n, 0, kUnwritten);
        UnaryJob job(def, r.params);
        job.set_pointers(input.data(), got.data());
        host::run_on_caller(fn, job.record(), n, batch);
        EXPECT_TRUE(got.guards_intact()) << what << " wrote outside its output";
        for (int32_t k = 0; k < n; ++k)
          if (!meets(r.want, got[k])) {
            ADD_FAILURE() << what << " [n " << n << ", batch " << batch << "] index " << k << ": want "
                          << (r.want.any_nan ? "a NaN" : hex(r.want.bits)) << ", got " << hex(got[k]) << " = "
                          << float_of(got[k]);
            break;
          }
      }
    }
  }
}

TEST(SpecialValues, Clamps) {
  check_rows({
      {"clip_f32", fp(-1, 1), f(0.5f), {f(0.5f)}},
      {"clip_f32", fp(-1, 1), f(2), {f(1)}},
      {"clip_f32", fp(-1, 1), f(-kInf), {f(-1)}},
      {"clip_f32", fp(-1, 1), f(kNaN), {f(-1)}},  // the lower step turns NaN into the bound
      {"clip_f32", fp(-1, 1), kNaNb, {f(-1)}},
      {"clip_f32", fp(kNaN, 1), f(5), {f(1)}},
      {"clip_f32", fp(kNaN, 1), f(-1e30f), {f(-1e30f)}},
      {"clip_f32", fp(kNaN, 1), f(kNaN), {f(1)}},
      {"clip_f32", fp(-1, kNaN), f(5), {f(5)}},
      {"clip_f32", fp(-1, kNaN), kNaNa, {f(-1)}},
      {"clip_f32", fp(kNaN, kNaN), kNaNa, {kNaNa}},  // no bounds: even a NaN passes unchanged
      {"clip_f32", fp(kNaN, kNaN), f(-kInf), {f(-kInf)}},
      {"clip_f32", {kNaNb, kNaNa}, f(3), {f(3)}},
      {"clip_f32", fp(2, 1), f(0), {f(1)}},  // crossed bounds: the upper wins
      {"clip_f32", fp(2, 1), f(5), {f(1)}},
      {"clip_f32", fp(2, 1), kNaNa, {f(1)}},
      {"clip_f32", fp(0.0f, 1), f(-0.0f), {f(0.0f)}},  // equal values give the bound
      {"clip_f32", fp(-0.0f, 1), f(0.0f), {f(-0.0f)}},
      {"clip_f32", fp(-1, 0.0f), f(-0.0f), {f(0.0f)}},
      {"max_scalar_f32", fp(-0.0f), f(0.0f), {f(-0.0f)}},
      {"max_scalar_f32", fp(3), f(kNaN), {f(3)}},
      {"max_scalar_f32", fp(3), f(4), {f(4)}},
      {"max_scalar_f32", fp(kNaN), kNaNb, {kNaNb}},
      {"max_scalar_f32", fp(kNaN), f(-2), {f(-2)}},
      {"min_scalar_f32", fp(0.0f), f(-0.0f), {f(0.0f)}},
      {"min_scalar_f32", fp(3), f(kNaN), {f(3)}},
      {"min_scalar_f32", fp(3), f(-kInf), {f(-kInf)}},
      {"min_scalar_f32", fp(kNaN), kNaNa, {kNaNa}},
      {"clip_i32", ip(10, 5), i(7), {i(5)}},
      {"clip_i32", ip(10, 5), i(kMin), {i(5)}},
      {"clip_i32", ip(10, 5), i(kMax), {i(5)}},
      {"clip_i32", ip(kMin, kMax), i(kMin), {i(kMin)}},
      {"clip_i32", ip(kMin, kMax), i(-123), {i(-123)}},
      {"clip_i32", ip(-3, 3), i(-4), {i(-3)}},
      {"min_scalar_i32", ip(kMin), i(17), {i(kMin)}},
      {"max_scalar_i32", ip(kMin), i(17), {i(17)}},
      {"max_scalar_i32", ip(-1), i(kMin), {i(-1)}},
  });
}

TEST(SpecialValues, PiecewiseLinear) {
  check_rows({
      {"relu_f32", {}, f(-0.0f), {f(0.0f)}},
      {"relu_f32", {}, f(-5), {f(0.0f)}},
      {"relu_f32", {}, 0x80000001u, {f(0.0f)}},
      {"relu_f32", {}, f(3.5f), {f(3.5f)}},
      {"relu_f32", {}, f(0x1p127f), {f(kInf)}},  // x + |x| overflows
      {"relu_f32", {}, f(kInf), {f(kInf)}},
      {"relu_f32", {}, f(-kInf), kAnyNaN},  // -inf + inf
      {"relu_f32", {}, kNaNa, kAnyNaN},
      {"relu6_f32", {}, f(3), {f(3)}},
      {"relu6_f32", {}, f(7), {f(6)}},
      {"relu6_f32", {}, f(-1), {f(0)}},
      {"relu6_f32", {}, f(0.1f), {f(0.099999905f)}},
      {"relu6_f32", {}, f(kInf), kAnyNaN},
      {"relu6_f32", {}, f(-kInf), kAnyNaN},
      {"relu6_f32", {}, kNaNb, kAnyNaN},
      // The rounding of x - 6 breaks the saturation for |x| >= 2^25.
      {"relu6_f32", {}, f(0x1p26f), {f(7)}},
      {"relu6_f32", {}, f(0x1p28f), {f(3)}},
      {"relu6_f32", {}, f(-0x1p25f), {f(-1)}},
      {"relu6_f32", {}, f(-0x1p27f), {f(3)}},
      {"linear_abs_f32", fp(0.5f, 0.5f), f(-0.0f), {f(0.0f)}},  // relu
      {"linear_abs_f32", fp(0.5f, 0.5f), f(-3), {f(0.0f)}},
      {"linear_abs_f32", fp(0.5f, 0.5f), f(3), {f(3)}},
      {"linear_abs_f32", fp(0.5f, 0.5f), f(-kInf), kAnyNaN},  // -inf + inf
      {"linear_abs_f32", fp(0.5f, 0.5f), f(kInf), {f(kInf)}},
      {"linear_abs_f32", fp(0.55f, 0.45f), f(-2), {f(0.55f * -2.0f + 0.45f * 2.0f)}},  // leaky relu, slope 0.1
      {"linear_abs_f32", fp(0, 0), f(kInf), kAnyNaN},  // 0 * inf
      {"linear_abs_f32", fp(kNaN, 1), f(2), kAnyNaN},
  });
}

TEST(SpecialValues, SmoothActivations) {
  check_rows({
      {"sigmoid_f32", {}, f(0), {f(0.5f)}},
      {"sigmoid_f32", {}, f(-0.0f), {f(0.5f)}},
      {"sigmoid_f32", {}, f(kInf), {f(1)}},
      {"sigmoid_f32", {}, f(-kInf), {f(0.0f)}},
      {"sigmoid_f32", {}, f(100), {f(1)}},      // exp(-100) underflows to 0
      {"sigmoid_f32", {}, f(-100), {f(0.0f)}},  // exp(100) overflows to +inf
      {"sigmoid_f32", {}, kNaNa, kAnyNaN},
      {"tanh_f32", {}, f(kNaN), {f(1)}},  // the clamp takes NaN as +16
      {"tanh_f32", {}, kNaNb, {f(1)}},
      {"tanh_f32", {}, f(kInf), {f(1)}},
      {"tanh_f32", {}, f(-kInf), {f(-1)}},
      {"tanh_f32", {}, f(-0.0f), {f(-0.0f)}},
      {"tanh_f32", {}, f(0.0f), {f(0.0f)}},
      {"tanh_f32", {}, f(8.66435f), {f(1)}},  // beyond 8.66434 exactly +-1
      {"tanh_f32", {}, f(-9), {f(-1)}},
      {"tanh_f32", {}, f(1e30f), {f(1)}},
      {"swish_f32", fp(0), f(3), {f(1.5f)}},  // alpha 0: x / 2
      {"swish_f32", fp(0), f(-5), {f(-2.5f)}},
      {"swish_f32", fp(1), f(kInf), {f(kInf)}},
      {"swish_f32", fp(1), f(-kInf), kAnyNaN},  // -inf / +inf
      {"swish_f32", fp(1), kNaNa, kAnyNaN},
      {"swish_f32", fp(kNaN), f(1), kAnyNaN},
      {"swish_f32", fp(1), f(0), {f(0)}},
      {"swish_f32", fp(1), f(-0.0f), {f(-0.0f)}},
      {"mish_f32", {}, f(kInf), {f(kInf)}},
      {"mish_f32", {}, f(-kInf), kAnyNaN},  // -inf * 0
      {"mish_f32", {}, kNaNa, kAnyNaN},
      {"mish_f32", {}, f(-200), {f(-0.0f)}},  // 1 + exp(-200) rounds to 1
      {"mish_f32", {}, f(100), {f(100)}},     // exp(100) = +inf, tanh(+inf) = 1
      {"mish_f32", {}, f(0), {f(0)}},
      {"gelu_f32", {}, f(0), {f(0)}},
      {"gelu_f32", {}, kNaNa, kAnyNaN},
      {"gelu_f32", {}, f(kInf), {f(kInf)}},
      {"gelu_f32", {}, f(-kInf), kAnyNaN},  // 0.5 * -inf * 0
      {"gelu_f32", {}, f(-10), {f(-0.0f)}},  // the clamped tanh is exactly -1
      {"gelu_f32", {}, f(20), {f(20)}},
  });
}

}  // namespace
}  // namespace tk::test
