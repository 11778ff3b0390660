// Known results at the edges of each kernel group: overflow, signed zeros,
// NaN rules, zero divisors, rounding of intermediate results. Every row is
// run dense, with a held, with b held and as a single element, on every
// entry point of its kernel, and must give exactly the listed result.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "broadcast/broadcast_tester.h"
#include "common/edge_values.h"

namespace tk::test {
namespace {

// Both helpers turn a value into its 32-bit pattern, so float and integer rows share one table
// type and results can be compared bit for bit. That is what tells -0.0f from 0.0f, which compare
// equal as floats.
uint32_t f(float v) { return bits_of(v); }
uint32_t i(int32_t v) { return bits_of_int(v); }

// x feeds operand a and y operand b, both as raw bit patterns. The kernel's name is the key for
// both the reference table and the catalogue. The coefs default to {} and matter only to rows of
// the linear combination.
struct Row {
  const char* kernel;
  uint32_t x, y;
  Want want;
  Coefs coefs = {};
};

// The reference points into the table that binary_kernels() gives out, so it is good only while
// that table lives.
const KernelDef& def_of(const char* name) {
  for (const KernelDef& d : binary_kernels())
    if (std::string_view(d.name) == name) return d;
  // A misspelled name throws, which ends the whole check_rows call: the rows after it do not run.
  throw std::invalid_argument(std::string("no reference for ") + name);
}

// Each row is first put to the reference operation, then to every catalogue entry with its name,
// in four operand shapes and two batch sizes. Checks are non-fatal, so one bad result does not
// hide those of later rows.
void check_rows(const std::vector<Row>& rows) {
  constexpr int32_t n = 13;  // a full vector, a 4-lane part and a single lane
  // The empty shape has no dimensions and stands for one element. Broadcast against a row it is
  // held for all 13 indexes; against itself it gives an output of one element.
  const Shape row = {n}, one = {};
  struct Variant {
    const char* name;
    Shape a, b;
  };
  // Every element of an operand has the same value, so the expected result is the same at each
  // index whichever variant runs. Only the way the kernel walks its operands changes.
  const Variant variants[] = {{"dense", row, row}, {"a held", one, row}, {"b held", row, one}, {"single", one, one}};
  for (const Row& r : rows) {
    const KernelDef& def = def_of(r.kernel);
    const std::string what = std::string(r.kernel) + "(" + hex(r.x) + ", " + hex(r.y) + ")" +
                             (def.linear_combination ? " coefs " + std::to_string(r.coefs.a) + " " +
                                                           std::to_string(r.coefs.b)
                                                     : "");
    // The table is checked against the reference apart from the kernels. A wrong row or a wrong
    // reference thus shows up under its own message, and the kernels still run afterwards.
    EXPECT_TRUE(meets(r.want, def.op(r.x, r.y, r.coefs))) << what << ": the test's reference disagrees with the table";
    bool any_row = false;
    // A name may occur more than once in the catalogue. The loop therefore goes on after a match,
    // and the entry point is fetched by hash, which tells the twins apart.
    for (const KernelInfo& info : kCatalogue) {
      if (std::string_view(info.name) != r.kernel) continue;
      any_row = true;
      const EntryFn fn = module().entry(info.hash);
      for (const Variant& v : variants) {
        // The parentheses matter: (13, x) makes 13 copies of x, while braces would make a vector
        // of the two elements 13 and x.
        const std::vector<uint32_t> a(count_of(v.a), r.x), b(count_of(v.b), r.y);
        const Shape out = broadcast_of(v.a, v.b);
        const int32_t count = static_cast<int32_t>(count_of(out));
        // With 13 indexes a batch of 5 gives ranges of 5, 5 and 3, so the kernel also has to start
        // in the middle of the output and finish short ranges.
        for (int32_t batch : {0, 5}) {
          // A new buffer for each run keeps the results of the previous variant or batch from
          // being taken for this one's.
          GuardedWords got = guarded_output(count);
          Job job = make_job_from_shapes(def, r.coefs, v.a, v.b, out, {});
          // make_job_from_shapes builds the record with null pointers, so they have to be filled
          // in before the kernel runs. The vectors and the buffer must stay alive until it
          // returns.
          job.set_pointers(a.data(), b.data(), got.data());
          host::run_on_caller(fn, job.record(), count, batch);
          EXPECT_TRUE(got.guards_intact()) << what << " [" << v.name << "] wrote outside its output";
          // One mismatch per run is reported. All indexes combine the same two values, so a wrong
          // result would otherwise repeat up to 13 times.
          for (int32_t k = 0; k < count; ++k)
            if (!meets(r.want, got[k])) {
              ADD_FAILURE() << what << " [" << info.hash << ", " << v.name << ", batch " << batch << "] index " << k
                            << ": want " << (r.want.any_nan ? "a NaN" : hex(r.want.bits)) << ", got " << hex(got[k]);
              break;
            }
        }
      }
    }
    // Without this a row whose kernel is absent from the catalogue would pass without having run
    // anything.
    if (!any_row) ADD_FAILURE() << r.kernel << " is not in the catalogue";
  }
}

// Overflow wraps modulo 2^32. For example 46341 * 46341 = 2147488281, and less 4294967296 that is
// -2147479015; 65536 * 65536 is exactly 2^32 and leaves 0. The min and max rows with -1 and 0 also
// tell signed from unsigned order, since -1 read as unsigned would be the largest value.
TEST(EdgeCases, Integer) {
  check_rows({
      {"add_i32", i(kMax), i(1), {i(kMin)}},
      {"add_i32", i(-1), i(1), {i(0)}},
      {"subtract_i32", i(kMin), i(1), {i(kMax)}},
      {"subtract_i32", i(5), i(3), {i(2)}},
      {"subtract_i32", i(3), i(5), {i(-2)}},
      {"mul_i32", i(65536), i(65536), {i(0)}},
      {"mul_i32", i(kMin), i(-1), {i(kMin)}},
      {"mul_i32", i(46341), i(46341), {i(-2147479015)}},
      {"mul_i32", i(-3), i(7), {i(-21)}},
      {"min_i32", i(-1), i(0), {i(-1)}},
      {"max_i32", i(-1), i(0), {i(0)}},
      {"min_i32", i(kMin), i(kMax), {i(kMin)}},
      {"max_i32", i(kMin), i(kMax), {i(kMax)}},
      {"and_i32", i(6), i(3), {i(2)}},
      {"or_i32", i(6), i(3), {i(7)}},
      {"xor_i32", i(6), i(3), {i(5)}},
      {"and_i32", i(-1), i(255), {i(255)}},
      {"or_i32", i(kMin), i(1), {i(kMin + 1)}},
      {"xor_i32", i(-1), i(kMax), {i(kMin)}},
      {"and_i32", i(1), i(1), {i(1)}},
      {"xor_i32", i(1), i(1), {i(0)}},
      // Comparisons are signed and write exactly 1 or 0.
      {"less_i32", i(-1), i(0), {i(1)}},
      {"less_i32", i(0), i(-1), {i(0)}},
      {"less_i32", i(kMin), i(kMax), {i(1)}},
      {"greater_i32", i(kMin), i(kMax), {i(0)}},
      {"greater_i32", i(kMax), i(kMin), {i(1)}},
      {"greater_i32", i(7), i(7), {i(0)}},
      {"equal_i32", i(7), i(7), {i(1)}},
      {"equal_i32", i(-1), i(-1), {i(1)}},
      {"equal_i32", i(7), i(8), {i(0)}},
      {"not_equal_i32", i(7), i(7), {i(0)}},
      {"not_equal_i32", i(-1), i(1), {i(1)}},
      {"less_equal_i32", i(7), i(7), {i(1)}},
      {"less_equal_i32", i(kMin), i(kMin), {i(1)}},
      {"less_equal_i32", i(0), i(-1), {i(0)}},
      {"greater_equal_i32", i(6), i(7), {i(0)}},
      {"greater_equal_i32", i(0), i(kMin), {i(1)}},
  });
}

// The expected bits depend on operand order in min and max, so swapping a and b is not a harmless
// change: min(0.0, -0.0) is -0.0 but min(-0.0, 0.0) is 0.0. With two NaNs the rule for b wins and
// x comes back.
TEST(EdgeCases, Float) {
  // In the tie rows, 1 + 2^-24 lies halfway between 1 and the next float 0x3F800001, and the even
  // pattern is 1. Starting from 0x3F800001 the same addend is again halfway, but now the even
  // neighbour is the upper one, 0x3F800002.
  check_rows({
      {"subtract_f32", f(5), f(3), {f(2)}},
      {"subtract_f32", f(3), f(5), {f(-2)}},
      {"div_f32", f(1), f(4), {f(0.25f)}},
      {"div_f32", f(4), f(1), {f(4)}},
      {"div_f32", f(1), f(0), {f(kInf)}},
      {"div_f32", f(-1), f(0), {f(-kInf)}},
      {"div_f32", f(0), f(0), kAnyNaN},
      {"div_f32", f(1), f(-0.0f), {f(-kInf)}},
      {"add_f32", f(0.0f), f(-0.0f), {f(0.0f)}},
      {"add_f32", f(-0.0f), f(-0.0f), {f(-0.0f)}},
      {"add_f32", f(kInf), f(-kInf), kAnyNaN},
      {"mul_f32", f(0), f(kInf), kAnyNaN},
      {"mul_f32", 0x7F7FFFFF, f(2), {f(kInf)}},
      // Ties to even, and subnormals are neither flushed nor treated as 0.
      {"add_f32", f(1), f(0x1p-24f), {f(1)}},
      {"add_f32", 0x3F800001, f(0x1p-24f), {0x3F800002}},
      {"add_f32", kMinSub, kMinSub, {0x00000002}},
      {"mul_f32", kMinSub, f(2), {0x00000002}},
      {"mul_f32", 0x00800000, f(0.5f), {0x00400000}},
      {"subtract_f32", 0x00800000, kMinSub, {0x007FFFFF}},
      // min/max: a NaN in b gives x, a NaN in a gives y, equal values give y;
      // always one of the inputs, bit for bit.
      {"min_f32", f(kNaN), f(1), {f(1)}},
      {"min_f32", f(1), f(kNaN), {f(1)}},
      {"min_f32", kNaNa, kNaNb, {kNaNa}},
      {"min_f32", kSNaN, kNaNb, {kSNaN}},
      {"min_f32", f(kInf), kNaNb, {f(kInf)}},
      {"min_f32", f(0.0f), f(-0.0f), {f(-0.0f)}},
      {"min_f32", f(-0.0f), f(0.0f), {f(0.0f)}},
      {"min_f32", f(1), f(2), {f(1)}},
      {"min_f32", f(-kInf), f(kInf), {f(-kInf)}},
      {"min_f32", 0x3F800001, f(1), {f(1)}},
      {"min_f32", kMinSub, kNegMinSub, {kNegMinSub}},
      {"max_f32", f(kNaN), f(1), {f(1)}},
      {"max_f32", f(1), f(kNaN), {f(1)}},
      {"max_f32", f(1), kSNaN, {f(1)}},
      {"max_f32", kNaNa, kNaNb, {kNaNa}},
      {"max_f32", f(0.0f), f(-0.0f), {f(-0.0f)}},
      {"max_f32", f(-0.0f), f(0.0f), {f(0.0f)}},
      {"max_f32", f(-kInf), f(kNaN), {f(-kInf)}},
      {"max_f32", f(kNaN), f(-kInf), {f(-kInf)}},
      {"max_f32", f(1), f(2), {f(2)}},
      {"max_f32", kMinSub, kNegMinSub, {kMinSub}},
      // IEEE comparisons, 1 or 0 as int32.
      {"equal_f32", f(kNaN), f(kNaN), {i(0)}},
      {"equal_f32", f(0.0f), f(-0.0f), {i(1)}},
      {"equal_f32", f(1), 0x3F800001, {i(0)}},
      {"equal_f32", kMinSub, f(0), {i(0)}},
      {"not_equal_f32", f(kNaN), f(kNaN), {i(1)}},
      {"not_equal_f32", f(kNaN), f(1), {i(1)}},
      {"not_equal_f32", f(1), f(1), {i(0)}},
      {"not_equal_f32", f(0.0f), f(-0.0f), {i(0)}},
      {"less_f32", f(-0.0f), f(0.0f), {i(0)}},
      {"less_f32", f(1), f(2), {i(1)}},
      {"less_f32", f(kNaN), f(1), {i(0)}},
      {"less_f32", f(0), kMinSub, {i(1)}},
      {"less_equal_f32", f(kNaN), f(1), {i(0)}},
      {"less_equal_f32", f(-0.0f), f(0.0f), {i(1)}},
      {"greater_f32", f(2), f(1), {i(1)}},
      {"greater_f32", f(kNaN), f(1), {i(0)}},
      {"greater_f32", kMinSub, f(0), {i(1)}},
      {"greater_equal_f32", f(1), f(kNaN), {i(0)}},
      {"greater_equal_f32", f(kInf), f(kInf), {i(1)}},
  });
}

// Integer div truncates and rem takes the sign of x, while floor_div rounds down and mod follows
// the divisor: for -7 and 2 that is -3, -1, -4 and 1. The sum of remainder and divisor inside mod
// wraps, and the rows pin this down: 2147483646 + 2147483647 = 4294967293, which as int32 is the
// listed -3.
TEST(EdgeCases, Division) {
  // For trunc and floor, 3 / 0.1f is slightly under 30, because 0.1f is slightly over 0.1, but it
  // rounds to 30 as a float before the fraction is dropped. For fmod, the whole quotient of 2^40
  // by 3 fits the 53 bits of a double and the remainder 1 is found; that of 2^60 by 3 does not
  // fit. In mod_f32, -1e-10 + 3 rounds to 3, which leaves a remainder of 0.
  check_rows({
      {"div_i32", i(-7), i(2), {i(-3)}},
      {"rem_i32", i(-7), i(2), {i(-1)}},
      {"mod_i32", i(-7), i(2), {i(1)}},
      {"floor_div_i32", i(-7), i(2), {i(-4)}},
      {"div_i32", i(7), i(-2), {i(-3)}},
      {"rem_i32", i(7), i(-2), {i(1)}},
      {"mod_i32", i(7), i(-2), {i(-1)}},
      {"floor_div_i32", i(7), i(-2), {i(-4)}},
      {"mod_i32", i(-6), i(3), {i(0)}},
      {"floor_div_i32", i(-6), i(2), {i(-3)}},
      {"floor_div_i32", i(0), i(-3), {i(0)}},
      {"floor_div_i32", i(5), i(0), {i(0)}},
      {"floor_div_i32", i(kMin), i(0), {i(0)}},
      {"mod_i32", i(2147483646), i(kMax), {i(-3)}},
      {"mod_i32", i(-1), i(kMin), {i(kMax)}},  // -1 + kMin wraps to kMax
      {"mod_i32", i(kMin), i(3), {i(1)}},
      {"rem_i32", i(kMin), i(3), {i(-2)}},
      {"div_i32", i(kMin), i(2), {i(-1073741824)}},
      {"floor_div_i32", i(kMin), i(3), {i(-715827883)}},
      {"floor_div_i32", i(kMin + 1), i(2), {i(-1073741824)}},
      {"floor_div_i32", i(1), i(kMin), {i(-1)}},
      {"floor_div_i32", i(-1), i(kMin), {i(0)}},
      // Outside the domain: the results this module gives.
      {"div_i32", i(5), i(0), {i(0)}},
      {"div_i32", i(kMin), i(0), {i(0)}},
      {"rem_i32", i(-7), i(0), {i(-7)}},
      {"rem_i32", i(kMin), i(0), {i(kMin)}},
      {"mod_i32", i(5), i(0), {i(5)}},
      {"mod_i32", i(kMin), i(0), {i(kMin)}},
      {"div_i32", i(kMin), i(-1), {i(kMin)}},
      {"rem_i32", i(kMin), i(-1), {i(0)}},
      {"mod_i32", i(kMin), i(-1), {i(0)}},
      {"floor_div_i32", i(kMin), i(-1), {i(kMin)}},
      // The float quotient is rounded to float before trunc or floor.
      {"trunc_div_f32", f(-7), f(2), {f(-3)}},
      {"trunc_div_f32", f(7), f(2), {f(3)}},
      {"trunc_div_f32", f(-1), f(3), {f(-0.0f)}},
      {"trunc_div_f32", f(3), f(0.1f), {f(30)}},
      {"trunc_div_f32", f(-1), f(kInf), {f(-0.0f)}},
      {"trunc_div_f32", f(-kInf), f(2), {f(-kInf)}},
      {"trunc_div_f32", f(1), f(0), {f(kInf)}},
      {"floor_div_f32", f(-7), f(2), {f(-4)}},
      {"floor_div_f32", f(-1), f(3), {f(-1)}},
      {"floor_div_f32", f(1), f(0), {f(kInf)}},
      {"floor_div_f32", f(0), f(0), kAnyNaN},
      {"floor_div_f32", f(3), f(0.1f), {f(30)}},
      {"floor_div_f32", f(-1), f(kInf), {f(-0.0f)}},
      {"floor_div_f32", f(-0.0f), f(5), {f(-0.0f)}},
      {"floor_div_f32", f(kInf), f(2), {f(kInf)}},
      {"floor_div_f32", f(kNaN), f(1), kAnyNaN},
      // fmod: x itself below |y|, otherwise the double-precision steps; an
      // exact zero remainder is +0 whatever the signs.
      {"fmod_f32", f(5.5f), f(2), {f(1.5f)}},
      {"fmod_f32", f(-5.5f), f(2), {f(-1.5f)}},
      {"fmod_f32", f(5.5f), f(-2), {f(1.5f)}},
      {"fmod_f32", f(-4), f(2), {f(0.0f)}},
      {"fmod_f32", f(-3), f(-3), {f(0.0f)}},
      {"fmod_f32", f(-7), f(7), {f(0.0f)}},
      {"fmod_f32", f(-0.0f), f(1), {f(-0.0f)}},
      {"fmod_f32", f(1), f(kInf), {f(1)}},
      {"fmod_f32", kMinSub, f(kInf), {kMinSub}},
      {"fmod_f32", f(kInf), f(1), kAnyNaN},
      {"fmod_f32", f(-kInf), f(kInf), kAnyNaN},
      {"fmod_f32", f(1), f(0), kAnyNaN},
      {"fmod_f32", f(kNaN), f(1), kAnyNaN},
      {"fmod_f32", f(1), f(kNaN), kAnyNaN},
      {"fmod_f32", f(0x1p30f), f(3), {f(1)}},
      {"fmod_f32", f(0x1p40f), f(3), {f(1)}},
      {"fmod_f32", f(0x1p60f), f(3), {f(0)}},  // the exact remainder would be 1
      {"mod_f32", f(-1), f(3), {f(2)}},
      {"mod_f32", f(5.5f), f(-2), {f(-0.5f)}},
      {"mod_f32", f(1), f(-3), {f(-2)}},
      {"mod_f32", f(-4), f(2), {f(0.0f)}},
      {"mod_f32", f(-7), f(2), {f(1)}},
      {"mod_f32", f(-0.0f), f(3), {f(0.0f)}},
      {"mod_f32", f(1), f(kInf), kAnyNaN},
      {"mod_f32", f(-1e-10f), f(3), {f(0.0f)}},
  });
}

// Here x is the input and y the slope, and the product is taken only for negative inputs: -4 *
// 0.25 = -1. An infinite input with slope 0 gives NaN on the negative side but passes unchanged on
// the positive one. Half of the smallest negative subnormal is a tie that rounds to the even
// neighbour, -0.0.
TEST(EdgeCases, Rectifier) {
  check_rows({
      {"prelu_f32", f(3), f(0.25f), {f(3)}},
      {"prelu_f32", f(-4), f(0.25f), {f(-1)}},
      {"prelu_f32", f(-0.0f), f(5), {f(-0.0f)}},
      {"prelu_f32", f(kNaN), f(0.25f), kAnyNaN},
      {"prelu_f32", f(-kInf), f(0), kAnyNaN},
      {"prelu_f32", f(kInf), f(0), {f(kInf)}},
      {"prelu_f32", f(-2), f(-3), {f(6)}},
      {"prelu_f32", f(-1), f(kInf), {f(-kInf)}},
      {"prelu_f32", f(-1), kNaNa, kAnyNaN},
      {"prelu_f32", kNegMinSub, f(0.5f), {f(-0.0f)}},
      {"prelu_f32", kMinSub, f(-1), {kMinSub}},
      // A non-negative input passes whatever the slope, NaN included.
      {"prelu_f32", f(0.0f), kNaNa, {f(0.0f)}},
      {"prelu_f32", f(2.5f), kSNaN, {f(2.5f)}},
      {"prelu_f32", f(kInf), kNaNb, {f(kInf)}},
  });
}

// A coefficient of 0 does not switch its operand off: 0 * inf is NaN, and the sum keeps it. Signs
// of zero count as well: -0.0 * 5 + 1 * -0.0 adds two negative zeros and stays -0.0, where a
// coefficient of +0.0 would give +0.0.
TEST(EdgeCases, LinearCombination) {
  check_rows({
      {"linear_combination_f32", f(5), f(3), {f(2)}, {1, -1}},
      {"linear_combination_f32", f(1), f(1), {f(0.0f)}, {1, -1}},
      {"linear_combination_f32", f(1), f(1), {f(5)}, {2, 3}},
      {"linear_combination_f32", f(kInf), f(2), kAnyNaN, {0, 1}},
      {"linear_combination_f32", f(2), f(-kInf), kAnyNaN, {1, 0}},
      // 3 * (1 + 2^-23) rounds to 3 + 2^-21 before the sum; fused, it
      // would give 3 * 2^-23.
      {"linear_combination_f32", 0x3F800001, f(-1), {f(0x1p-21f)}, {3, 3}},
      {"linear_combination_f32", f(-0.0f), f(-0.0f), {f(-0.0f)}, {1, 1}},
      {"linear_combination_f32", f(0.0f), f(-0.0f), {f(0.0f)}, {1, 1}},
      {"linear_combination_f32", f(5), f(-0.0f), {f(-0.0f)}, {-0.0f, 1}},
      // The products overflow separately: inf + -inf.
      {"linear_combination_f32", 0x7F7FFFFF, 0xFF7FFFFF, kAnyNaN, {2, 2}},
  });
}


TEST(EdgeCases, Arctangent) {
  // Nine significant digits are enough to single out one float, so these are exact bit patterns.
  // The kernel has to hit them without tolerance.
  const uint32_t pi = f(3.14159265f), half_pi = f(1.57079633f), quarter_pi = f(0.785398163f),
                 three_quarter_pi = f(2.35619449f);
  // Works on the bit pattern, flipping only the sign bit, so the negative angles are exact mirrors
  // of the positive ones.
  auto neg = [](uint32_t v) { return v ^ 0x80000000u; };
  // atan2(y = a, x = b)
  check_rows({
      {"atan2_f32", f(1), f(1), {quarter_pi}},
      {"atan2_f32", f(1), f(-1), {three_quarter_pi}},
      {"atan2_f32", f(-1), f(-1), {neg(three_quarter_pi)}},
      {"atan2_f32", f(0.0f), f(0.0f), {f(0.0f)}},
      {"atan2_f32", f(-0.0f), f(0.0f), {f(-0.0f)}},
      {"atan2_f32", f(0.0f), f(-0.0f), {pi}},
      {"atan2_f32", f(-0.0f), f(-0.0f), {neg(pi)}},
      {"atan2_f32", f(0.0f), f(-5), {pi}},
      {"atan2_f32", f(-0.0f), f(-5), {neg(pi)}},
      {"atan2_f32", f(0.0f), f(5), {f(0.0f)}},
      {"atan2_f32", f(5), f(0.0f), {half_pi}},
      {"atan2_f32", f(5), f(-0.0f), {half_pi}},
      {"atan2_f32", f(-5), f(0.0f), {neg(half_pi)}},
      {"atan2_f32", f(kInf), f(kInf), {quarter_pi}},
      {"atan2_f32", f(kInf), f(-kInf), {three_quarter_pi}},
      {"atan2_f32", f(-kInf), f(kInf), {neg(quarter_pi)}},
      {"atan2_f32", f(-kInf), f(7), {neg(half_pi)}},
      {"atan2_f32", f(kInf), f(-7), {half_pi}},
      {"atan2_f32", f(3), f(kInf), {f(0.0f)}},
      {"atan2_f32", f(-3), f(kInf), {f(-0.0f)}},
      {"atan2_f32", f(-3), f(-kInf), {neg(pi)}},
      {"atan2_f32", f(3), f(-kInf), {pi}},
      {"atan2_f32", f(kNaN), f(0), kAnyNaN},
      {"atan2_f32", f(0), f(kNaN), kAnyNaN},
      {"atan2_f32", kNaNa, f(kInf), kAnyNaN},
      {"atan2_f32", f(kInf), kNaNb, kAnyNaN},
  });
}


// Float parity decides the sign for negative bases. From 2^24 upwards every finite float is an
// even integer, so -2 to the power 2^24 is +inf, and the int32 exponent 16777217 becomes even once
// rounded to float. At the bottom end 2^-150 is halfway between 0 and the smallest subnormal and
// goes to 0, while -2 to the power -149 is still representable.
TEST(EdgeCases, Power) {
  // The integer results come from a float power truncated to int32. A NaN or a value out of range
  // gives kMin, such as 3^20 = 3486784401. The same kMin is also the true answer for (-2)^31, so
  // this output alone does not tell the two cases apart.
  check_rows({
      {"pow_f32", f(kNaN), f(0.0f), {f(1)}},
      {"pow_f32", kNaNa, f(-0.0f), {f(1)}},
      {"pow_f32", f(1), f(kNaN), {f(1)}},
      {"pow_f32", f(1), kNaNb, {f(1)}},
      {"pow_f32", f(-1), f(kInf), {f(1)}},
      {"pow_f32", f(-1), f(-kInf), {f(1)}},
      {"pow_f32", f(2), kNaNa, kAnyNaN},
      {"pow_f32", kNaNa, f(1), kAnyNaN},
      {"pow_f32", f(-0.0f), f(-1), {f(-kInf)}},
      {"pow_f32", f(-0.0f), f(-2), {f(kInf)}},
      {"pow_f32", f(0.0f), f(-1), {f(kInf)}},
      {"pow_f32", f(-0.0f), f(3), {f(-0.0f)}},
      {"pow_f32", f(-0.0f), f(0.5f), {f(0.0f)}},
      {"pow_f32", f(0.0f), f(-kInf), {f(kInf)}},
      {"pow_f32", f(-0.0f), f(kInf), {f(0.0f)}},
      {"pow_f32", f(-kInf), f(3), {f(-kInf)}},
      {"pow_f32", f(-kInf), f(-3), {f(-0.0f)}},
      {"pow_f32", f(-kInf), f(2), {f(kInf)}},
      {"pow_f32", f(-kInf), f(-0.5f), {f(0.0f)}},
      {"pow_f32", f(kInf), f(-2), {f(0.0f)}},
      {"pow_f32", f(kInf), f(0.5f), {f(kInf)}},
      {"pow_f32", f(0.5f), f(kInf), {f(0.0f)}},
      {"pow_f32", f(0.5f), f(-kInf), {f(kInf)}},
      {"pow_f32", f(-2), f(kInf), {f(kInf)}},
      {"pow_f32", f(-2), f(-kInf), {f(0.0f)}},
      {"pow_f32", f(-8), f(1.0f / 3.0f), kAnyNaN},
      {"pow_f32", f(-2), f(0x1p24f), {f(kInf)}},  // an even exponent
      {"pow_f32", f(-1), f(0x1p24f + 2), {f(1)}},
      {"pow_f32", f(-2), f(3), {f(-8)}},
      {"pow_f32", f(2), f(10), {f(1024)}},
      {"pow_f32", f(4), f(0.5f), {f(2)}},
      {"pow_f32", f(2), f(128), {f(kInf)}},  // overflow
      {"pow_f32", f(2), f(-150), {f(0.0f)}},  // underflow
      {"pow_f32", f(-2), f(-149), {f(-0x1p-149f)}},
      {"pow_f32_exp_i32", f(-1), i(16777217), {f(1)}},  // the exponent is rounded to 16777216
      {"pow_f32_exp_i32", f(-2), i(3), {f(-8)}},
      {"pow_f32_exp_i32", f(0.0f), i(-1), {f(kInf)}},
      {"pow_f32_exp_i32", f(-0.0f), i(-1), {f(-kInf)}},
      {"pow_f32_exp_i32", kNaNa, i(0), {f(1)}},
      {"pow_f32_exp_i32", f(3), i(kMin), {f(0.0f)}},
      {"pow_i32", i(2), i(10), {i(1024)}},
      {"pow_i32", i(-2), i(3), {i(-8)}},
      {"pow_i32", i(2), i(-1), {i(0)}},  // 0.5 truncated
      {"pow_i32", i(-2), i(-1), {i(0)}},
      {"pow_i32", i(0), i(0), {i(1)}},
      {"pow_i32", i(0), i(-1), {i(kMin)}},  // +inf
      {"pow_i32", i(2), i(31), {i(kMin)}},  // out of range
      {"pow_i32", i(-2), i(31), {i(kMin)}},  // in range and exact
      {"pow_i32", i(3), i(20), {i(kMin)}},
      {"pow_i32", i(16777217), i(1), {i(16777216)}},  // the base is rounded to float first
      {"pow_i32", i(-1), i(kMin), {i(1)}},
      {"pow_i32", i(7), i(0), {i(1)}},
      {"pow_i32_exp_f32", i(4), f(0.5f), {i(2)}},
      {"pow_i32_exp_f32", i(-8), f(1.0f / 3.0f), {i(kMin)}},  // NaN
      {"pow_i32_exp_f32", i(1), f(kNaN), {i(1)}},
      {"pow_i32_exp_f32", i(5), f(kNaN), {i(kMin)}},
      {"pow_i32_exp_f32", i(2), f(-kInf), {i(0)}},
      {"pow_i32_exp_f32", i(2), f(kInf), {i(kMin)}},
      {"pow_i32_exp_f32", i(kMin), f(1), {i(kMin)}},
  });
}

// mod_f32 where the quotient is moderate (|x| < 2^22 |y|, 2^-100 <= |y| <=
// 2^100), the domain of its division-free path, and just outside it: whole
// vectors inside, and vectors with one lane outside. Quotients near whole
// numbers (x a few steps either side of k y), remainders that vanish in
// y + r, sums y + r that round to 2y, subnormal and zero dividends, both
// signs, quotients up to 2^23; all against the definition.
TEST(DivisionKernels, ModuloOfModerateQuotients) {
  // The fixed seed makes a failure repeat from run to run. Adding or dropping a draw anywhere
  // below changes all the operands that follow it.
  std::mt19937 rng(20270103);
  // Gives multiples of 2^-24 from 0 up to just under 1, each exact in a float. The sum 1 +
  // uniform() can still round up to 2.
  auto uniform = [&] { return static_cast<float>(rng() % 0x1000000u) / static_cast<float>(0x1000000); };
  auto sign = [&](float v) { return rng() % 2 ? v : -v; };
  std::vector<uint32_t> xs, ys;
  for (int k = 0; k < (1 << 15); ++k) {
    // One pair in four draws its exponent from -100 to 100, the others from -30 to 30. As |y| runs
    // from 2^e to 2^(e + 1), an e of 100 already reaches past the upper limit of the domain.
    const int e = rng() % 4 == 0 ? static_cast<int>(rng() % 201) - 100 : static_cast<int>(rng() % 61) - 30;
    float y = sign(std::ldexp(1.0f + uniform(), e));
    float x;
    switch (rng() % 6) {
      case 0: {  // near k y
        // q is a whole number from 1 to 2^22, so q * |y| is a multiple of y up to float rounding.
        const float q = std::floor(std::ldexp(1.0f + uniform(), static_cast<int>(rng() % 22)));
        x = sign(q * std::fabs(y));
        // The sign of steps gives the direction and its size the number of moves, counted towards
        // zero: -2 takes x down twice, 3 takes it up three times, and 0 leaves it in place.
        for (int steps = static_cast<int>(rng() % 7) - 3; steps != 0; steps += steps > 0 ? -1 : 1)
          x = std::nextafter(x, steps > 0 ? INFINITY : -INFINITY);
        break;
      }
      // uniform() is below 1 and the exponent at most e + 22, so |x| stays below 2^22 |y|. Small
      // draws also give dividends below |y|, whose quotient truncates to 0.
      case 1: x = sign(std::ldexp(uniform(), e + static_cast<int>(rng() % 23))); break;
      // One float below |y| or 2|y|. With y = 1 and x = 1 - 2^-24 the sum is 2 - 2^-24, a tie that
      // rounds to 2, which is 2y; with opposite signs the sum nearly cancels instead.
      case 2: x = std::nextafter(std::fabs(y) * (rng() % 2 ? 2.0f : 1.0f), 0.0f) * (rng() % 2 ? 1.0f : -1.0f); break;
      // |x| is at most 2^(e - 29), less than half a float step at y, so y + x rounds back to y.
      case 3: x = sign(std::ldexp(1.0f + uniform(), e - 30 - static_cast<int>(rng() % 10))); break;  // vanishing
      // A third of these are zeros of either sign; the rest are scaled to 2^-126 or less, where
      // the subnormals lie.
      case 4: x = rng() % 3 == 0 ? sign(0.0f) : sign(std::ldexp(uniform(), -126 - static_cast<int>(rng() % 20))); break;
      // x starts at 2^(e + 21) and |y| is at most 2^(e + 1), so these quotients fall on both sides
      // of the 2^22 limit.
      default: x = sign(std::ldexp(1.0f + uniform(), e + 21 + static_cast<int>(rng() % 3))); break;  // to 2^23 y
    }
    // Done after x is chosen, so x still fits the old y. At one pair in 64 an outside lane mostly
    // sits among lanes that are inside, while most vectors have none.
    if (rng() % 64 == 0) y = sign(rng() % 2 ? 0x1p101f : 0x1p-101f);  // one lane outside
    xs.push_back(bits_of(x));
    ys.push_back(bits_of(y));
  }
  const int32_t n = static_cast<int32_t>(xs.size());
  const KernelDef& def = def_of("mod_f32");
  // make_problem takes copies of xs and ys, which therefore stay usable for the comparison and the
  // messages below.
  const Shape row = {n};
  const Problem p = make_problem(def, {}, row, row, xs, ys);
  // The first pass runs on the calling thread, the second on the shared pool in batches of 13. As
  // 13 is not a multiple of the vector width, the same pairs meet different neighbours, and some
  // leave the vector path for the shorter tails.
  for (int32_t batch : {0, 13}) {
    std::vector<uint32_t> out(n, kSentinel);
    // The record gets its pointers from the builder, so no Job is needed, but the operands in p
    // and the output must outlive the run.
    BroadcastRecord r = host::make_broadcast_record(p.a.data(), row, p.b.data(), row, out.data(), row);
    if (batch == 0)
      host::run_on_caller(module().kernel("mod_f32"), &r, n);
    else
      pool().parallel_for(module().kernel("mod_f32"), &r, n, batch);
    // The count starts again for each batch size and stops the scan at eight reports, so a broken
    // kernel does not print thousands of lines.
    int failures = 0;
    for (int32_t i = 0; i < n && failures < 8; ++i)
      if (!accepts(def, xs[i], ys[i], p.expected[i], out[i])) {
        ++failures;
        ADD_FAILURE() << "mod_f32(" << hex(xs[i]) << ", " << hex(ys[i]) << "): expected " << hex(p.expected[i])
                      << ", got " << hex(out[i]) << " (batch " << batch << ")";
      }
  }
}


}  // namespace
}  // namespace tk::test
