// The corpus of `tk golden`: for every kernel a few cases of fixed, seeded
// inputs. Shapes put elements below, at and above one 8-lane vector and
// leave tails; float inputs mix NaNs (with payloads, signalling ones
// included), signed zeros, infinities, subnormals and ordinary values of
// many magnitudes; int32 inputs mix the edge values with small and random
// ones; index inputs are valid, negative ones included. Each case's inputs
// come from its own seed, so rows that share a body get the same digest.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "check/words.h"
#include "golden.h"
#include "tk/records.h"
#include "tk_host/broadcast.h"
#include "tk_host/contraction.h"
#include "tk_host/gather_scatter.h"
#include "tk_host/movement.h"
#include "tk_host/normalization_conv.h"
#include "tk_host/random.h"
#include "tk_host/resample.h"
#include "tk_host/signal.h"

namespace tk::golden {
namespace {

using host::Shape;
using Buffer = std::vector<uint32_t>;

using check::bits_of;
// These four overloads view the same 32-bit words as floats or ints without copying or converting.
// The Buffer versions point into the vector, so the pointer holds only while that vector lives and
// keeps its size.
float* floats(uint32_t* p) { return reinterpret_cast<float*>(p); }
const float* floats(const Buffer& b) { return reinterpret_cast<const float*>(b.data()); }
int32_t* ints(uint32_t* p) { return reinterpret_cast<int32_t*>(p); }
const int32_t* ints(const Buffer& b) { return reinterpret_cast<const int32_t*>(b.data()); }

size_t count_of(const Shape& s) { return static_cast<size_t>(host::element_count(s)); }

// Builds a case label such as "(2,3)"; an empty list gives "()". Labels reach the recorded cases
// and the error messages but not the hash, which takes just the length and words of each output,
// so rewording one leaves every digest as it was.
std::string text(const Shape& s) {
  std::string t = "(";
  for (size_t i = 0; i < s.size(); ++i) t += (i ? "," : "") + std::to_string(s[i]);
  return t + ")";
}

// any_floats picks from this table by a draw modulo its size, so adding, removing or reordering
// entries changes the inputs, and with them the digests, of the cases that use it.
const uint32_t kSpecialFloats[] = {
    0x7FC00000u, 0xFFC00000u, 0x7FC12345u, 0x7F800001u,  // NaNs: quiet, negative, payload, signalling
    0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u,  // zeros, infinities
    0x00000001u, 0x80000001u, 0x007FFFFFu, 0x803FF00Fu,  // subnormals
    0x00800000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x3F800000u,  // smallest normal, largest, 1
    0xBF800000u, 0x3F000000u, 0x4B000000u, 0xCB800001u,  // -1, 0.5, 2^23, just past -2^24
};

// The minimum and -1 are both here, so a division case can meet the one quotient that int32 cannot
// hold. The last four values form two complementary pairs: ~0x55555555 is -0x55555556 and ~65536
// is -65537.
const int32_t kSpecialInts[] = {0, 1, -1, 2, -2, 31, 32, -32,
                                std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                std::numeric_limits<int32_t>::min() + 1, std::numeric_limits<int32_t>::max() - 1,
                                0x55555555, -0x55555556, 65536, -65537};

// A seeded generator (splitmix64): the same values on every build.
class Values {
 public:
  // Unsigned arithmetic wraps modulo 2^64, so the starting state depends on the seed alone, and
  // seed 0 would be as usable as the others.
  explicit Values(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}

  // Each call advances the state once, so the values a case gets depend on how many draws came
  // before it. An extra draw, or a new case in the middle of a list, shifts whatever is drawn
  // later from the same generator and so changes the digest.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Takes the upper half of the 64-bit result; below() likewise drops the low bits before its
  // modulo.
  uint32_t word() { return static_cast<uint32_t>(next() >> 32); }
  // In [0, n).
  int32_t below(int32_t n) { return static_cast<int32_t>((next() >> 33) % static_cast<uint64_t>(n)); }
  // In [lo, hi].
  int32_t between(int32_t lo, int32_t hi) { return lo + below(hi - lo + 1); }

  // A finite float of either sign with a magnitude in [2^lo, 2^(hi+1)).
  uint32_t moderate(int lo, int hi) {
    // The biased exponent must stay within 1 to 254 for the result to be a normal finite number,
    // so lo may not go under -126 nor hi over 127. With lo = -8 and hi = 8 it runs from 119 to
    // 135. Drawing it in its own statement also fixes the order of the two draws, which a single
    // expression would leave to the compiler.
    const uint32_t exponent = static_cast<uint32_t>(127 + between(lo, hi));
    // The mask keeps the random sign and the 23 mantissa bits and clears the exponent field for
    // the chosen one. Exponent 127 with a zero mantissa gives 1 or -1; with all mantissa bits set
    // it gives a magnitude just below 2. Zero cannot come out, since the exponent field is not 0.
    return (word() & 0x807FFFFFu) | (exponent << 23);
  }

  // Floats of every kind: specials, any bit pattern, small integers and
  // moderate magnitudes.
  Buffer any_floats(size_t n) {
    // Out of 20 equally likely kinds, 4 take a special value, 3 any bit pattern (which may again
    // be a NaN), 3 a whole number from -10 to 10, and the remaining 10 a magnitude from 2^-8 to
    // below 2^9.
    Buffer v(n);
    for (size_t i = 0; i < n; ++i) {
      const int kind = below(20);
      if (kind < 4)
        v[i] = kSpecialFloats[below(static_cast<int32_t>(std::size(kSpecialFloats)))];
      else if (kind < 7)
        v[i] = word();
      else if (kind < 10)
        v[i] = bits_of(static_cast<float>(between(-10, 10)));
      else
        v[i] = moderate(-8, 8);
    }
    return v;
  }
  // Finite floats of moderate magnitude (products and sums stay finite).
  Buffer finite_floats(size_t n, int lo = -4, int hi = 2) {
    // The defaults give magnitudes from 0.0625 to below 8 and no zeros, so even a sum of 130 such
    // values stays under 1040.
    Buffer v(n);
    for (uint32_t& w : v) w = moderate(lo, hi);
    return v;
  }
  // Floats in [lo, hi).
  Buffer uniform(size_t n, float lo, float hi) {
    Buffer v(n);
    // The 24 bits left by the shift fit a float's significand exactly, so the conversion does not
    // round. For the range 0 to 1 the largest value is (2^24 - 1) * 2^-24, which is still below 1.
    for (uint32_t& w : v) w = bits_of(lo + (hi - lo) * static_cast<float>(word() >> 8) * 0x1p-24f);
    return v;
  }
  // Of 10 kinds, 3 take a special value, 3 a number from -40 to 40 and 4 a whole random word.
  Buffer any_ints(size_t n) {
    Buffer v(n);
    for (size_t i = 0; i < n; ++i) {
      const int kind = below(10);
      if (kind < 3)
        v[i] = static_cast<uint32_t>(kSpecialInts[below(static_cast<int32_t>(std::size(kSpecialInts)))]);
      else if (kind < 6)
        v[i] = static_cast<uint32_t>(between(-40, 40));
      else
        v[i] = word();
    }
    return v;
  }
  // Raw 32-bit patterns for the kernels that move them.
  Buffer patterns(size_t n) {
    // Elements 0, 3, 6 and so on are replaced by raw words, so that bits with no sensible float
    // meaning turn up often. Their cases are hashed as Words::bits, which makes a changed NaN
    // payload show.
    Buffer v = any_floats(n);
    for (size_t i = 0; i < n; i += 3) v[i] = word();
    return v;
  }
  // Valid indexes of an axis of `extent`, negative ones (counted from the
  // end) included.
  Buffer indexes(size_t n, int32_t extent) {
    Buffer v(n);
    // For extent 5 the values run from -5 to 4, so the last element can come as 4 or as -1.
    // Repeats are possible; where two equal targets would matter, distinct_indexes is used
    // instead. The extent must be at least 1, or the draw would divide by zero.
    for (uint32_t& w : v) w = static_cast<uint32_t>(between(-extent, extent - 1));
    return v;
  }
  // `n` distinct indexes of an axis of `extent` (n <= extent), some negative.
  Buffer distinct_indexes(size_t n, int32_t extent) {
    // Shuffles all positions of the axis and keeps the first n, so n must not exceed the extent:
    // the last loop would otherwise read past the end of the shuffled list.
    std::vector<int32_t> all(static_cast<size_t>(extent));
    for (int32_t i = 0; i < extent; ++i) all[static_cast<size_t>(i)] = i;
    // A Fisher-Yates shuffle from the top down: position i swaps with one of 0 to i, itself
    // included. It stops at 1 because position 0 alone has nothing left to swap with.
    for (int32_t i = extent - 1; i > 0; --i) std::swap(all[static_cast<size_t>(i)], all[static_cast<size_t>(below(i + 1))]);
    Buffer v(n);
    // The sign is chosen after the shuffle, so two results cannot name the same element in
    // different forms: with extent 5, position 3 appears once at most, as 3 or as -2.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint32_t>(below(2) ? all[i] - extent : all[i]);
    return v;
  }

 private:
  // The whole state of the generator; copying a Values object would replay the same draws, which
  // is why helpers take it by reference.
  uint64_t state_;
};

// ---- fills and copies ----------------------------------------------------------

void zero_fill(Recorder& r) {
  Values v(1);
  for (int32_t count : {0, 1, 7, 8, 13, 33}) {
    // Five words more than the kernel is asked to clear, all with known contents. They are hashed
    // along with the cleared ones, so a write past count changes the digest, and with count 0 the
    // whole buffer should come back as it went in.
    const Buffer initial = v.patterns(static_cast<size_t>(count) + 5);
    r.single("count " + std::to_string(count), initial.size(), Words::bits,
             [&](uint32_t* out) { return ZeroFillRecord{out, count}; }, initial);
  }
}

void copy_inline_values(Recorder& r) {
  Values v(2);
  for (int32_t count : {0, 1, 5, 8, 17}) {
    const Buffer values = v.patterns(static_cast<size_t>(count));
    // The output has three words beyond count. No initial contents are given, so they start as
    // kUnwritten, and an overrun would show in the hash.
    r.single_bytes("count " + std::to_string(count), static_cast<size_t>(count) + 3, Words::bits, [&](uint32_t* out) {
      // The values follow the header inside the same block of bytes, at kInlineValuesOffset, so
      // the record's length depends on count: 4 bytes more for each value. This is why the case
      // uses single_bytes and not a fixed record type.
      std::vector<unsigned char> record(kInlineValuesOffset + 4 * values.size());
      const CopyInlineValuesHeader header{out, count};
      // With count 0 the block holds exactly kInlineValuesOffset bytes, so copying the whole
      // struct, padding included, would run past its end.
      std::memcpy(record.data(), &header, kInlineValuesOffset);  // the header without its tail padding
      // An empty vector may return a null data pointer, which memcpy must not be given even for a
      // length of 0.
      if (!values.empty()) std::memcpy(record.data() + kInlineValuesOffset, values.data(), 4 * values.size());
      return record;
    });
  }
}

void copy_range(Recorder& r) {
  Values v(3);
  const Buffer in = v.patterns(48);
  struct Case {
    int32_t count, from, to;
  };
  // Input and output both hold 48 words, so count + from and count + to must stay within 48. The
  // last case reaches the very end of the input (40 + 8) and leaves the output's first 7 words and
  // its last one as kUnwritten.
  for (const Case c : {Case{29, 3, 5}, Case{8, 0, 0}, Case{1, 7, 2}, Case{17, 1, 0}, Case{40, 8, 7}}) {
    r.single("count " + std::to_string(c.count) + " from " + std::to_string(c.from) + " to " + std::to_string(c.to),
             48, Words::bits, [&](uint32_t* out) { return CopyRangeRecord{in.data(), out, c.count, c.from, c.to}; });
  }
}

// The value travels as an int32 with the bits of 1.0, of a NaN with a payload, or of -0. Hashing
// as Words::bits keeps the payload and the sign of zero in the digest. Nothing is drawn here, so
// the case has no seed.
void fill_value(Recorder& r) {
  for (int32_t count : {1, 7, 8, 33, 100})
    for (uint32_t value : {0x3F800000u, 0x7FC12345u, 0x80000000u})
      r.parallel("count " + std::to_string(count), count, static_cast<size_t>(count), Words::bits,
                 [&](uint32_t* out) { return FillValueRecord{out, static_cast<int32_t>(value)}; });
}

// ---- two-operand kernels -----------------------------------------------------------

enum class Type { f32, i32 };

// Holds just the operand shapes; two_operand derives the output by broadcasting. The pair (4,1)
// and (1,9), for example, gives (4,9), that is 36 elements from operands of 4 and 9.
struct Layout {
  Shape a, b;
};
// Dense operands below, at and above one vector and with tails; a row held
// along the outer axis; a scalar; an outer product; a column held along the
// innermost axis of a rank-3 output; a long run for a wider sample of values.
const Layout kLayouts[] = {
    {{5}, {5}}, {{8}, {8}}, {{13}, {13}}, {{37}, {37}}, {{3, 11}, {11}},
    {{1}, {2, 9}}, {{4, 1}, {1, 9}}, {{2, 3, 4}, {3, 1}}, {{2999}, {2999}},
};

// Ties the element type to its generator. Callers pass on the same type when they choose how the
// output is hashed, so the two choices have to be changed together.
Buffer operand(Values& v, Type t, size_t n) { return t == Type::f32 ? v.any_floats(n) : v.any_ints(n); }

// Runs every layout for one kernel. The make callback receives the raw operand pointers and the
// three shapes and returns a record by value; the operands stay alive in the loop body until
// parallel has finished all its runs, as the record may hold pointers into them.
template <typename MakeRecord>
void two_operand(Recorder& r, Type a_type, Type b_type, Words words, MakeRecord make) {
  // The seed is fixed here and not per kernel, so kernels with the same operand types see the same
  // operands, and rows with equal results get equal digests.
  Values v(10);
  for (const Layout& layout : kLayouts) {
    const Shape out_shape = host::broadcast_shapes(layout.a, layout.b);
    const size_t n = count_of(out_shape);
    Buffer a = operand(v, a_type, count_of(layout.a));
    Buffer b = operand(v, b_type, count_of(layout.b));
    // Equal operands (and zeros of both signs) now and then, where the
    // comparisons' ties are decided.
    if (a.size() == b.size() && a_type == b_type)
      for (size_t i = 0; i < a.size(); i += 4) {
        // For 13 elements this makes operands equal at 0, 4, 8 and 12 and puts +0 against -0 at 1,
        // 5 and 9. The test on i + 1 is needed for index 12, which has no successor. Integers get
        // the equal pairs alone, having no second zero.
        b[i] = a[i];
        if (a_type == Type::f32 && i + 1 < a.size()) a[i + 1] = 0, b[i + 1] = 0x80000000u;
      }
    // One index of the parallel loop stands for one output element, so n serves as both the count
    // to split and the output size.
    r.parallel("a" + text(layout.a) + " b" + text(layout.b), static_cast<int32_t>(n), n, words,
               [&](uint32_t* out) { return make(a.data(), layout.a, b.data(), layout.b, out, out_shape); });
  }
}

// Each set of template arguments yields a plain function of type CorpusFn, which lets kCorpus name
// the instance directly. W must describe the result and not the operands: a float comparison takes
// two f32 operands but writes int32, so it uses bits.
template <Type A, Type B, Words W>
void broadcast(Recorder& r) {
  two_operand(r, A, B, W, [](const void* a, const Shape& as, const void* b, const Shape& bs, void* out,
                             const Shape& os) { return host::make_broadcast_record(a, as, b, bs, out, os); });
}

void linear_combination(Recorder& r) {
  // two_operand starts its generator afresh on each call, so the three coefficient pairs meet
  // identical operands and differ only in the coefficients. The last pair sets zeros of opposite
  // sign against each other.
  for (const auto& pair : {std::pair{2.0f, 3.0f}, std::pair{-0.5f, 1e-3f}, std::pair{0.0f, -0.0f}}) {
    const auto& ca = pair.first;
    const auto& cb = pair.second;
    two_operand(r, Type::f32, Type::f32, Words::floats, [&](const void* a, const Shape& as, const void* b,
                                                            const Shape& bs, void* out, const Shape& os) {
      return host::make_linear_combination_record(static_cast<const float*>(a), as, static_cast<const float*>(b), bs,
                                                  static_cast<float*>(out), os, ca, cb);
    });
  }
}

// ---- one-input kernels -----------------------------------------------------------

const int32_t kUnarySizes[] = {3, 8, 9, 21, 64, 4001};
// A shorter list than kUnarySizes, since it is repeated for every parameter set. It still covers
// less than one 8-lane vector, exactly one, and four with a tail of 5.
const int32_t kParameterSizes[] = {5, 8, 37};

// Draws the inputs, runs each size in parallel and hashes floats or bits according to the type.
// The label prefix in what comes from the caller and names the parameters.
template <typename MakeRecord>
void one_input(Recorder& r, Type type, std::span<const int32_t> sizes, const std::string& what, MakeRecord make) {
  // Seeding inside the function gives each parameter set of a kernel the same inputs, so
  // differences between its cases come from the parameters.
  Values v(20);
  for (int32_t n : sizes) {
    const Buffer in = operand(v, type, static_cast<size_t>(n));
    r.parallel(what + std::to_string(n) + " elements", n, static_cast<size_t>(n),
               type == Type::f32 ? Words::floats : Words::bits, [&](uint32_t* out) { return make(in.data(), out); });
  }
}

// Serves all kernels whose record is just an input and an output. The kernel itself is bound in
// the Recorder, so this function needs no knowledge of which one it is running.
void unary(Recorder& r) {
  one_input(r, Type::f32, kUnarySizes, "", [](const uint32_t* in, uint32_t* out) {
    return UnaryRecord{reinterpret_cast<const float*>(in), floats(out)};
  });
}

void swish(Recorder& r) {
  // Alpha 0 is more than a trivial case: by the formula in unary_reference.h an infinite input
  // gives 0 * infinity, a NaN, which enters the hash as kCanonicalNan.
  for (float alpha : {1.0f, -0.5f, 0.0f, 1.702f})
    one_input(r, Type::f32, kParameterSizes, "alpha " + std::to_string(alpha) + ", ",
              [&](const uint32_t* in, uint32_t* out) {
                return SwishRecord{reinterpret_cast<const float*>(in), floats(out), alpha};
              });
}

void linear_abs(Recorder& r) {
  // By the reference formula the pair -1 and 0 turns an infinite input into a NaN, because 0 * |x|
  // is then 0 * infinity. The last pair multiplies by zeros of both signs, where the sign of the
  // result depends on that of the input.
  for (const auto& pair : {std::pair{0.5f, 1.5f}, std::pair{-1.0f, 0.0f}, std::pair{0.0f, -0.0f}}) {
    const auto& cx = pair.first;
    const auto& ca = pair.second;
    one_input(r, Type::f32, kParameterSizes, "coefficients " + std::to_string(cx) + " " + std::to_string(ca) + ", ",
              [&](const uint32_t* in, uint32_t* out) {
                return LinearAbsRecord{reinterpret_cast<const float*>(in), floats(out), cx, ca};
              });
  }
}

// The record stores the addresses of the two bounds and not their values. The references point
// into the caller's array, which outlives every run. Bounds are bit patterns, so one function
// serves both types, and the labels print them as unsigned numbers.
void clamp(Recorder& r, Type type, std::span<const std::pair<uint32_t, uint32_t>> bounds) {
  for (const auto& pair : bounds) {
    const auto& lower = pair.first;
    const auto& upper = pair.second;
    one_input(r, type, kParameterSizes, "bounds " + std::to_string(lower) + " " + std::to_string(upper) + ", ",
              [&](const uint32_t* in, uint32_t* out) { return ClampRecord{in, &lower, &upper, out}; });
  }
}
void clip_f32(Recorder& r) {
  // In turn: an ordinary range; -0 to +0, where just the sign of zero separates the bounds; minus
  // infinity to 1e-38, a subnormal upper bound; and the smallest positive subnormal to 3.
  const std::pair<uint32_t, uint32_t> bounds[] = {
      {bits_of(-1.5f), bits_of(2.0f)}, {0x80000000u, 0x00000000u}, {0xFF800000u, bits_of(1e-38f)}, {0x00000001u, bits_of(3.0f)}};
  clamp(r, Type::f32, bounds);
}
void clip_i32(Recorder& r) {
  // The second pair spans the whole int32 range, so it should change nothing; the third has equal
  // bounds, so each element should become 7.
  const std::pair<uint32_t, uint32_t> bounds[] = {
      {static_cast<uint32_t>(-5), 100u}, {0x80000000u, 0x7FFFFFFFu}, {7u, 7u}};
  clamp(r, Type::i32, bounds);
}

// As in clamp, the record keeps the address of the scalar, so the loop variable is a reference to
// the caller's array element.
void scalar(Recorder& r, Type type, std::span<const uint32_t> scalars) {
  for (const uint32_t& s : scalars)
    one_input(r, type, kParameterSizes, "scalar " + std::to_string(s) + ", ",
              [&](const uint32_t* in, uint32_t* out) { return ScalarMinMaxRecord{in, &s, out}; });
}
void scalar_f32(Recorder& r) {
  // Zeros of both signs are tried because a comparison finds them equal while the output bits
  // differ. In unary_reference.h a NaN bound lets the element through unchanged.
  const uint32_t scalars[] = {bits_of(0.5f), 0x80000000u, 0x00000000u, 0x7FC00000u, 0xFF800000u};
  scalar(r, Type::f32, scalars);
}
void scalar_i32(Recorder& r) {
  // The two extremes are the neutral scalars: a maximum with the smallest int32, or a minimum with
  // the largest, leaves each element alone.
  const uint32_t scalars[] = {static_cast<uint32_t>(-3), 0x80000000u, 0x7FFFFFFFu};
  scalar(r, Type::i32, scalars);
}

// ---- matrix product and sums ---------------------------------------------------------

void matmul(Recorder& r) {
  struct Case {
    Shape a, b;
    host::MatmulOptions options;
    bool specials;
  };
  // The cases include vectors on either side, transposed operands and broadcast batches. In
  // (2,1,4,3) by (3,3,2) the batch axes (2,1) and (3) broadcast to (2,3) and each product is 4 by
  // 2, 48 elements in all. With a transposed, (5,3) by (5,9) gives 3 by 9.
  const Case cases[] = {
      {{3, 5}, {5, 9}, {}, true},         {{2, 3, 7}, {7, 17}, {}, false}, {{1, 8}, {8, 8}, {}, false},
      {{13}, {13, 10}, {}, false},        {{4, 6}, {6}, {}, true},         {{5, 3}, {5, 9}, {true, false}, false},
      {{3, 5}, {9, 5}, {false, true}, false}, {{2, 1, 4, 3}, {3, 3, 2}, {}, false}, {{9, 1}, {1, 11}, {}, false},
      // Large enough for every blocking of the product.
      {{2, 37, 70}, {70, 45}, {}, false}, {{70, 37}, {45, 70}, {true, true}, false}, {{300}, {300, 20}, {}, false},
  };
  Values v(30);
  for (const Case& c : cases) {
    // Special values are kept to small cases; they spread NaNs and infinities over whole rows or
    // columns of the result, which would hide differences in the ordinary sums. The other cases
    // use finite operands, so every output word carries rounding that the hash can compare.
    const Buffer a = c.specials ? v.any_floats(count_of(c.a)) : v.finite_floats(count_of(c.a));
    const Buffer b = c.specials ? v.any_floats(count_of(c.b)) : v.finite_floats(count_of(c.b));
    const size_t n = count_of(host::matmul_shape(c.a, c.b, c.options));
    r.parallel("a" + text(c.a) + " b" + text(c.b), static_cast<int32_t>(n), n, Words::floats, [&](uint32_t* out) {
      return host::make_matmul_record(floats(a), c.a, floats(b), c.b, floats(out), c.options);
    });
  }
}

void reduce_sum(Recorder& r) {
  struct Case {
    Shape shape;
    // Axes may count from the end: {0, -1} on (4,6,5) sums over the first and last axis and leaves
    // 6 results of 20 terms each.
    std::vector<int32_t> axes;
    bool specials;
  };
  const Case cases[] = {
      {{4, 6, 5}, {1}, true}, {{4, 6, 5}, {0, -1}, false}, {{4, 6, 5}, {2}, false},
      {{4, 6, 5}, {0, 1, 2}, false}, {{3, 37}, {0}, false}, {{3, 37}, {1}, true},
      {{64, 130}, {0}, false}, {{64, 130}, {1}, false},
  };
  Values v(31);
  for (const Case& c : cases) {
    const Buffer in = c.specials ? v.any_floats(count_of(c.shape)) : v.finite_floats(count_of(c.shape));
    // The job is split over the results, not the inputs. Summing (4,6,5) over all its axes leaves
    // a single result, so that case has a parallel count of 1.
    const size_t n = count_of(host::reduce_shape(c.shape, c.axes, false));
    r.parallel(text(c.shape) + " summed over " + text(c.axes), static_cast<int32_t>(n), n, Words::floats,
               [&](uint32_t* out) { return host::make_reduce_sum_record(floats(in), c.shape, c.axes, floats(out)); });
  }
}

// ---- movement ----------------------------------------------------------------------

// Runs a movement job whose builder takes the output last-but-some; make
// builds the job for an output buffer.
template <typename Make>
void movement(Recorder& r, const std::string& what, size_t out_n, Make make, std::span<const uint32_t> initial = {}) {
  // This first job is built with a null output just to learn its count, and its record is never
  // run. A builder used here must therefore accept a null output. The lambda then builds a new job
  // for the buffer of each run.
  const auto job = make(nullptr);
  r.parallel(what, job.count, out_n, Words::bits, [&](uint32_t* out) { return make(out).record; }, initial);
}

void expand(Recorder& r) {
  Values v(40);
  struct Case {
    Shape in, out;
  };
  // The last case goes beyond ordinary broadcasting: an extent of 3 grows to 9 by repetition. (4)
  // to (3,4) adds a leading axis instead.
  for (const Case& c : {Case{{3, 1}, {3, 7}}, Case{{2, 1, 5}, {2, 4, 5}}, Case{{1}, {19}}, Case{{4}, {3, 4}},
                        Case{{2, 3}, {2, 9}}}) {
    const Buffer in = v.patterns(count_of(c.in));
    movement(r, text(c.in) + " to " + text(c.out), count_of(c.out),
             [&](uint32_t* out) { return host::make_expand(in.data(), c.in, out, c.out); });
  }
  const Buffer in = v.patterns(6);
  const Shape shape{2, 3}, reps{2, 3};
  // Tiling repeats each axis by its own factor, so (2,3) by (2,3) becomes (4,9), the 36 words
  // given here.
  movement(r, "(2,3) tiled (2,3)", 36, [&](uint32_t* out) { return host::make_tile(in.data(), shape, out, reps); });
}

struct SliceCase {
  Shape shape;
  // One entry per axis, as start, stop and step, with the stop excluded: {1, 5, 2} on 5 rows takes
  // rows 1 and 3. An absent start or stop leaves the choice of end to the slice builder.
  std::vector<host::SliceAxis> axes;
};
// Shared by strided_slice and strided_slice_assign, so a change here alters the digests of both
// kernels.
const SliceCase kSlices[] = {
    {{5, 8}, {{1, 5, 2}, {std::nullopt, std::nullopt, -3}}},
    {{4, 19}, {{std::nullopt, std::nullopt, 1}, {1, 18, 1}}},
    {{3, 4, 9}, {{std::nullopt, std::nullopt, -1}, {1, 3, 1}, {std::nullopt, std::nullopt, 2}}},
    {{6, 17}, {{1, 5, 1}, {0, 17, 1}}},
};

void strided_slice(Recorder& r) {
  Values v(41);
  for (const SliceCase& c : kSlices) {
    const Buffer in = v.patterns(count_of(c.shape));
    // Built with a null output to read the shape of the slice, which sizes the output before any
    // buffer exists.
    const size_t n = count_of(host::make_slice(in.data(), c.shape, nullptr, c.axes).shape);
    movement(r, "slice of " + text(c.shape), n,
             [&](uint32_t* out) { return host::make_slice(in.data(), c.shape, out, c.axes); });
  }
}

void strided_slice_assign(Recorder& r) {
  Values v(42);
  for (const SliceCase& c : kSlices) {
    const Buffer target = v.patterns(count_of(c.shape));
    // The count of this throwaway job is the number of elements the slice selects, and so the
    // number of values to draw for the assignment.
    const size_t n = static_cast<size_t>(host::make_slice_assign(nullptr, c.shape, nullptr, c.axes).count);
    const Buffer values = v.patterns(n);
    // The output is the whole target while the job counts just the assigned elements. Each run
    // starts from target, so words outside the slice are hashed too, and one that a kernel
    // disturbs changes the digest.
    movement(r, "slice of " + text(c.shape) + " assigned", target.size(),
             [&](uint32_t* out) { return host::make_slice_assign(out, c.shape, values.data(), c.axes); }, target);
  }
}

void strided_copy(Recorder& r) {
  Values v(43);
  struct Case {
    Shape shape;
    std::vector<int32_t> permutation;
  };
  for (const Case& c : {Case{{3, 4, 5}, {2, 0, 1}}, Case{{9, 7}, {1, 0}}, Case{{2, 3, 17}, {0, 2, 1}},
                        Case{{2, 9, 1, 3}, {3, 1, 0, 2}}}) {
    // A transposition keeps the number of elements, so the input's size also sizes the output.
    const Buffer in = v.patterns(count_of(c.shape));
    movement(r, text(c.shape) + " transposed " + text(c.permutation), in.size(),
             [&](uint32_t* out) { return host::make_transpose(in.data(), c.shape, out, c.permutation); });
  }
}

void copy_blocks(Recorder& r) {
  Values v(44);
  struct Case {
    Shape a, b;
    int axis;
  };
  for (const Case& c : {Case{{3, 2}, {3, 5}, 1}, Case{{2, 9}, {3, 9}, 0}, Case{{2, 1, 3}, {2, 4, 3}, 1}}) {
    const Buffer a = v.patterns(count_of(c.a)), b = v.patterns(count_of(c.b));
    const host::TensorRef inputs[] = {{a.data(), c.a}, {b.data(), c.b}};
    const size_t n = a.size() + b.size();
    // One job per input, each filling its part of the same output.
    Buffer out(n, Recorder::kUnwritten);
    // The inputs must run in order, because the second case starts from the output of the first.
    for (size_t k = 0; k < 2; ++k) {
      const int32_t count = host::make_concat(inputs, nullptr, c.axis)[k].count;
      r.parallel("concatenating " + text(c.a) + " and " + text(c.b) + ", input " + std::to_string(k), count, n,
                 Words::bits, [&](uint32_t* dst) { return host::make_concat(inputs, dst, c.axis)[k].record; }, out);
      // Takes the words just recorded by parallel as the starting contents of the next input. The
      // second case then hashes the complete concatenation and would show a job that overwrote the
      // part of the other input. The words were recorded as bits, so they come back exactly.
      out = r.cases().back().words;
    }
  }
  const Buffer in = v.patterns(44);
  const Shape shape{4, 11};
  const int32_t extents[] = {3, 8};
  // Splitting (4,11) along axis 1 into extents 3 and 8 gives pieces of 4 * 3 = 12 and 4 * 8 = 32
  // words. These buffers fill the output list the builder takes.
  Buffer left(12), right(32);
  for (size_t k = 0; k < 2; ++k) {
    const size_t n = k == 0 ? 12 : 32;
    const int32_t count = host::make_split(in.data(), shape, std::vector<void*>{left.data(), right.data()}, 1,
                                           extents)[k].count;
    r.parallel("splitting (4,11) into 3 and 8, piece " + std::to_string(k), count, n, Words::bits, [&](uint32_t* out) {
      std::vector<void*> outputs{left.data(), right.data()};
      // Only the piece under test is redirected to the run's own buffer. The record of the other
      // piece is built as well but not run.
      outputs[k] = out;
      return host::make_split(in.data(), shape, outputs, 1, extents)[k].record;
    });
  }
}

void where(Recorder& r) {
  Values v(45);
  struct Case {
    Shape c, a, b;
  };
  for (const Case& c : {Case{{3, 1}, {3, 7}, {7}}, Case{{17}, {17}, {1}}, Case{{2, 1, 9}, {2, 5, 9}, {5, 1}},
                        Case{{8}, {1}, {8}}}) {
    Buffer cond = v.any_ints(count_of(c.c));
    // Even positions become zero and the rest keep arbitrary integers, so both choices occur and a
    // true condition is often neither 1 nor positive.
    for (size_t i = 0; i < cond.size(); i += 2) cond[i] = 0;
    const Buffer a = v.patterns(count_of(c.a)), b = v.patterns(count_of(c.b));
    // Three shapes are broadcast in two steps: (2,1,9) with (2,5,9) gives (2,5,9), and the (5,1)
    // operand then fits it without enlarging it.
    const Shape out_shape = host::broadcast_shapes(host::broadcast_shapes(c.c, c.a), c.b);
    movement(r, "condition " + text(c.c) + " a " + text(c.a) + " b " + text(c.b), count_of(out_shape),
             [&](uint32_t* out) { return host::make_where(ints(cond), c.c, a.data(), c.a, b.data(), c.b, out); });
  }
}

void one_hot(Recorder& r) {
  Values v(46);
  struct Case {
    Shape indices;
    int32_t depth;
    int axis;
  };
  for (const Case& c : {Case{{6}, 4, -1}, Case{{3, 5}, 7, 0}, Case{{3, 5}, 9, 1}, Case{{2, 2}, 17, -1}}) {
    const Buffer indices = v.indexes(count_of(c.indices), c.depth);
    // Declarators in one declaration are evaluated from left to right, so on is drawn before off
    // on every compiler. Drawing them as arguments of one call would leave the order open and
    // could change the digest between builds.
    const uint32_t on = v.word(), off = v.word();
    // Each index becomes depth output words: (3,5) with depth 7 gives 105.
    movement(r, text(c.indices) + " depth " + std::to_string(c.depth) + " axis " + std::to_string(c.axis),
             count_of(c.indices) * static_cast<size_t>(c.depth), [&](uint32_t* out) {
               return host::make_one_hot(ints(indices), c.indices, out, c.depth, c.axis, on, off);
             });
  }
}

void triangle(Recorder& r) {
  Values v(47);
  struct Case {
    Shape shape;
    int32_t diagonal;
  };
  // On a 9 by 17 matrix the diagonals run from -8 to 16, so -20 and 20 lie wholly outside it, and
  // the triangle is then everything or nothing. Both triangle kernels use these cases with the
  // same inputs.
  for (const Case& c : {Case{{2, 5, 6}, 0}, Case{{2, 5, 6}, 1}, Case{{2, 5, 6}, -2}, Case{{9, 17}, 3},
                        Case{{9, 17}, -20}, Case{{9, 17}, 20}, Case{{3, 8, 8}, -1}}) {
    const Buffer in = v.patterns(count_of(c.shape));
    movement(r, text(c.shape) + " diagonal " + std::to_string(c.diagonal), in.size(),
             [&](uint32_t* out) { return host::make_triangle(in.data(), c.shape, out, c.diagonal); });
  }
}

// ---- gather and scatter ------------------------------------------------------------

void gather(Recorder& r) {
  Values v(50);
  struct Case {
    Shape x;
    int axis;
    Shape indices;
  };
  for (const Case& c : {Case{{4, 5}, 1, {3}}, Case{{3, 10}, 0, {2, 2}}, Case{{2, 3, 9}, 2, {11}},
                        Case{{2, 3, 9}, -2, {1}}}) {
    const Buffer x = v.patterns(count_of(c.x));
    // The negative axis is resolved just to look up the extent here: -2 on (2,3,9) is axis 1, of
    // extent 3. The shape function and the builder still get the axis as written, so their own
    // handling of negative axes is exercised.
    const int axis = c.axis < 0 ? c.axis + static_cast<int>(c.x.size()) : c.axis;
    const Buffer idx = v.indexes(count_of(c.indices), c.x[static_cast<size_t>(axis)]);
    const size_t n = count_of(host::gather_shape(c.x, c.axis, c.indices));
    r.parallel("take " + text(c.x) + " axis " + std::to_string(c.axis), static_cast<int32_t>(n), n, Words::bits,
               [&](uint32_t* out) { return host::make_gather_record(x.data(), c.x, c.axis, ints(idx), c.indices, out); });
  }
}

struct AlongAxis {
  Shape x;
  int axis;
  Shape indices;
};
// Index shapes whose extents off the axis equal the input's, so that both
// the general and the flat records can describe them.
const AlongAxis kAlongAxis[] = {
    {{4, 5}, 1, {4, 3}}, {{6, 9}, 0, {4, 9}}, {{2, 3, 17}, 2, {2, 3, 9}}, {{3, 4, 10}, 1, {3, 2, 10}}};

// Runs the same inputs for the general and the flat record, which differ only in the builder
// passed as make. As labels are not hashed, equal results from the two kernels give equal digests.
template <typename MakeRecord>
void gather_along_axis(Recorder& r, MakeRecord make) {
  Values v(51);
  for (const AlongAxis& c : kAlongAxis) {
    const Buffer x = v.patterns(count_of(c.x));
    // The axis indexes the shape directly, without the adjustment gather makes, so entries of
    // kAlongAxis need an axis of 0 or more.
    const Buffer idx = v.indexes(count_of(c.indices), c.x[static_cast<size_t>(c.axis)]);
    const size_t n = count_of(c.indices);
    r.parallel("take_along_axis " + text(c.x) + " axis " + std::to_string(c.axis), static_cast<int32_t>(n), n,
               Words::bits, [&](uint32_t* out) { return make(x.data(), c.x, c.axis, ints(idx), c.indices, out); });
  }
}
void gather_elements(Recorder& r) {
  gather_along_axis(r, [](const void* x, const Shape& xs, int axis, const int32_t* idx, const Shape& is, void* out) {
    return host::make_gather_elements_record(x, xs, axis, idx, is, out);
  });
}
void gather_elements_flat(Recorder& r) {
  gather_along_axis(r, [](const void* x, const Shape& xs, int axis, const int32_t* idx, const Shape& is, void* out) {
    return host::make_gather_elements_flat_record(x, xs, axis, idx, is, out);
  });
}

void gather_nd(Recorder& r) {
  Values v(52);
  struct Case {
    Shape x, indices;
    int batch_dims;
  };
  for (const Case& c : {Case{{4, 5, 3}, {2, 2}, 0}, Case{{6, 9}, {5, 1}, 0}, Case{{3, 4, 9}, {3, 2, 1}, 1},
                        Case{{2, 3, 4}, {7, 3}, 0}}) {
    const Buffer x = v.patterns(count_of(c.x));
    // The last axis of the index tensor holds the coordinates of one tuple. Indexes of shape
    // (3,2,1) are 6 tuples of one coordinate; with one batch axis on (3,4,9) that coordinate
    // selects along axis 1, and each tuple fetches a row of 9, so 54 words come out.
    const size_t tuples = count_of(c.indices) / static_cast<size_t>(c.indices.back());
    Buffer idx;
    for (size_t t = 0; t < tuples; ++t)
      for (int32_t k = 0; k < c.indices.back(); ++k)
        idx.push_back(v.indexes(1, c.x[static_cast<size_t>(c.batch_dims + k)])[0]);
    const size_t n = count_of(host::gather_nd_shape(c.x, c.indices, c.batch_dims));
    r.parallel("gather_nd " + text(c.x) + " by " + text(c.indices), static_cast<int32_t>(n), n, Words::bits,
               [&](uint32_t* out) {
                 return host::make_gather_nd_record(x.data(), c.x, ints(idx), c.indices, c.batch_dims, out);
               });
  }
}

// Every scatter case runs once per entry, with freshly drawn operands each time, so changing the
// order or number of entries also changes the inputs of later cases. The labels print the
// enumerator's number.
const ScatterReduction kReductions[] = {kScatterNone, kScatterAdd, kScatterMultiply, kScatterMax, kScatterMin};

// Distinct targets along the axis for every line of the updates, so that
// the result does not depend on the order in which updates land.
Buffer distinct_along_axis(Values& v, const Shape& shape, int axis, int32_t extent) {
  // Treats the shape as outer blocks of along steps of inner elements each, in row-major order.
  // Updates of (3,9) on axis 0 give along 3, inner 9 and outer 1. All extents must be nonzero, or
  // the division for outer fails.
  const size_t along = static_cast<size_t>(shape[static_cast<size_t>(axis)]);
  size_t inner = 1;
  for (size_t k = static_cast<size_t>(axis) + 1; k < shape.size(); ++k) inner *= static_cast<size_t>(shape[k]);
  const size_t outer = count_of(shape) / (along * inner);
  Buffer idx(count_of(shape));
  for (size_t o = 0; o < outer; ++o)
    for (size_t i = 0; i < inner; ++i) {
      // A separate shuffle for each line along the axis. The line may not be longer than the
      // extent of the target, as distinct_indexes requires.
      const Buffer line = v.distinct_indexes(along, extent);
      for (size_t a = 0; a < along; ++a) idx[(o * along + a) * inner + i] = line[a];
    }
  return idx;
}

template <Type T, typename MakeRecord>
void scatter_along_axis(Recorder& r, MakeRecord make) {
  Values v(53);
  struct Case {
    Shape out;
    int axis;
    Shape updates;
  };
  for (const Case& c : {Case{{4, 5}, 1, {4, 2}}, Case{{6, 9}, 0, {3, 9}}, Case{{2, 3, 17}, 2, {2, 3, 9}}}) {
    for (ScatterReduction reduction : kReductions) {
      // The target is the starting contents of every run, so the reductions combine with known
      // values and the elements that no update reaches are hashed as well.
      const Buffer target = operand(v, T, count_of(c.out));
      const Buffer updates = operand(v, T, count_of(c.updates));
      const Buffer idx = distinct_along_axis(v, c.updates, c.axis, c.out[static_cast<size_t>(c.axis)]);
      // The job is split over the updates and not over the output. Ranges on different threads
      // write to one shared buffer, so the distinct targets are needed: two updates to one element
      // could race, and float sums could depend on the order.
      const auto n = static_cast<int32_t>(updates.size());
      r.parallel("updates " + text(c.updates) + " into " + text(c.out) + " reduction " + std::to_string(reduction),
                 n, target.size(), T == Type::f32 ? Words::floats : Words::bits,
                 [&](uint32_t* out) { return make(out, c.out, c.axis, ints(idx), updates.data(), c.updates, reduction); },
                 target);
    }
  }
}
// The general and flat versions share the cases and seed of scatter_along_axis and differ in the
// record they build, so equal results give equal digests.
template <Type T>
void scatter_elements(Recorder& r) {
  scatter_along_axis<T>(r, [](void* out, const Shape& os, int axis, const int32_t* idx, const void* upd,
                              const Shape& us, ScatterReduction red) {
    return host::make_scatter_elements_record(out, os, axis, idx, upd, us, red);
  });
}
template <Type T>
void scatter_elements_flat(Recorder& r) {
  scatter_along_axis<T>(r, [](void* out, const Shape& os, int axis, const int32_t* idx, const void* upd,
                              const Shape& us, ScatterReduction red) {
    return host::make_scatter_elements_flat_record(out, os, axis, idx, upd, us, red);
  });
}

template <Type T>
void scatter_nd(Recorder& r) {
  Values v(54);
  struct Case {
    Shape out;
    int32_t tuples, depth;
  };
  for (const Case& c : {Case{{3, 4}, 2, 1}, Case{{4, 5, 6}, 3, 2}, Case{{9, 17}, 5, 1}, Case{{2, 3, 4}, 4, 3}}) {
    for (ScatterReduction reduction : kReductions) {
      // Distinct tuples: distinct flat positions of the leading `depth` axes.
      int32_t positions = 1;
      // The number of places a tuple can address: 4 * 5 = 20 for depth 2 on (4,5,6). It must be at
      // least the number of tuples, since these are drawn without repeats.
      for (int32_t k = 0; k < c.depth; ++k) positions *= c.out[static_cast<size_t>(k)];
      const Buffer flat = v.distinct_indexes(static_cast<size_t>(c.tuples), positions);
      Buffer idx;
      for (uint32_t f : flat) {
        int32_t p = static_cast<int32_t>(f);
        // distinct_indexes may return a position counted from the end; it is brought back into 0
        // to positions - 1 before being split into coordinates.
        if (p < 0) p += positions;
        Buffer tuple(static_cast<size_t>(c.depth));
        // Peels the coordinates off from the innermost axis outwards. Position 13 over (4,5) gives
        // 13 % 5 = 3 on axis 1, then 13 / 5 = 2 on axis 0, so the tuple is (2,3).
        for (int32_t k = c.depth - 1; k >= 0; --k) {
          const int32_t extent = c.out[static_cast<size_t>(k)];
          const int32_t coordinate = p % extent;
          p /= extent;
          // Each coordinate may independently be written from the end, such as -2 for 3 on an
          // extent of 5. The tuples stay distinct as positions, because the sign changes just the
          // notation.
          tuple[static_cast<size_t>(k)] = static_cast<uint32_t>(v.below(2) ? coordinate - extent : coordinate);
        }
        idx.insert(idx.end(), tuple.begin(), tuple.end());
      }
      const Shape index_shape{c.tuples, c.depth};
      const Buffer target = operand(v, T, count_of(c.out));
      // A tuple shorter than the rank addresses a whole block: 3 tuples of depth 2 into (4,5,6)
      // take 3 * 6 = 18 updates, which is also the count that is split.
      const Buffer updates = operand(v, T, count_of(host::scatter_nd_update_shape(c.out, index_shape)));
      r.parallel(std::to_string(c.tuples) + " tuples into " + text(c.out) + " reduction " + std::to_string(reduction),
                 static_cast<int32_t>(updates.size()), target.size(), T == Type::f32 ? Words::floats : Words::bits,
                 [&](uint32_t* out) {
                   return host::make_scatter_nd_record(out, c.out, ints(idx), index_shape, updates.data(), reduction);
                 },
                 target);
    }
  }
}

// ---- random ------------------------------------------------------------------------

const Shape kRandomShapes[] = {{37}, {8}, {3, 17}};
const int32_t kSeeds[] = {5, -1, 123456789};

// The kernel makes its values itself, so shape, seed and range are its whole input and no
// generator is needed here. The middle range runs downwards, from 2 to -2.
void random_uniform(Recorder& r) {
  for (const Shape& shape : kRandomShapes)
    for (int32_t seed : kSeeds)
      for (const auto& pair : {std::pair{-1.0f, 3.0f}, std::pair{2.0f, -2.0f}, std::pair{0.0f, 1.0f}}) {
        const auto& lo = pair.first;
        const auto& hi = pair.second;
        const size_t n = count_of(shape);
        // All splits must agree to the bit, so a random value may depend on the seed and its own
        // index but not on where a thread's range begins.
        r.parallel(text(shape) + " seed " + std::to_string(seed), static_cast<int32_t>(n), n, Words::floats,
                   [&](uint32_t* out) { return host::random_uniform(shape, floats(out), seed, lo, hi).record; });
      }
}

void random_normal(Recorder& r) {
  // The same shapes and seeds as random_uniform, with pairs of mean and scale; the last pair has
  // scale 0, where the random part is multiplied away or must otherwise be handled.
  for (const Shape& shape : kRandomShapes)
    for (int32_t seed : kSeeds)
      for (const auto& pair : {std::pair{10.0f, 0.5f}, std::pair{0.0f, 1.0f}, std::pair{-3.0f, 0.0f}}) {
        const auto& mean = pair.first;
        const auto& scale = pair.second;
        const size_t n = count_of(shape);
        r.parallel(text(shape) + " seed " + std::to_string(seed), static_cast<int32_t>(n), n, Words::floats,
                   [&](uint32_t* out) { return host::random_normal(shape, floats(out), seed, mean, scale).record; });
      }
}

void random_bernoulli(Recorder& r) {
  Values v(60);
  for (const Shape& shape : kRandomShapes) {
    Buffer p = v.uniform(count_of(shape), 0.0f, 1.0f);
    const uint32_t edges[] = {bits_of(0.0f), bits_of(1.0f), 0x80000000u, 0x00000001u, bits_of(0.5f), bits_of(0x1p-24f)};
    // Stepping by 3 modulo the size spreads the edge probabilities without collisions for these
    // shapes: 8 elements receive them at 0, 3, 6, 1, 4 and 7. A new shape with a small size
    // divisible by 3 would make them overwrite one another.
    for (size_t i = 0; i < std::size(edges) && i < p.size(); ++i) p[i * 3 % p.size()] = edges[i];
    for (int32_t seed : kSeeds)
      for (const host::BernoulliOutput type : {host::BernoulliOutput::float32, host::BernoulliOutput::int32}) {
        const size_t n = count_of(shape);
        // Both output types are hashed as raw bits, so a float result goes in without NaN mapping.
        r.parallel(text(shape) + " seed " + std::to_string(seed), static_cast<int32_t>(n), n, Words::bits,
                   [&](uint32_t* out) { return host::random_bernoulli(shape, floats(p), out, seed, type).record; });
      }
  }
}

void sample_categorical(Recorder& r) {
  Values v(61);
  struct Case {
    int32_t batch, classes, samples;
  };
  for (const Case& c : {Case{3, 4, 5}, Case{2, 9, 11}, Case{1, 17, 8}, Case{4, 1, 3}}) {
    Buffer weights = v.uniform(static_cast<size_t>(c.batch * c.classes), 0.0f, 4.0f);
    // Some classes get weight zero, which tests how equal running sums are decided. In the case of
    // 4 rows with one class this empties row 1 entirely: its total is 0, and so are all its
    // thresholds.
    for (size_t i = 1; i < weights.size(); i += 4) weights[i] = 0;
    Buffer thresholds;
    for (int32_t b = 0; b < c.batch; ++b) {
      float total = 0.0f;
      // The total is added in class order in single precision, so it is the plain running float
      // sum of the row.
      for (int32_t k = 0; k < c.classes; ++k) total += floats(weights)[b * c.classes + k];
      const Buffer u = v.uniform(static_cast<size_t>(c.samples), 0.0f, 1.0f);
      for (uint32_t w : u) {
        float f;
        std::memcpy(&f, &w, 4);
        // The weights are not normalized; the uniform number is scaled by the row's total instead,
        // which puts the threshold on the scale of the running sum of weights.
        thresholds.push_back(bits_of(f * total));
      }
    }
    const size_t n = static_cast<size_t>(c.batch * c.samples);
    r.parallel(std::to_string(c.batch) + " rows of " + std::to_string(c.classes) + " classes",
               static_cast<int32_t>(n), n, Words::bits, [&](uint32_t* out) {
                 return host::sample_categorical(c.batch, c.classes, c.samples, floats(weights), floats(thresholds),
                                                 ints(out))
                     .record;
               });
  }
}

// ---- normalization, transposed convolution, column scatter ----------------------------

void normalization_apply(Recorder& r) {
  Values v(70);
  struct Case {
    Shape shape;
    int32_t groups;  // 0: instance statistics
    float epsilon;
  };
  for (const Case& c : {Case{{2, 3, 5}, 0, 1e-5f}, Case{{2, 4, 9}, 2, 1e-3f}, Case{{1, 3, 4, 4}, 0, 0.0f},
                        Case{{3, 6, 7}, 3, 1e-5f}}) {
    const size_t n = count_of(c.shape);
    const int32_t channels = c.shape[1];
    // Elements per channel of one batch entry: (2,3,5) has 30 / (2 * 3) = 5, and (1,3,4,4) has 16.
    const auto spatial = static_cast<int32_t>(n / static_cast<size_t>(c.shape[0] * channels));
    // Statistics of ordinary values, applied to an input with specials.
    const Buffer basis = v.finite_floats(n, -2, 3);
    const Buffer in = v.any_floats(n);
    const Buffer scale = v.finite_floats(static_cast<size_t>(channels)), bias = v.finite_floats(static_cast<size_t>(channels));
    // The number of consecutive elements one pair of statistics covers: a single channel for
    // instance statistics, or all channels of a group. For (2,4,9) in 2 groups it is 9 * 4 / 2 =
    // 18. The channels must divide evenly by the groups.
    const int32_t group_size = c.groups == 0 ? spatial : spatial * channels / c.groups;
    // Computed once from basis and then shared by all runs. Statistics taken from the input itself
    // would become NaN wherever it holds one, and would wipe out the ordinary results of that
    // group.
    const std::vector<float> stats =
        host::group_statistics(std::span<const float>(floats(basis), n), group_size);
    r.parallel(text(c.shape) + (c.groups ? " in groups" : " per instance"), static_cast<int32_t>(n), n,
               Words::floats, [&](uint32_t* out) {
                 return c.groups == 0 ? host::instance_normalization(c.shape, floats(in), floats(out), floats(scale),
                                                                     floats(bias), stats.data(), c.epsilon)
                                      : host::group_normalization(c.shape, c.groups, floats(in), floats(out),
                                                                  floats(scale), floats(bias), stats.data(),
                                                                  c.epsilon);
               });
  }
}

std::vector<host::ConvTransposeAttributes> conv_geometries() {
  // Three geometries with two, one and three spatial axes. Fields not assigned keep the defaults
  // of the attributes type. conv_transpose and col2im both use them, so an edit here changes two
  // digests.
  std::vector<host::ConvTransposeAttributes> g(3);
  g[0].input_shape = {5, 3, 2};
  g[0].weight_shape = {1, 2, 3};
  g[0].strides = {2, 2};
  g[0].pads_begin = {1, 0};
  g[0].pads_end = {0, 1};
  g[1].input_shape = {4, 9};
  g[1].weight_shape = {2, 3};
  g[1].strides = {3};
  g[1].dilations = {2};
  g[1].pads_begin = {1};
  g[1].output_padding = {1};
  g[2].input_shape = {2, 2, 3, 2};
  g[2].weight_shape = {1, 2, 2, 2};
  g[2].strides = {1, 2, 1};
  g[2].pads_end = {0, 1, 0};
  return g;
}

void conv_transpose(Recorder& r) {
  Values v(71);
  for (const host::ConvTransposeAttributes& g : conv_geometries()) {
    const Buffer in = v.finite_floats(count_of(g.input_shape)), w = v.finite_floats(count_of(g.weight_shape));
    const Buffer bias = v.finite_floats(static_cast<size_t>(g.input_shape[0]));
    // The bias is drawn in both variants, so the runs with and without it share the same input and
    // weights.
    for (const bool with_bias : {true, false}) {
      // Built without an output to learn the count and the output shape; the record that runs is
      // built anew in the lambda for each buffer.
      const auto job = host::conv_transpose(g, floats(in), floats(w), with_bias ? floats(bias) : nullptr, nullptr);
      r.parallel(text(g.input_shape) + " through " + text(g.weight_shape), job.count, count_of(job.output_shape),
                 Words::floats, [&](uint32_t* out) {
                   return host::conv_transpose(g, floats(in), floats(w), with_bias ? floats(bias) : nullptr,
                                               floats(out))
                       .record;
                 });
    }
  }
}

void col2im(Recorder& r) {
  Values v(72);
  for (const host::ConvTransposeAttributes& g : conv_geometries()) {
    // col2im starts from columns already multiplied out, so their shape follows from the geometry:
    // one row per input position and one entry per kernel tap. The first geometry has 3 * 2 = 6
    // positions and 2 * 3 = 6 taps, which gives columns of (5,6,6).
    int32_t positions = 1, taps = 1;
    for (size_t k = 1; k < g.input_shape.size(); ++k) positions *= g.input_shape[k];
    for (size_t k = 1; k < g.weight_shape.size(); ++k) taps *= g.weight_shape[k];
    const Shape column_shape{g.input_shape[0], positions, taps};
    // Special values can be used here, whereas conv_transpose gets finite operands.
    const Buffer columns = v.any_floats(count_of(column_shape));
    const Buffer bias = v.finite_floats(static_cast<size_t>(g.input_shape[0]));
    for (const bool with_bias : {true, false}) {
      const auto job = host::col2im(column_shape, g, floats(columns), with_bias ? floats(bias) : nullptr, nullptr);
      r.parallel("columns " + text(column_shape), job.count, count_of(job.output_shape), Words::floats,
                 [&](uint32_t* out) {
                   return host::col2im(column_shape, g, floats(columns), with_bias ? floats(bias) : nullptr,
                                       floats(out))
                       .record;
                 });
    }
  }
}

// ---- grid sampling and the suppression output -------------------------------------------

// Every interpolation, padding and corner alignment over sampling points
// inside, on the edge of and outside the input.
template <typename MakeRecord>
void grid_sample(Recorder& r, uint64_t seed, std::span<const std::pair<Shape, Shape>> shapes, MakeRecord make) {
  Values v(seed);
  for (const auto& pair : shapes) {
    const auto& input_shape = pair.first;
    const auto& grid_shape = pair.second;
    Buffer in = v.finite_floats(count_of(input_shape), -3, 3);
    // finite_floats cannot produce a zero, so a negative one is put in by hand.
    in[1] = 0x80000000u;
    // Coordinates from -1 to 1 span the input; the range reaches past both ends so that the
    // padding modes come into play.
    Buffer grid = v.uniform(count_of(grid_shape), -1.3f, 1.3f);
    const float exact[] = {-1.0f, 1.0f, 0.0f, -0.0f, 0.5f, 1.25f};
    for (size_t i = 0; i < std::size(exact); ++i) grid[(i * 5) % grid.size()] = bits_of(exact[i]);
    const size_t n = count_of(host::grid_sample_output_shape(input_shape, grid_shape));
    // Two interpolations, three paddings and two alignments make 12 cases for each pair of shapes,
    // all on the same input and grid. Their labels are identical; their order tells them apart.
    for (host::GridInterpolation mode : {host::GridInterpolation::nearest, host::GridInterpolation::linear})
      for (host::GridPadding padding : {host::GridPadding::zeros, host::GridPadding::border, host::GridPadding::reflection})
        for (bool align : {false, true})
          r.parallel("input " + text(input_shape) + " grid " + text(grid_shape), static_cast<int32_t>(n), n,
                     Words::floats, [&](uint32_t* out) {
                       return make(floats(in), input_shape, floats(grid), grid_shape, floats(out),
                                   host::GridSampleOptions{mode, padding, align});
                     });
  }
}

void grid_sample_2d(Recorder& r) {
  // The last extent of a grid is the number of coordinates per sampling point, 2 here and 3 in the
  // volumetric case, and its first extent matches the batch of the input.
  const std::pair<Shape, Shape> shapes[] = {{{1, 2, 3, 5}, {1, 2, 5, 2}}, {{2, 1, 4, 4}, {2, 3, 3, 2}}};
  grid_sample(r, 80, shapes, [](const float* in, const Shape& is, const float* g, const Shape& gs, float* out,
                                host::GridSampleOptions o) { return host::make_grid_sample_2d_record(in, is, g, gs, out, o); });
}

void grid_sample_3d(Recorder& r) {
  const std::pair<Shape, Shape> shapes[] = {{{1, 2, 2, 3, 5}, {1, 2, 5, 3}}, {{2, 1, 3, 2, 2}, {2, 1, 9, 3}}};
  grid_sample(r, 81, shapes, [](const float* in, const Shape& is, const float* g, const Shape& gs, float* out,
                                host::GridSampleOptions o) { return host::make_grid_sample_3d_record(in, is, g, gs, out, o); });
}

void nms_output(Recorder& r) {
  Values v(90);
  struct Case {
    int32_t batches, classes, stride, limit;
  };
  for (const Case& c : {Case{2, 2, 4, 3}, Case{3, 4, 6, 5}, Case{1, 5, 9, 9}}) {
    Buffer selected(static_cast<size_t>(c.batches * c.classes * c.stride));
    for (size_t row = 0; row < selected.size() / static_cast<size_t>(c.stride); ++row) {
      // Each row holds length indexes from 0 to 50, then a negative value that ends the list, then
      // values that look valid, so a kernel that reads on past the end gives a different output. A
      // length equal to stride leaves no room for the end mark, and the row is full.
      const int32_t length = v.between(0, c.stride);
      for (int32_t k = 0; k < c.stride; ++k)
        selected[row * static_cast<size_t>(c.stride) + static_cast<size_t>(k)] =
            static_cast<uint32_t>(k < length ? v.between(0, 50) : (k == length ? -1 - v.below(3) : v.between(0, 9)));
    }
    // The totals go from a limit above what most rows hold down to 0, where nothing may be
    // reported.
    for (int32_t max_total : {100, 7, 1, 0}) {
      const host::NmsOutputOptions options{max_total, c.limit};
      const size_t capacity = static_cast<size_t>(host::nms_output_capacity(c.batches, c.classes, options));
      // The triplets, then the count.
      r.single(std::to_string(c.batches) + " x " + std::to_string(c.classes) + " rows, at most " +
                   std::to_string(max_total),
               3 * capacity + 1, Words::bits, [&](uint32_t* out) {
                 // The count is written directly after the room for the triplets, in the same
                 // buffer, so one hash covers both. Triplets the kernel leaves alone keep the
                 // kUnwritten pattern.
                 return host::make_nms_output_record(ints(selected), c.batches, c.classes, c.stride, ints(out),
                                                     ints(out) + 3 * capacity, options);
               });
    }
  }
}

// ---- Fourier basis, complex split, windows ---------------------------------------------

void dft_matrix(Recorder& r) {
  Values v(100);
  for (int32_t length : {1, 7, 12, 17}) {
    const Buffer weights = v.uniform(static_cast<size_t>(length), 0.0f, 1.0f);
    // The options hold a pointer into weights, so that buffer has to outlive the loop below.
    // Members not named keep their defaults.
    const host::DftOptions options[] = {
        {},
        {.inverse = true, .one_sided = true},
        {.one_sided = true, .weights = floats(weights)},
        {.inverse = true, .output_scale = 1.0f / static_cast<float>(length), .angle_scale = 0.37f},
    };
    for (const host::DftOptions& o : options) {
      // The index space is smaller for one-sided output, so it is asked for with each set of
      // options. The buffer then holds two planes of n words, the second starting at out + n.
      const int32_t n = host::dft_index_space(length, o.one_sided);
      r.parallel("length " + std::to_string(length), n, 2 * static_cast<size_t>(n), Words::floats,
                 [&](uint32_t* out) { return host::make_dft_matrix_record(length, floats(out), floats(out + n), o); });
    }
  }
}

void dft_matrix_complex(Recorder& r) {
  Values v(101);
  for (int32_t length : {7, 12}) {
    const Buffer weights = v.uniform(static_cast<size_t>(length), 0.0f, 1.0f);
    for (bool planar : {false, true})
      for (const host::DftOptions& o :
           {host::DftOptions{}, host::DftOptions{.inverse = true, .one_sided = true, .weights = floats(weights)}}) {
        const int32_t n = host::dft_index_space(length, o.one_sided);
        // The output has 2 * n words whether the two parts are interleaved or planar, so just the
        // flag passed to the builder changes.
        r.parallel("length " + std::to_string(length), n, 2 * static_cast<size_t>(n), Words::floats,
                   [&](uint32_t* out) { return host::make_dft_matrix_complex_record(length, floats(out), planar, o); });
      }
  }
}

void complex_split(Recorder& r) {
  Values v(102);
  for (int32_t length : {7, 8, 13})
    for (bool planar : {false, true})
      for (float scale : {1.0f, 0.5f, -3.0f}) {
        // Counts complex elements, 3 rows of length each; the input therefore has 2 * n words and
        // the output two planes of n. The case with length 13 has n = 39.
        const int32_t n = 3 * length;
        const Buffer in = v.any_floats(2 * static_cast<size_t>(n));
        r.parallel("3 rows of " + std::to_string(length), n, 2 * static_cast<size_t>(n), Words::floats,
                   [&](uint32_t* out) {
                     return host::make_complex_split_record(floats(in), length, planar, floats(out), floats(out + n),
                                                            scale);
                   });
      }
}

// A window has no input, so length and the periodic flag are the whole case. Length 1 is the edge
// where a symmetric window's usual divisor, length - 1, is 0. The three window kernels share this
// function.
void window(Recorder& r) {
  for (int32_t length : {1, 2, 7, 8, 9, 21, 64})
    for (bool periodic : {true, false})
      r.parallel("length " + std::to_string(length), length, static_cast<size_t>(length), Words::floats,
                 [&](uint32_t* out) { return host::make_window_record(floats(out), length, periodic); });
}

// The name views a string literal, which lives as long as the program, so the table can be
// constexpr and owns nothing.
struct Entry {
  std::string_view name;
  CorpusFn fn;
};

constexpr auto kI = Type::i32;
constexpr auto kF = Type::f32;
constexpr auto kBits = Words::bits;
constexpr auto kFloats = Words::floats;

// Joins catalogue names to corpus functions; several names may share a function. Each name must
// match the catalogue's spelling exactly, since a row not found here is reported as an error by
// run_all. The order has no effect on digests, as every row gets its own Recorder and the
// generators are seeded inside the functions.
constexpr Entry kCorpus[] = {
    {"zero_fill_b32", zero_fill},
    {"copy_inline_values_b32", copy_inline_values},
    {"copy_range_b32", copy_range},
    {"fill_value_b32", fill_value},
    // int32 operands and results
    {"add_i32", broadcast<kI, kI, kBits>},
    {"subtract_i32", broadcast<kI, kI, kBits>},
    {"mul_i32", broadcast<kI, kI, kBits>},
    {"min_i32", broadcast<kI, kI, kBits>},
    {"max_i32", broadcast<kI, kI, kBits>},
    {"and_i32", broadcast<kI, kI, kBits>},
    {"or_i32", broadcast<kI, kI, kBits>},
    {"xor_i32", broadcast<kI, kI, kBits>},
    {"equal_i32", broadcast<kI, kI, kBits>},
    {"not_equal_i32", broadcast<kI, kI, kBits>},
    {"less_i32", broadcast<kI, kI, kBits>},
    {"less_equal_i32", broadcast<kI, kI, kBits>},
    {"greater_i32", broadcast<kI, kI, kBits>},
    {"greater_equal_i32", broadcast<kI, kI, kBits>},
    {"div_i32", broadcast<kI, kI, kBits>},
    {"rem_i32", broadcast<kI, kI, kBits>},
    {"mod_i32", broadcast<kI, kI, kBits>},
    {"floor_div_i32", broadcast<kI, kI, kBits>},
    {"pow_i32", broadcast<kI, kI, kBits>},
    {"pow_i32_exp_f32", broadcast<kI, kF, kBits>},
    // float operands and results
    {"add_f32", broadcast<kF, kF, kFloats>},
    {"subtract_f32", broadcast<kF, kF, kFloats>},
    {"mul_f32", broadcast<kF, kF, kFloats>},
    {"div_f32", broadcast<kF, kF, kFloats>},
    {"min_f32", broadcast<kF, kF, kFloats>},
    {"max_f32", broadcast<kF, kF, kFloats>},
    {"trunc_div_f32", broadcast<kF, kF, kFloats>},
    {"floor_div_f32", broadcast<kF, kF, kFloats>},
    {"fmod_f32", broadcast<kF, kF, kFloats>},
    {"mod_f32", broadcast<kF, kF, kFloats>},
    {"prelu_f32", broadcast<kF, kF, kFloats>},
    {"pow_f32", broadcast<kF, kF, kFloats>},
    {"pow_f32_exp_i32", broadcast<kF, kI, kFloats>},
    {"atan2_f32", broadcast<kF, kF, kFloats>},
    {"linear_combination_f32", linear_combination},
    // float comparisons: int32 results
    {"equal_f32", broadcast<kF, kF, kBits>},
    {"not_equal_f32", broadcast<kF, kF, kBits>},
    {"less_f32", broadcast<kF, kF, kBits>},
    {"less_equal_f32", broadcast<kF, kF, kBits>},
    {"greater_f32", broadcast<kF, kF, kBits>},
    {"greater_equal_f32", broadcast<kF, kF, kBits>},
    // one input
    {"sigmoid_f32", unary},
    {"tanh_f32", unary},
    {"gelu_f32", unary},
    {"mish_f32", unary},
    {"relu_f32", unary},
    {"relu6_f32", unary},
    {"swish_f32", swish},
    {"linear_abs_f32", linear_abs},
    {"clip_f32", clip_f32},
    {"clip_i32", clip_i32},
    {"max_scalar_f32", scalar_f32},
    {"min_scalar_f32", scalar_f32},
    {"max_scalar_i32", scalar_i32},
    {"min_scalar_i32", scalar_i32},
    // the other families
    {"matmul_f32", matmul},
    {"reduce_sum_f32", reduce_sum},
    {"expand_b32", expand},
    {"strided_slice_b32", strided_slice},
    {"strided_slice_assign_b32", strided_slice_assign},
    {"strided_copy_b32", strided_copy},
    {"copy_blocks_b32", copy_blocks},
    {"where_b32", where},
    {"one_hot_b32", one_hot},
    {"triangle_upper_b32", triangle},
    {"triangle_lower_b32", triangle},
    {"gather_b32", gather},
    {"gather_elements_b32", gather_elements},
    {"gather_elements_flat_b32", gather_elements_flat},
    {"gather_nd_b32", gather_nd},
    {"scatter_elements_f32", scatter_elements<kF>},
    {"scatter_elements_i32", scatter_elements<kI>},
    {"scatter_elements_flat_f32", scatter_elements_flat<kF>},
    {"scatter_elements_flat_i32", scatter_elements_flat<kI>},
    {"scatter_nd_f32", scatter_nd<kF>},
    {"scatter_nd_i32", scatter_nd<kI>},
    {"random_uniform_f32", random_uniform},
    {"random_normal_f32", random_normal},
    {"random_bernoulli_f32", random_bernoulli},
    {"sample_categorical_i32", sample_categorical},
    {"normalization_apply_f32", normalization_apply},
    {"conv_transpose_f32", conv_transpose},
    {"col2im_f32", col2im},
    {"grid_sample_2d_f32", grid_sample_2d},
    {"grid_sample_3d_f32", grid_sample_3d},
    {"nms_output_i32", nms_output},
    {"dft_matrix_f32", dft_matrix},
    {"dft_matrix_complex_f32", dft_matrix_complex},
    {"complex_split_f32", complex_split},
    {"hann_window_f32", window},
    {"hamming_window_f32", window},
    {"blackman_window_f32", window},
};

}  // namespace

CorpusFn find_corpus(std::string_view kernel_name) {
  // A linear search is enough, as run_all asks once per catalogue row. If a name stood in the
  // table twice, the first entry would win.
  for (const Entry& e : kCorpus)
    if (e.name == kernel_name) return e.fn;
  // run_all turns this null into the row's error text and goes on with the next row.
  return nullptr;
}

}  // namespace tk::golden
