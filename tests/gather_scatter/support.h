// What the gather and scatter tests share: shapes and coordinates, test
// data with the special bit patterns that prove a movement is exact, index
// generators, and a runner that checks one kernel under every range split.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/harness.h"
#include "common/module_fixture.h"
#include "tk/records.h"
#include "tk_host/gather_scatter.h"

namespace tk::test {

using host::Shape;

inline int64_t count_of(const Shape& s) { return host::element_count(s); }

// The kernels the gather and the scatter tester run over their tables
// (gather_test.cpp, scatter_test.cpp), checked against the catalogue.
std::vector<std::string> gather_table_kernels();
std::vector<std::string> scatter_table_kernels();

inline std::string shape_text(const Shape& s) {
  std::string t = "(";
  for (size_t i = 0; i < s.size(); ++i) t += (i ? "," : "") + std::to_string(s[i]);
  return t + ")";
}

// Coordinates of flat index i in a dense shape, outermost first.
inline std::vector<int64_t> coordinates(const Shape& s, int64_t i) {
  std::vector<int64_t> c(s.size());
  for (size_t k = s.size(); k-- > 0;) {
    c[k] = i % s[k];
    i /= s[k];
  }
  return c;
}

// Flat index of coordinates in a dense shape.
inline int64_t flat_index(const Shape& s, const std::vector<int64_t>& c) {
  int64_t i = 0;
  for (size_t k = 0; k < s.size(); ++k) i = i * s[k] + c[k];
  return i;
}

inline int64_t wrapped(int32_t v, int64_t n) { return v < 0 ? v + n : v; }

// Bit patterns a movement must carry unchanged: signed zeros, quiet and
// signalling NaNs with payloads and either sign, infinities, denormals,
// integer extremes.
inline constexpr uint32_t kSpecialWords[] = {
    0x80000000u, 0x00000000u, 0x7FC00001u, 0xFFC12345u, 0x7F800001u, 0xFF80BEEFu, 0x7F800000u,
    0xFF800000u, 0x00000001u, 0x807FFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x3F800000u, 0xBF800000u,
};

// n words: distinct patterns with a special one every few elements.
inline std::vector<uint32_t> data_words(size_t n, uint32_t seed) {
  std::vector<uint32_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = i % 5 == 2 ? kSpecialWords[(i / 5 + seed) % std::size(kSpecialWords)] : pattern_word(i, seed);
  return v;
}

// Valid indices along an axis of extent n: values in [-n, n).
inline std::vector<int32_t> random_indices(size_t count, int32_t n, std::mt19937& rng) {
  std::vector<int32_t> v(count);
  for (int32_t& x : v) x = static_cast<int32_t>(rng() % (2 * static_cast<uint32_t>(n))) - n;
  return v;
}

// Runs a parallel-for kernel over [0, n) under every split into a fresh
// guarded output holding `initial`, and expects `expected` each time
// (`any_nan` marks elements of which only NaN-ness is fixed).
// `set_output` puts the output pointer into the record.
inline void expect_under_all_splits(const char* kernel_name, void* record, const std::function<void(void*)>& set_output,
                                    int32_t n, const std::vector<uint32_t>& initial,
                                    const std::vector<uint32_t>& expected, const std::vector<bool>& any_nan = {},
                                    bool one_range_only = false) {
  const EntryFn kernel = module().kernel(kernel_name);
  for (const RangeSplit& split : range_splits(n)) {
    if (one_range_only && split.name.find("one range") == std::string::npos) continue;
    GuardedWords out(expected.size());
    out.set(initial);
    set_output(out.data());
    split.run(kernel, record, n);
    if (any_nan.empty()) {
      ASSERT_TRUE(out.holds(expected)) << kernel_name << ", split: " << split.name;
      continue;
    }
    ASSERT_TRUE(out.guards_intact()) << kernel_name << ", split: " << split.name;
    for (size_t i = 0; i < expected.size(); ++i) {
      const bool nan = (out[i] & 0x7FFFFFFFu) > 0x7F800000u;
      if (any_nan[i])
        ASSERT_TRUE(nan) << kernel_name << ", split: " << split.name << ", element " << i << " is 0x" << std::hex
                         << out[i] << ", expected a NaN";
      else
        ASSERT_EQ(out[i], expected[i]) << kernel_name << ", split: " << split.name << ", element " << i;
    }
  }
}

struct Failure {
  std::string type_name, message;
};

// Runs `kernel_name` over the scripted ranges on the caller's pool; the
// abort it raised, if any.
inline std::optional<Failure> run_failing(const char* kernel_name, void* record, std::vector<host::Range> script) {
  try {
    pool().parallel_for_scripted(module().kernel(kernel_name), record, script);
  } catch (const host::KernelError& e) {
    return Failure{e.type_name(), e.message()};
  }
  return std::nullopt;
}

}  // namespace tk::test
