// Every one-input elementwise kernel against its plain reference: sizes
// below, at and above the vector width, odd sizes and misaligned buffers,
// every range split and worker count (outputs bit-identical across them),
// in-place use, partially overlapping buffers, and a dense sample of the
// float patterns.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/catalogue_file.h"
#include "common/harness.h"
#include "unary/unary_tester.h"

namespace tk::test {
namespace {

EntryFn entry_of(const UnaryDef& def) { return module().kernel(def.name); }

uint32_t seed_of(const UnaryDef& def) { return static_cast<uint32_t>(std::hash<std::string>{}(def.name)); }

class UnaryKernel : public ::testing::TestWithParam<const UnaryDef*> {};

TEST_P(UnaryKernel, MatchesReferenceForEverySizeAndSplit) {
  const UnaryDef& def = *GetParam();
  const EntryFn fn = entry_of(def);
  std::mt19937 rng(seed_of(def));
  int failures = 0;
  // Every size with the first parameter set; the others change no code
  // path, so two sizes do for them.
  const std::vector<int32_t> all_sizes = {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 15, 16, 17, 23, 31, 33, 64, 100, 257};
  const std::vector<int32_t> two_sizes = {13, 100};
  for (const Params& p : def.params) {
    for (int32_t n : &p == &def.params.front() ? all_sizes : two_sizes) {
      if (failures > 0) return;
      const std::vector<uint32_t> values = unary_inputs(def, n, rng);
      GuardedWords input(n, static_cast<size_t>(n) % 5);
      input.set(values);
      std::vector<uint32_t> first;
      for (const RangeSplit& split : range_splits(n)) {
        const std::string what = "n " + std::to_string(n) + ", " + split.name;
        GuardedWords out(n, static_cast<size_t>(n) % 3, kUnwritten);
        UnaryJob job(def, p);
        job.set_pointers(input.data(), out.data());
        split.run(fn, job.record(), n);
        EXPECT_TRUE(out.guards_intact()) << def.name << ", " << what;
        EXPECT_TRUE(input.holds(values)) << def.name << ", " << what << ": the input changed";
        failures += check_outputs(def, p, values, out.words(), what);
        const std::vector<uint32_t> got(out.words().begin(), out.words().end());
        if (first.empty()) {
          first = got;
        } else if (got != first) {
          size_t i = 0;
          while (got[i] == first[i]) ++i;
          ++failures;
          ADD_FAILURE() << def.name << params_text(def, p) << ", " << what << ": index " << i << " (x "
                        << hex(values[i]) << ") gives " << hex(got[i]) << ", the one-range run " << hex(first[i]);
        }
      }
    }
  }
}

// output = input gives what separate buffers give, bit for bit.
TEST_P(UnaryKernel, InPlaceEqualsSeparateBuffers) {
  const UnaryDef& def = *GetParam();
  const EntryFn fn = entry_of(def);
  std::mt19937 rng(seed_of(def) + 1);
  for (const Params& p : def.params) {
    for (int32_t n : {1, 7, 8, 37, 100}) {
      const std::vector<uint32_t> values = unary_inputs(def, n, rng);
      std::vector<uint32_t> separate(n, kUnwritten);
      UnaryJob job(def, p);
      job.set_pointers(values.data(), separate.data());
      host::run_on_caller(fn, job.record(), n);
      for (int32_t batch : {0, 1, 5, 9}) {
        GuardedWords buffer(n, 1);
        buffer.set(values);
        job.set_pointers(buffer.data(), buffer.data());
        if (batch == 0)
          pool().parallel_for_scripted(fn, job.record(), scrambled_ranges(n, 11));
        else
          pool().parallel_for(fn, job.record(), n, batch);
        EXPECT_TRUE(buffer.holds(separate)) << def.name << params_text(def, p) << ", n " << n << ", in place, batch "
                                            << batch;
      }
    }
  }
}

// Partially overlapping buffers: the output starts d elements after the
// input (or before it, for negative d). The result is what an ascending pass
// over the range, one element at a time, gives: element i reads the input
// element as earlier steps have left it.
TEST_P(UnaryKernel, OverlapGivesAnAscendingPass) {
  const UnaryDef& def = *GetParam();
  const EntryFn fn = entry_of(def);
  std::mt19937 rng(seed_of(def) + 2);
  constexpr int32_t kMargin = 20;
  for (const Params& p : def.params)
  for (int32_t n : {5, 13, 50}) {
    for (int32_t d : {-9, -8, -7, -3, -1, 1, 2, 3, 5, 7, 8, 9, 12, 15, 16, 17}) {
      for (int32_t batch : {0, 5}) {
        const size_t size = n + 2 * kMargin;
        const std::vector<uint32_t> original = unary_inputs(def, size, rng);
        GuardedWords buffer(size);
        buffer.set(original);
        uint32_t* in = buffer.data() + kMargin;
        uint32_t* out = in + d;
        UnaryJob job(def, p);
        job.set_pointers(in, out);
        host::run_on_caller(fn, job.record(), n, batch);  // ranges in ascending order
        const std::string what = "output " + std::to_string(d) + " elements after the input, n " + std::to_string(n) +
                                 ", batch " + std::to_string(batch);
        ASSERT_TRUE(buffer.guards_intact()) << def.name << ", " << what;
        for (size_t k = 0; k < size; ++k) {
          const int64_t i = static_cast<int64_t>(k) - kMargin - d;  // output index of word k
          if (i >= 0 && i < n) continue;
          ASSERT_EQ(buffer[k], original[k]) << def.name << ", " << what << ": word " << k << " is outside the output";
        }
        std::vector<uint32_t> seen(n), got(n);
        for (int32_t i = 0; i < n; ++i) {
          got[i] = out[i];
          seen[i] = d > 0 && i >= d ? got[i - d] : original[kMargin + i];
        }
        if (check_outputs(def, p, seen, got, what) > 0) return;
      }
    }
  }
}

// A dense sample of float patterns (every 2^15th, from several offsets) and
// of integers, through the pool.
TEST_P(UnaryKernel, SampledInputs) {
  const UnaryDef& def = *GetParam();
  const EntryFn fn = entry_of(def);
  std::vector<uint32_t> values;
  for (uint64_t v = 0; v <= 0xFFFFFFFFu; v += 1u << 15) values.push_back(static_cast<uint32_t>(v) + 0x1234u);
  for (uint32_t k = 0; k < (1u << 15); ++k) values.push_back(bits_of(-40.0f + 80.0f * static_cast<float>(k) / 32768.0f));
  const int32_t n = static_cast<int32_t>(values.size());
  int failures = 0;
  for (const Params& p : def.params) {
    std::vector<uint32_t> out(n, kUnwritten);
    UnaryJob job(def, p);
    job.set_pointers(values.data(), out.data());
    pool().parallel_for(fn, job.record(), n);
    failures += check_outputs(def, p, values, out, "sample");
    if (failures > 0) return;
  }
}

// The tester's table and the catalogue's unary rows name the same kernels,
// so a row added to the catalogue without a case here fails.
TEST(UnaryKernelTable, NamesEveryRowOfTheFamilyAndNothingElse) {
  std::vector<std::string> names;
  for (const auto& def : unary_kernels()) names.push_back(def.name);
  expect_table_covers_family("unary", names);
}

INSTANTIATE_TEST_SUITE_P(Family, UnaryKernel, ::testing::ValuesIn(all_unary()),
                         [](const ::testing::TestParamInfo<const UnaryDef*>& info) { return info.param->name; });

}  // namespace
}  // namespace tk::test
