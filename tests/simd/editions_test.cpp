// The processor's edition of the vector layer against the emulated edition,
// operation by operation: every operation runs on the same lanes in both, on
// special values (signed zeros, infinities, quiet and signalling NaNs with
// payloads, subnormals, the edges of int32 and of the integral floats, ties)
// and on random bit patterns, and the results must agree bit for bit, NaN
// payloads included on x86-64 (whose NaN rules the emulated edition states);
// elsewhere a NaN must meet a NaN, whatever its payload, since no definition
// fixes payloads and processors choose them differently. The emulated
// edition is the written meaning of each operation, so a difference names an
// operation whose edition strays from it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include "kernels/simd/avx2.h"
#elif defined(__aarch64__)
#include "kernels/simd/neon.h"
#endif
#include "kernels/simd/emulated.h"
#include "kernels/simd/partial.h"

namespace {

// The x86 types carry vector attributes that template arguments drop; only
// their size and bytes matter here.
#pragma GCC diagnostic ignored "-Wignored-attributes"

namespace nat = tk::simd;
namespace emu = tk::simd::emulated_edition;

// ---- the emulated twin of each of the processor's types ---------------------

// Never called: Twin<T> is the type these return, the emulated type of the
// same name for each vector type of the processor's edition.
[[maybe_unused]] emu::f32x8 twin(nat::f32x8) { return {}; }
[[maybe_unused]] emu::i32x8 twin(nat::i32x8) { return {}; }
[[maybe_unused]] emu::f64x4 twin(nat::f64x4) { return {}; }
[[maybe_unused]] emu::i64x4 twin(nat::i64x4) { return {}; }
[[maybe_unused]] emu::f32x4 twin(nat::f32x4) { return {}; }
[[maybe_unused]] emu::i32x4 twin(nat::i32x4) { return {}; }
// Overload resolution prefers the plain functions above for the vector types; any other type lands
// here and is its own twin. A new vector type needs its own overload, or its twin would be the
// processor's type. It has no body, as it is only named inside decltype.
template <class T>
T twin(T);  // scalars are the same in both
template <class T>
using Twin = decltype(twin(std::declval<T>()));

// ---- lane values ------------------------------------------------------------

constexpr uint32_t kF32Special[] = {
    0x00000000, 0x80000000, 0x3f800000, 0xbf800000, 0x3f000000, 0xbf000000,  // 0, 1, 0.5
    0x3fc00000, 0x40200000, 0xc0200000, 0x4b000000, 0xcb000000, 0x4affffff,  // 1.5, 2.5, 2^23
    0x4b7fffff, 0x4effffff, 0x4f000000, 0xcf000000, 0xcf000001, 0x7f7fffff,  // 2^31 edges, max
    0x00000001, 0x807fffff, 0x00800000, 0x7f800000, 0xff800000,              // subnormal, inf
    0x7fc00000, 0xffc00000, 0x7fc12345, 0xff812345, 0x7f800001, 0xffbfffff,  // NaNs
    0x3effffff, 0x3f7fffff, 0xbeffffff, 0x40490fdb, 0x34000000};
// Written as bit patterns because signalling NaNs and payloads have no ordinary literals, and
// because the lanes are filled by copying bytes.
constexpr uint64_t kF64Special[] = {
    0x0000000000000000, 0x8000000000000000, 0x3ff0000000000000, 0xbff0000000000000,
    0x3fe0000000000000, 0x4004000000000000, 0x4330000000000000, 0xc330000000000000,
    0x41dfffffffc00000, 0x41e0000000000000, 0xc1e0000000000000, 0xc1e0000000200000,
    0x41dfffffffe00000, 0x7fefffffffffffff, 0x0000000000000001, 0x7ff0000000000000,
    0xfff0000000000000, 0x7ff8000000000000, 0xfff8000000000000, 0x7ff8123456789abc,
    0x7ff0000000000001, 0xfff4000000000001, 0x36a0000000000000, 0x47efffffe0000000};
// INT32_MIN and -1 are both here, so a division can meet the one quotient that int32 cannot hold,
// and 31 and 32 lie on either side of the largest valid shift of a 32-bit lane.
constexpr int32_t kI32Special[] = {0, 1, -1, 2, 7, 8, 31, 32, INT32_MAX, INT32_MIN, INT32_MIN + 1, 0x55555555,
                                   -3, 1 << 30};

// The kind says which values fill the lanes, separately from the type that holds them: the int64
// vectors below, for example, are filled with the f64 kind.
enum class Kind { f32, f64, i32, mask32, mask64, index, offset };

// A vector or scalar of type T filled lane by lane: from the special values
// (in every lane position, paired with every other one over the rounds) or
// from random bits.
class LaneSource {
 public:
  // The seed fixes the whole sequence, so the arguments depend only on the seed and on the order
  // of the calls to make().
  explicit LaneSource(uint32_t seed) : rng_(seed) {}

  // Builds the value as 32-bit words and copies the bytes into T, so that one function serves
  // vectors and scalars alike. Random numbers are drawn in lane order, which makes the order of
  // calls part of the result.
  template <class T>
  T make(Kind kind, int round) {
    // 8 for a 32-byte vector, 4 for a half vector, 2 for a double or int64, 1 for a float or
    // int32.
    constexpr int words = sizeof(T) / 4;
    uint32_t w[words > 0 ? words : 1] = {};
    if (kind == Kind::f64 || kind == Kind::mask64) {
      // 64-bit kinds fill two words at a time. A type of one word still gets one pass, which
      // copies just the first four bytes of the value.
      for (int j = 0; j < words / 2 || (words == 1 && j == 0); ++j) {
        const uint64_t v = lane64(kind, round, j);
        std::memcpy(reinterpret_cast<char*>(w) + 8 * j, &v, words == 1 ? 4 : 8);
      }
    } else {
      for (int j = 0; j < words; ++j) w[j] = lane32(kind, round, j);
    }
    T out;
    // Copying bytes leaves a signalling NaN as it is; passing it through a floating-point
    // conversion could quiet it.
    std::memcpy(&out, w, sizeof(T));
    return out;
  }

 private:
  uint32_t lane32(Kind kind, int round, int j) {
    // Even rounds use the special values and odd rounds random bits, so kRounds is split evenly
    // between them.
    const bool special = round % 2 == 0;
    // The start moves by 7 per special round and 3 per lane, with 0 to 4 added at random. Round 4,
    // lane 2 starts at 2 * 7 + 2 * 3 = 20 and picks one of entries 20 to 24; the modulo below
    // wraps it to the size of the table.
    const size_t pick = static_cast<size_t>(round / 2) * 7 + static_cast<size_t>(j) * 3 + rng_() % 5;
    switch (kind) {
      case Kind::f32: return special ? kF32Special[pick % std::size(kF32Special)] : rng_();
      case Kind::i32:
        return special ? static_cast<uint32_t>(kI32Special[pick % std::size(kI32Special)]) : rng_();
      // Mask lanes are all ones or all zeros in every round, whatever the round's parity, so
      // operations that take masks are compared on whole-lane masks and on nothing in between.
      case Kind::mask32: return rng_() % 2 ? 0xffffffffu : 0u;
      // Odd rounds pass any 32-bit pattern, so permute and the shifts by lanes must also agree on
      // indices outside 0 to 7.
      case Kind::index: return special ? rng_() % 8 : rng_();
      case Kind::offset: return rng_() % 64;
      // Reached by no call from make(), which sends the two 64-bit kinds to lane64.
      default: return 0;
    }
  }
  uint64_t lane64(Kind kind, int round, int j) {
    if (kind == Kind::mask64) return rng_() % 2 ? ~0ull : 0ull;
    // The same scheme as in lane32 with other steps: round 2, lane 1 starts at 5 + 3 = 8 and picks
    // one of entries 8 to 14.
    if (round % 2 == 0) return kF64Special[(static_cast<size_t>(round / 2) * 5 + j * 3 + rng_() % 7) % std::size(kF64Special)];
    return (uint64_t{rng_()} << 32) | rng_();
  }

  // The state runs on across lanes, arguments and rounds, so two arguments of the same kind in the
  // same round are still drawn separately.
  std::mt19937 rng_;
};

template <class T>
std::string hex(const T& v) {
  std::string s;
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  // Goes from the last byte to the first, with an underscore between 32-bit words. On a
  // little-endian machine each word then reads as a number and lane 0 stands last: the float 1.0
  // prints as 3f800000.
  for (size_t i = sizeof(T); i-- > 0;) {
    static const char digits[] = "0123456789abcdef";
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
    if (i % 4 == 0 && i) s += '_';
  }
  return s;
}

constexpr int kRounds = 4000;

// The lanes of a result, where they are floating-point values.
template <class T>
struct FloatLanes {
  using type = void;
};
// Types without a specialization keep void and must match byte for byte. That covers the integer
// vectors, bool and the local structs which the lane movement tests return.
template <>
struct FloatLanes<nat::f32x8> {
  using type = float;
};
template <>
struct FloatLanes<nat::f32x4> {
  using type = float;
};
template <>
struct FloatLanes<float> {
  using type = float;
};
template <>
struct FloatLanes<nat::f64x4> {
  using type = double;
};
template <>
struct FloatLanes<double> {
  using type = double;
};

#if defined(__x86_64__)
constexpr bool kSameNaNs = true;
#else
constexpr bool kSameNaNs = false;
#endif

// Whether the edition's result is the emulated one: the same bytes, or where
// payloads are the processor's own, a NaN in every lane where it should be.
template <class N, class E>
bool same_result(const N& got, const E& want) {
  // A result whose size differs between the editions could not be compared as bytes, so it stops
  // the build.
  static_assert(sizeof(got) == sizeof(want));
  // Equal bytes settle most cases at once, including equal NaNs; what follows looks only at
  // results that differ somewhere.
  if (std::memcmp(&got, &want, sizeof(got)) == 0) return true;
  using Lane = typename FloatLanes<N>::type;
  // Decided at compile time because the branch below declares arrays of Lane, which would not
  // compile for void.
  if constexpr (kSameNaNs || std::is_void_v<Lane>) {
    return false;
  } else {
    Lane a[sizeof(N) / sizeof(Lane)], b[sizeof(N) / sizeof(Lane)];
    std::memcpy(a, &got, sizeof(got));
    std::memcpy(b, &want, sizeof(want));
    // x != x holds only for a NaN. A lane passes if its bytes agree or if both sides are NaN:
    // 0x7fc00000 against 0xffc00000 passes, while +0 against -0 still fails.
    for (size_t j = 0; j < std::size(a); ++j)
      if (std::memcmp(&a[j], &b[j], sizeof(Lane)) != 0 && !(a[j] != a[j] && b[j] != b[j])) return false;
    return true;
  }
}

// Runs `native` and `emulated` on the same arguments, of the kinds given, and
// compares the results' bytes.
template <class... Args, class N, class E>
void check(const char* name, std::array<Kind, sizeof...(Args)> kinds, N native, E emulated) {
  // Seeding from the name gives each operation its own sequence, which is the same on every run
  // with one standard library. Renaming a check therefore changes its inputs.
  LaneSource source(static_cast<uint32_t>(std::hash<std::string>{}(name)));
  for (int round = 0; round < kRounds; ++round) {
    // The same arguments are kept twice, in the processor's types and in the emulated ones. The
    // twins are copied from args byte by byte and never drawn afresh, since a second draw would
    // give other values.
    std::tuple<Args...> args;
    std::tuple<Twin<Args>...> twins;
    // Each argument made from its kind, and copied into its twin.
    [&]<size_t... i>(std::index_sequence<i...>) {
      ((std::get<i>(args) = source.make<std::tuple_element_t<i, std::tuple<Args...>>>(kinds[i], round)), ...);
      ((std::memcpy(&std::get<i>(twins), &std::get<i>(args), sizeof(std::get<i>(args)))), ...);
    }(std::index_sequence_for<Args...>{});
    const auto got = std::apply(native, args);
    const auto want = std::apply(emulated, twins);
    if (!same_result(got, want)) {
      std::string in;
      std::apply([&](const auto&... a) { ((in += " " + hex(a)), ...); }, args);
      // FAIL returns from check() alone, so an operation stops at its first differing round and
      // the remaining operations of the test still run.
      FAIL() << name << " on" << in << ": edition " << hex(got) << ", emulated " << hex(want);
    }
  }
}

// The same expression written once for both editions: `s` names the edition.
#define TK_BOTH(params, expr)                                \
  [] params {                                                \
    namespace s = nat;                                       \
    return expr;                                             \
  },                                                         \
      [] params {                                            \
        namespace s = emu;                                   \
        return expr;                                         \
      }

using F = nat::f32x8;
using I = nat::i32x8;
using D = nat::f64x4;
using L = nat::i64x4;
using FH = nat::f32x4;
using IH = nat::i32x4;
// Short names for the argument lists below. Each check needs as many kinds as type arguments,
// since the array's size is taken from their number.
constexpr Kind f32 = Kind::f32, f64 = Kind::f64, i32 = Kind::i32, m32 = Kind::mask32, m64 = Kind::mask64,
               idx = Kind::index;

TEST(SimdEditions, FloatArithmetic) {
  check<F, F>("add", {f32, f32}, TK_BOTH((auto x, auto y), s::add(x, y)));
  check<F, F>("sub", {f32, f32}, TK_BOTH((auto x, auto y), s::sub(x, y)));
  check<F, F>("mul", {f32, f32}, TK_BOTH((auto x, auto y), s::mul(x, y)));
  check<F, F>("div", {f32, f32}, TK_BOTH((auto x, auto y), s::div(x, y)));
  // A fused product and sum rounds once, a separate one twice, and random lanes tell the two apart
  // in the last bit. Both editions must therefore round equally often.
  check<F, F, F>("mul_add", {f32, f32, f32}, TK_BOTH((auto x, auto y, auto z), s::detail::mul_add(x, y, z)));
  check<F, F, F>("mul_sub", {f32, f32, f32}, TK_BOTH((auto x, auto y, auto z), s::detail::mul_sub(x, y, z)));
  // Negative lanes give a NaN made by the operation itself. Where kSameNaNs holds, its sign and
  // payload must match too.
  check<F>("sqrt", {f32}, TK_BOTH((auto x), s::sqrt(x)));
  check<F>("abs", {f32}, TK_BOTH((auto x), s::abs(x)));
  // The order of the operands matters for min and max: a NaN on one side, or zeros of opposite
  // sign, are the inputs where two plausible definitions return different bits.
  check<F, F>("min", {f32, f32}, TK_BOTH((auto x, auto y), s::min(x, y)));
  check<F, F>("max", {f32, f32}, TK_BOTH((auto x, auto y), s::max(x, y)));
  // These take plain floats, so each round compares a single value, and the NaN rule of
  // same_result applies through FloatLanes<float>.
  check<float, float>("add_one", {f32, f32}, TK_BOTH((float x, float y), s::add_one(x, y)));
  check<float, float>("mul_one", {f32, f32}, TK_BOTH((float x, float y), s::mul_one(x, y)));
}

TEST(SimdEditions, DoubleArithmetic) {
  check<D, D>("add64", {f64, f64}, TK_BOTH((auto x, auto y), s::add(x, y)));
  check<D, D>("sub64", {f64, f64}, TK_BOTH((auto x, auto y), s::sub(x, y)));
  check<D, D>("mul64", {f64, f64}, TK_BOTH((auto x, auto y), s::mul(x, y)));
  check<D, D>("div64", {f64, f64}, TK_BOTH((auto x, auto y), s::div(x, y)));
  check<D, D, D>("mul_add64", {f64, f64, f64}, TK_BOTH((auto x, auto y, auto z), s::detail::mul_add(x, y, z)));
  check<D>("abs64", {f64}, TK_BOTH((auto x), s::abs(x)));
  check<D, D>("min64", {f64, f64}, TK_BOTH((auto x, auto y), s::min(x, y)));
  check<D, D>("max64", {f64, f64}, TK_BOTH((auto x, auto y), s::max(x, y)));
}

// The sign of a zero result counts here: truncating -0.5 gives -0, and an edition that returned +0
// would fail on the bytes. The ties 0.5, 1.5 and 2.5 among the special values tell rounding to
// even from rounding away from zero.
TEST(SimdEditions, Roundings) {
  check<F>("trunc", {f32}, TK_BOTH((auto x), s::trunc(x)));
  check<F>("floor", {f32}, TK_BOTH((auto x), s::floor(x)));
  check<F>("round_nearest", {f32}, TK_BOTH((auto x), s::round_nearest(x)));
  check<D>("trunc64", {f64}, TK_BOTH((auto x), s::trunc(x)));
  check<D>("floor64", {f64}, TK_BOTH((auto x), s::floor(x)));
  check<D>("round_nearest64", {f64}, TK_BOTH((auto x), s::round_nearest(x)));
}

TEST(SimdEditions, Conversions) {
  // NaNs, infinities and values of 2^31 and above have no int32 counterpart. The editions must
  // still produce the same lane for them, since integer results get no allowance in same_result.
  check<F>("to_i32_nearest", {f32}, TK_BOTH((auto x), s::to_i32_nearest(x)));
  check<F>("to_i32_trunc", {f32}, TK_BOTH((auto x), s::to_i32_trunc(x)));
  // Integers beyond 2^24 need not be exact in float, so this also compares the rounding: INT32_MAX
  // becomes 2^31 when rounded to nearest.
  check<I>("to_f32", {i32}, TK_BOTH((auto x), s::to_f32(x)));
  check<F>("widen_lower", {f32}, TK_BOTH((auto x), s::widen_lower(x)));
  check<F>("widen_upper", {f32}, TK_BOTH((auto x), s::widen_upper(x)));
  check<I>("widen_lower_i32", {i32}, TK_BOTH((auto x), s::widen_lower(x)));
  check<I>("widen_upper_i32", {i32}, TK_BOTH((auto x), s::widen_upper(x)));
  check<FH>("widen_f32x4", {f32}, TK_BOTH((auto x), s::widen(x)));
  check<IH>("widen_i32x4", {i32}, TK_BOTH((auto x), s::widen(x)));
  // Random doubles mostly lie outside the range of float, so overflow to infinity and underflow
  // towards zero are compared here along with the rounding.
  check<D>("narrow_to_f32", {f64}, TK_BOTH((auto x), s::narrow_to_f32(x)));
  check<D>("truncate_to_i32", {f64}, TK_BOTH((auto x), s::truncate_to_i32(x)));
  check<D>("round_to_i32", {f64}, TK_BOTH((auto x), s::round_to_i32(x)));
  check<IH>("widen_i64", {i32}, TK_BOTH((auto x), s::widen_i64(x)));
  check<F>("bits", {f32}, TK_BOTH((auto x), s::bits(x)));
  check<D>("bits64", {f64}, TK_BOTH((auto x), s::bits(x)));
  check<I>("from_bits", {i32}, TK_BOTH((auto x), s::from_bits(x)));
  // The argument is an int64 vector, but it is filled with double patterns so that the special
  // doubles pass through the reinterpretation.
  check<L>("from_bits_f64", {f64}, TK_BOTH((auto x), s::from_bits_f64(x)));
  check<F>("first_lane", {f32}, TK_BOTH((auto x), s::first_lane(x)));
  check<I>("first_lane_i32", {i32}, TK_BOTH((auto x), s::first_lane(x)));
  check<D>("first_lane_f64", {f64}, TK_BOTH((auto x), s::first_lane(x)));
  // The scalar splats take one scalar and return a full vector, so every lane of the result is
  // compared although only one value goes in.
  check<float>("splat", {f32}, TK_BOTH((float x), s::splat(x)));
  check<double>("splat64", {f64}, TK_BOTH((double x), s::splat(x)));
  check<int32_t>("splat_i32", {i32}, TK_BOTH((int32_t x), s::splat(x)));
}

TEST(SimdEditions, ComparisonsAndMasks) {
  // The masks are compared as bytes, so the form of a true lane matters as well as its truth. NaN
  // lanes are included: ne is true for them and the other five comparisons are false.
  check<F, F>("eq", {f32, f32}, TK_BOTH((auto x, auto y), s::eq(x, y)));
  check<F, F>("ne", {f32, f32}, TK_BOTH((auto x, auto y), s::ne(x, y)));
  check<F, F>("lt", {f32, f32}, TK_BOTH((auto x, auto y), s::lt(x, y)));
  check<F, F>("le", {f32, f32}, TK_BOTH((auto x, auto y), s::le(x, y)));
  check<F, F>("gt", {f32, f32}, TK_BOTH((auto x, auto y), s::gt(x, y)));
  check<F, F>("ge", {f32, f32}, TK_BOTH((auto x, auto y), s::ge(x, y)));
  check<F>("is_nan", {f32}, TK_BOTH((auto x), s::is_nan(x)));
  check<F, F>("either_nan", {f32, f32}, TK_BOTH((auto x, auto y), s::either_nan(x, y)));
  check<D, D>("eq64", {f64, f64}, TK_BOTH((auto x, auto y), s::eq(x, y)));
  check<D, D>("ne64", {f64, f64}, TK_BOTH((auto x, auto y), s::ne(x, y)));
  check<D, D>("lt64", {f64, f64}, TK_BOTH((auto x, auto y), s::lt(x, y)));
  check<D, D>("le64", {f64, f64}, TK_BOTH((auto x, auto y), s::le(x, y)));
  check<D, D>("gt64", {f64, f64}, TK_BOTH((auto x, auto y), s::gt(x, y)));
  check<D, D>("ge64", {f64, f64}, TK_BOTH((auto x, auto y), s::ge(x, y)));
  check<D>("is_nan64", {f64}, TK_BOTH((auto x), s::is_nan(x)));
  check<F, F, F>("select", {m32, f32, f32}, TK_BOTH((auto m, auto x, auto y), s::select(m, x, y)));
  check<I, I, I>("select_i32", {m32, i32, i32}, TK_BOTH((auto m, auto x, auto y), s::select(m, x, y)));
  check<D, D, D>("select64", {m64, f64, f64}, TK_BOTH((auto m, auto x, auto y), s::select(m, x, y)));
  check<F>("to_01", {m32}, TK_BOTH((auto m), s::to_01(m)));
  check<I>("to_01_i32", {m32}, TK_BOTH((auto m), s::to_01(m)));
  check<I>("to_01_negated", {m32}, TK_BOTH((auto m), s::to_01_negated(m)));
  check<F>("any", {m32}, TK_BOTH((auto m), s::any(m)));
  check<F>("all", {m32}, TK_BOTH((auto m), s::all(m)));
  check<D>("any64", {m64}, TK_BOTH((auto m), s::any(m)));
  check<I>("any_i32", {m32}, TK_BOTH((auto m), s::any(m)));
  check<F>("mask_bits", {m32}, TK_BOTH((auto m), s::mask_bits(m)));
  check<I>("as_f32_mask", {m32}, TK_BOTH((auto m), s::as_f32_mask(m)));
  check<F>("as_i32_mask", {m32}, TK_BOTH((auto m), s::as_i32_mask(m)));
  // Offsets run from 0 to 63 and the modulo brings them to 0 to 8, so the empty and the full mask
  // both occur: 18 gives 0 and 17 gives 8.
  check<int32_t>("first_lanes", {Kind::offset}, TK_BOTH((int32_t n), s::first_lanes(n % 9)));
}

TEST(SimdEditions, Bitwise) {
  check<F, F>("bit_and", {f32, f32}, TK_BOTH((auto x, auto y), s::bit_and(x, y)));
  check<F, F>("bit_or", {f32, f32}, TK_BOTH((auto x, auto y), s::bit_or(x, y)));
  check<F, F>("bit_xor", {f32, f32}, TK_BOTH((auto x, auto y), s::bit_xor(x, y)));
  // and_not is not symmetric, so swapped operands in one edition would show on random lanes.
  check<F, F>("and_not", {f32, f32}, TK_BOTH((auto x, auto y), s::and_not(x, y)));
  check<F, F>("mask_or", {m32, m32}, TK_BOTH((auto x, auto y), s::mask_or(x, y)));
  check<F, F>("mask_and", {m32, m32}, TK_BOTH((auto x, auto y), s::mask_and(x, y)));
  check<D, D>("bit_and64", {f64, f64}, TK_BOTH((auto x, auto y), s::bit_and(x, y)));
  check<D, D>("bit_or64", {f64, f64}, TK_BOTH((auto x, auto y), s::bit_or(x, y)));
  check<D, D>("bit_xor64", {f64, f64}, TK_BOTH((auto x, auto y), s::bit_xor(x, y)));
  check<D, D>("and_not64", {f64, f64}, TK_BOTH((auto x, auto y), s::and_not(x, y)));
  check<D, D>("mask_or64", {m64, m64}, TK_BOTH((auto x, auto y), s::mask_or(x, y)));
  check<D, D>("mask_and64", {m64, m64}, TK_BOTH((auto x, auto y), s::mask_and(x, y)));
}

TEST(SimdEditions, IntegerArithmetic) {
  // Large operands overflow int32 in these operations. The results compared include the wrapped
  // ones, so both editions have to define overflow in the same way.
  check<I, I>("add_i32", {i32, i32}, TK_BOTH((auto x, auto y), s::add(x, y)));
  check<I, I>("sub_i32", {i32, i32}, TK_BOTH((auto x, auto y), s::sub(x, y)));
  check<I, I>("mul_lo", {i32, i32}, TK_BOTH((auto x, auto y), s::mul_lo(x, y)));
  check<I, I>("min_i32", {i32, i32}, TK_BOTH((auto x, auto y), s::min(x, y)));
  check<I, I>("max_i32", {i32, i32}, TK_BOTH((auto x, auto y), s::max(x, y)));
  check<I, I>("bit_and_i32", {i32, i32}, TK_BOTH((auto x, auto y), s::bit_and(x, y)));
  check<I, I>("bit_or_i32", {i32, i32}, TK_BOTH((auto x, auto y), s::bit_or(x, y)));
  check<I, I>("bit_xor_i32", {i32, i32}, TK_BOTH((auto x, auto y), s::bit_xor(x, y)));
  check<I, I>("and_not_i32", {i32, i32}, TK_BOTH((auto x, auto y), s::and_not(x, y)));
  check<I, I>("eq_i32", {i32, i32}, TK_BOTH((auto x, auto y), s::eq(x, y)));
  check<I, I>("gt_i32", {i32, i32}, TK_BOTH((auto x, auto y), s::gt(x, y)));
  // The divisor never 0 (the operation's precondition): 0 lanes become 1.
  check<I, I>("div_trunc_nonzero", {i32, i32}, TK_BOTH((auto x, auto y), s::div_trunc_nonzero(x, s::select(s::eq(y, s::zero_i32()), s::splat(int32_t{1}), y))));
  check<I, I>("shift_left by lanes", {i32, idx}, TK_BOTH((auto x, auto n), s::shift_left(x, n)));
  // The mask of 63 brings any int32 to a count from 0 to 63: -1 becomes 63, 32 stays 32 and
  // INT32_MIN becomes 0. Counts at and beyond the lane width are thus compared as well.
  check<I, I>("shift_left by lanes 0..40", {i32, i32},
              TK_BOTH((auto x, auto n), s::shift_left(x, s::bit_and(n, s::splat(int32_t{63})))));
  // Constant shifts are template arguments and each count is separate code, so the ends 0 and 31
  // are tried along with a count between them.
  check<I>("shift_left<0>", {i32}, TK_BOTH((auto x), s::shift_left<0>(x)));
  check<I>("shift_left<7>", {i32}, TK_BOTH((auto x), s::shift_left<7>(x)));
  check<I>("shift_left<31>", {i32}, TK_BOTH((auto x), s::shift_left<31>(x)));
  check<I>("shift_right_logical<1>", {i32}, TK_BOTH((auto x), s::shift_right_logical<1>(x)));
  check<I>("shift_right_logical<31>", {i32}, TK_BOTH((auto x), s::shift_right_logical<31>(x)));
  check<I>("shift_right_arith<1>", {i32}, TK_BOTH((auto x), s::shift_right_arith<1>(x)));
  // Leaves only copies of the sign bit: -1 for a negative lane and 0 for any other.
  check<I>("shift_right_arith<31>", {i32}, TK_BOTH((auto x), s::shift_right_arith<31>(x)));
  // The lanes are double patterns read as 64-bit integers. An addition that failed to carry from
  // the low 32 bits into the high ones would differ on random lanes.
  check<L, L>("add_i64", {f64, f64}, TK_BOTH((auto x, auto y), s::add_i64(x, y)));
  check<L, L>("bit_and_i64", {f64, f64}, TK_BOTH((auto x, auto y), s::bit_and(x, y)));
  check<L, L>("bit_or_i64", {f64, f64}, TK_BOTH((auto x, auto y), s::bit_or(x, y)));
  check<L>("shift_left_i64<52>", {f64}, TK_BOTH((auto x), s::shift_left_i64<52>(x)));
  check<L>("shift_right_logical_i64<12>", {f64}, TK_BOTH((auto x), s::shift_right_logical_i64<12>(x)));
  check<int64_t>("splat_i64", {f64}, TK_BOTH((int64_t x), s::splat_i64(x)));
}

TEST(SimdEditions, LaneMovement) {
  // The index lanes are arbitrary in odd rounds, so this also fixes what an index above 7 or below
  // 0 selects.
  check<F, I>("permute", {f32, idx}, TK_BOTH((auto t, auto i), s::permute(t, i)));
  check<I, I>("permute_i32", {i32, idx}, TK_BOTH((auto t, auto i), s::permute(t, i)));
  check<F, I>("permute_within_halves", {f32, idx}, TK_BOTH((auto t, auto i), s::permute_within_halves(t, i)));
  check<I, I>("even_lanes", {i32, i32}, TK_BOTH((auto x, auto y), s::even_lanes(x, y)));
  check<I>("reverse_lanes", {i32}, TK_BOTH((auto x), s::reverse_lanes(x)));
  check<F, F>("even_lanes_per_half", {f32, f32}, TK_BOTH((auto x, auto y), s::even_lanes_per_half(x, y)));
  check<F, F>("odd_lanes_per_half", {f32, f32}, TK_BOTH((auto x, auto y), s::odd_lanes_per_half(x, y)));
  check<F, F>("interleave_lower_per_half", {f32, f32}, TK_BOTH((auto x, auto y), s::interleave_lower_per_half(x, y)));
  check<F, F>("interleave_upper_per_half", {f32, f32}, TK_BOTH((auto x, auto y), s::interleave_upper_per_half(x, y)));
  check<F>("swap_middle_pairs", {f32}, TK_BOTH((auto x), s::swap_middle_pairs(x)));
  check<F>("lower_half", {f32}, TK_BOTH((auto x), s::lower_half(x)));
  check<F>("upper_half", {f32}, TK_BOTH((auto x), s::upper_half(x)));
  check<I>("lower_half_i32", {i32}, TK_BOTH((auto x), s::lower_half(x)));
  check<I>("upper_half_i32", {i32}, TK_BOTH((auto x), s::upper_half(x)));
  check<FH, FH>("join", {f32, f32}, TK_BOTH((auto x, auto y), s::join(x, y)));
  check<IH, IH>("join_i32", {i32, i32}, TK_BOTH((auto x, auto y), s::join(x, y)));
  // interleave returns its two vectors through references, so the lambda gathers them in one
  // struct whose bytes can be compared. The parentheses around the lambda are needed: the comma in
  // the member declaration would otherwise split the macro's argument.
  check<F, F>("interleave", {f32, f32}, TK_BOTH((auto x, auto y), ([](auto a, auto b) {
                struct Pair {
                  decltype(a) lower, upper;
                } p;
                s::interleave(a, b, p.lower, p.upper);
                return p;
              }(x, y))));
  // The transposition works in place on an array of eight vectors, so the arguments are first
  // collected in a struct and the whole block is returned. It too is parenthesized to keep its
  // commas from the macro.
  check<I, I, I, I, I, I, I, I>("transpose8x8", {i32, i32, i32, i32, i32, i32, i32, i32},
                                TK_BOTH((auto a, auto b, auto c, auto d, auto e, auto f, auto g, auto h), ([&] {
                                  struct Block {
                                    decltype(a) r[8];
                                  } block{{a, b, c, d, e, f, g, h}};
                                  s::transpose8x8(block.r);
                                  return block;
                                }())));
}

// Memory operations read and write a guarded buffer through both editions;
// partial and masked ones must leave every element outside their lanes alone.
TEST(SimdEditions, LoadsStoresAndGathers) {
  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    alignas(32) int32_t src[64];
    for (int32_t& v : src) v = static_cast<int32_t>(rng());
    // The same memory seen as floats, so the float loads meet arbitrary bits, NaN patterns among
    // them.
    const float* fsrc = reinterpret_cast<const float*>(src);
    alignas(32) int32_t index_words[8], mask_words[8];
    for (int j = 0; j < 8; ++j) {
      // From 0 to 63, so each gather by single elements stays inside src.
      index_words[j] = static_cast<int32_t>(rng() % 64);
      mask_words[j] = rng() % 2 ? -1 : 0;
    }
    // At most 23, which leaves room for the longest read from an offset: deinterleave3 fills three
    // vectors of eight and ends at element 23 + 23 = 46.
    const int32_t offset = static_cast<int32_t>(rng() % 24);
    // Takes whole arrays as well as single vectors, since references keep the array type and its
    // size. An ASSERT inside a lambda leaves only the lambda, so the round goes on after a
    // difference.
    auto same = [&](const char* what, const auto& got, const auto& want) {
      static_assert(sizeof(got) == sizeof(want));
      ASSERT_EQ(0, std::memcmp(&got, &want, sizeof(got))) << what << ": " << hex(got) << " vs " << hex(want);
    };  // memory operations move bits: no NaN is made, every payload kept
    // Both editions load the same words, and the gathers and masked loads below build on these
    // vectors. If load itself is wrong, the first comparison says so before the others fail with
    // it.
    const nat::i32x8 ni = nat::load(index_words), nm = nat::load(mask_words);
    const emu::i32x8 ei = emu::load(index_words), em = emu::load(mask_words);
    same("load", nat::load(src + offset), emu::load(src + offset));
    same("load f32", nat::load(fsrc + offset), emu::load(fsrc + offset));
    same("gather", nat::gather(src, ni), emu::gather(src, ei));
    same("gather f32", nat::gather(fsrc, ni), emu::gather(fsrc, ei));
    same("gather_by_loads", nat::gather_by_loads(fsrc, ni), emu::gather_by_loads(fsrc, ei));
    same("gather_by_loads i32", nat::gather_by_loads(src, ni), emu::gather_by_loads(src, ei));
    // The indices are halved to 0 to 31 so that one counting pairs of words stays within src: pair
    // 31 is words 62 and 63.
    same("gather_pair_first", nat::gather_pair_first(fsrc, nat::shift_right_logical<1>(ni)),
         emu::gather_pair_first(fsrc, emu::shift_right_logical<1>(ei)));
    same("gather_masked", nat::gather_masked(src, ni, nm), emu::gather_masked(src, ei, em));
    same("load_masked", nat::load_masked(src + offset, nm), emu::load_masked(src + offset, em));
    same("load_masked f32", nat::load_masked(fsrc + offset, nm), emu::load_masked(fsrc + offset, em));
    // A double takes two words of src, hence the halved indices, and only four fit in a vector,
    // hence the lower half of the index lanes.
    same("gather f64", nat::gather(reinterpret_cast<const double*>(src), nat::lower_half(nat::shift_right_logical<1>(ni))),
         emu::gather(reinterpret_cast<const double*>(src), emu::lower_half(emu::shift_right_logical<1>(ei))));
    // Dividing by 2 turns the word offset into one in doubles, at most 11, so the last load ends
    // at word 29. It also keeps the address on a multiple of 8 bytes.
    same("load f64", nat::load(reinterpret_cast<const double*>(src) + offset / 2),
         emu::load(reinterpret_cast<const double*>(src) + offset / 2));
    // Modulo 63 keeps the first element of each pair at 62 or below, so that its second is still
    // inside src.
    same("load_pairs_at",
         nat::load_pairs_at(fsrc, index_words[0] % 63, index_words[1] % 63, index_words[2] % 63, index_words[3] % 63),
         emu::load_pairs_at(fsrc, index_words[0] % 63, index_words[1] % 63, index_words[2] % 63, index_words[3] % 63));
    {
      nat::f32x8 ne, no;
      emu::f32x8 ee, eo;
      nat::deinterleave(fsrc + offset, ne, no);
      emu::deinterleave(fsrc + offset, ee, eo);
      same("deinterleave even", ne, ee);
      same("deinterleave odd", no, eo);
      nat::f32x8 nx, ny, nz;
      emu::f32x8 ex, ey, ez;
      nat::deinterleave3(fsrc + offset, nx, ny, nz);
      emu::deinterleave3(fsrc + offset, ex, ey, ez);
      same("deinterleave3 x", nx, ex);
      same("deinterleave3 y", ny, ey);
      same("deinterleave3 z", nz, ez);
    }
    {
      const float* rows[8];
      // Row starts are multiples of 8 up to 48. With a column offset of at most 7 and eight
      // elements read, the last one is 48 + 7 + 7 = 62. The same start may occur for several rows.
      for (int l = 0; l < 8; ++l) rows[l] = fsrc + 8 * (index_words[l] % 7);
      nat::f32x8 nt[8];
      emu::f32x8 et[8];
      nat::load_transposed_8x8(rows, offset % 8, nt);
      emu::load_transposed_8x8(rows, offset % 8, et);
      same("load_transposed_8x8", nt, et);
      for (int half = 0; half < 2; ++half) {
        nat::f32x8 np[4], nq[4];
        emu::f32x8 ep[4], eq[4];
        nat::load_row_pairs(rows, offset % 8, half, np);
        emu::load_row_pairs(rows, offset % 8, half, ep);
        same("load_row_pairs", np, ep);
        // Takes the output of load_row_pairs in each edition, so a fault there would appear in
        // both comparisons; the first of the two names its source.
        nat::transpose_halves_4x4(np, nq);
        emu::transpose_halves_4x4(ep, eq);
        same("transpose_halves_4x4", nq, eq);
      }
      same("load_repeated_halves", nat::load_repeated_halves(fsrc + offset), emu::load_repeated_halves(fsrc + offset));
    }
    // with_count turns the run-time count into a type, because the operations inside take it as a
    // template argument. The counts run from 1 to 7: offset 16 gives 1 + 16 % 7 = 3.
    nat::with_count(1 + offset % 7, [&](auto count) {
      constexpr int32_t n = decltype(count)::value;
      same("load_first", nat::load_first<n>(src + offset), emu::load_first<n>(src + offset));
      same("load_first f32", nat::load_first<n>(fsrc + offset), emu::load_first<n>(fsrc + offset));
      alignas(32) int32_t a[16], b[16];
      // Both buffers start from the same filler and are compared whole, so a write outside the n
      // elements by one edition alone shows, before or after them.
      std::memset(a, 0x5a, sizeof a);
      std::memset(b, 0x5a, sizeof b);
      nat::store_first<n>(a + 4, nat::load(src + offset));
      emu::store_first<n>(b + 4, emu::load(src + offset));
      same("store_first", a, b);
      nat::store_first<n>(reinterpret_cast<float*>(a) + 4, nat::load(fsrc + offset));
      emu::store_first<n>(reinterpret_cast<float*>(b) + 4, emu::load(fsrc + offset));
      same("store_first f32", a, b);
      // A compile-time branch, so that load_few and store_few are instantiated only for the counts
      // 1 to 3. At a + 1 they reach element 3 at most and leave the elements stored from a + 4 on
      // untouched.
      if constexpr (n < 4) {
        same("load_few", nat::load_few<n>(src + offset), emu::load_few<n>(src + offset));
        nat::store_few<n>(a + 1, nat::lower_half(nat::load(src)));
        emu::store_few<n>(b + 1, emu::lower_half(emu::load(src)));
        same("store_few", a, b);
      }
    });
    {
      alignas(32) int32_t a[16], b[16];
      std::memset(a, 0x11, sizeof a);
      std::memset(b, 0x11, sizeof b);
      // Starts one element past the 32-byte boundary to try an unaligned store, and covers
      // elements 1 to 8. Element 0 must keep its filler.
      nat::store(a + 1, nat::load(src));
      emu::store(b + 1, emu::load(src));
      // Streaming stores need an aligned address, and a + 8 is 32 bytes into an aligned array. It
      // overlaps the store above in element 8, so the order counts: the final value there is
      // src[8], not src[7].
      nat::store_stream(a + 8, nat::load(src + 8));
      emu::store_stream(b + 8, emu::load(src + 8));
      // Streaming stores are weakly ordered on x86, so the sequence ends with a fence, as it would
      // in a kernel; each edition has its own form.
      nat::stream_fence();
      emu::stream_fence();
      same("store, store_stream", a, b);
    }
  }
}

// The run-time-count forms: every count from 0 to 8, against plain arrays.
TEST(SimdEditions, PartialVectorsOfARunTimeCount) {
  // All values differ and the signs alternate, so a lane that is shifted, swapped or repeated
  // cannot pass unnoticed.
  alignas(32) int32_t src[8] = {11, -22, 33, -44, 55, -66, 77, -88};
  // The ends matter: with 0 nothing may be stored and all loaded lanes are 0, and with 8 the
  // partial forms act as full ones.
  for (int32_t n = 0; n <= 8; ++n) {
    // stored has two elements before the target and at least two after it: with n = 8 the store
    // covers elements 2 to 9 of 12.
    alignas(32) int32_t loaded[8], stored[12];
    nat::store(loaded, nat::load_partial(src, n));
    for (int32_t j = 0; j < 8; ++j) EXPECT_EQ(loaded[j], j < n ? src[j] : 0) << "n " << n << " lane " << j;
    std::memset(stored, 0x5a, sizeof stored);
    // With n = 3, elements 2, 3 and 4 become 11, -22 and 33, and the other nine must keep the
    // filler 0x5a5a5a5a.
    nat::store_partial(stored + 2, nat::load(src), n);
    for (int32_t j = 0; j < 12; ++j)
      EXPECT_EQ(stored[j], j >= 2 && j - 2 < n ? src[j - 2] : 0x5a5a5a5a) << "n " << n << " element " << j;
    alignas(32) float fsrc[8], floaded[8];
    // Halving gives values such as 5.5 that are exact in float but are not integers, so a float
    // load that went through an integer conversion would be caught.
    for (int32_t j = 0; j < 8; ++j) fsrc[j] = static_cast<float>(src[j]) * 0.5f;
    nat::store(floaded, nat::load_partial(fsrc, n));
    for (int32_t j = 0; j < 8; ++j) EXPECT_EQ(floaded[j], j < n ? fsrc[j] : 0.0f);
  }
}

TEST(SimdEditions, ConstantsAndLaneNumbers) {
  EXPECT_EQ(nat::kLanes, emu::kLanes);
  EXPECT_EQ(nat::kVectorBytes, emu::kVectorBytes);
  EXPECT_EQ(sizeof(nat::f32x8), static_cast<size_t>(emu::kVectorBytes));
  const auto a = nat::lane_index();
  const auto b = emu::lane_index();
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
  // Eight different values show the order of the arguments: an edition that put the first one in
  // the last lane would differ in its bytes.
  const auto c = nat::f32x8_of(1, 2, 3, 4, 5, 6, 7, 8);
  const auto d = emu::f32x8_of(1, 2, 3, 4, 5, 6, 7, 8);
  EXPECT_EQ(0, std::memcmp(&c, &d, sizeof c));
}

}  // namespace
