// The generic tester of the movement kernels: a case names a kernel, the
// input buffers it reads (with what kind of content), the size of its
// output, how to build its record for given buffers, and a plain reference
// that computes the expected output from the same record, element by element
// as the kernel's definition reads. The tester fills the inputs, runs the
// kernel under every range split into a guarded destination and compares bit
// for bit, guards included.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/harness.h"
#include "common/module_fixture.h"
#include "tk/records.h"

namespace tk::test {

// What an input buffer holds.
enum class Content {
  data,       // bit patterns: NaNs with payloads, -0, infinities, denormals and plain words
  condition,  // about half 0, the rest assorted non-zero words (0x80000000 included)
  indices,    // small integers around [-depth - 1, depth + 1], see Input::depth
};

struct Input {
  size_t words;
  Content content = Content::data;
  int32_t depth = 0;  // for Content::indices
};

// The content of one input buffer; `seed` tells buffers apart.
inline std::vector<uint32_t> make_content(const Input& in, uint32_t seed) {
  static constexpr uint32_t kSpecial[] = {0x7FC00001u, 0xFF812345u, 0x80000000u, 0x7F800000u,
                                          0x00000001u, 0x7FBFFFFFu, 0x00000000u, 0xFFFFFFFFu};
  std::vector<uint32_t> v(in.words);
  for (size_t i = 0; i < in.words; ++i) {
    const uint32_t w = pattern_word(i, seed);
    switch (in.content) {
      case Content::data: v[i] = i % 5 == 3 ? kSpecial[(i / 5) % 8] : w; break;
      case Content::condition: v[i] = (w >> 7) % 2 == 0 ? 0u : (i % 3 == 0 ? 0x80000000u : w | 1u); break;
      case Content::indices:
        v[i] = static_cast<uint32_t>(static_cast<int32_t>((w >> 8) % static_cast<uint32_t>(2 * in.depth + 4)) -
                                     in.depth - 2);
        break;
    }
  }
  return v;
}

// A built job: the record's bytes (8-byte aligned) and the index space.
struct BuiltJob {
  std::vector<uint64_t> record;
  int32_t count;
  void* data() { return record.data(); }
  const void* data() const { return record.data(); }
};

template <typename Record>
BuiltJob built(const Record& r, int32_t count) {
  BuiltJob job{std::vector<uint64_t>((sizeof(Record) + 7) / 8), count};
  std::memcpy(job.record.data(), &r, sizeof(Record));
  return job;
}

using Buffers = std::vector<const uint32_t*>;

struct MovementCase {
  std::string name;
  const char* kernel;
  std::vector<Input> inputs;
  size_t output_words;
  // The record for these buffers.
  std::function<BuiltJob(const Buffers& inputs, uint32_t* output)> build;
  // Writes the expected result into `expected` (which holds the output's
  // initial content) from the job built for the real output; the reference
  // reads the record's input pointers and writes only to `expected`.
  std::function<void(const BuiltJob& job, uint32_t* output, uint32_t* expected)> reference;
};

// Typed helpers for the table: a builder returning (record, count) and a
// reference over the typed record.
template <typename Record>
MovementCase make_case(std::string name, const char* kernel, std::vector<Input> inputs, size_t output_words,
                       std::function<std::pair<Record, int32_t>(const Buffers&, uint32_t*)> build,
                       void (*reference)(const Record&, int32_t count, uint32_t* output, uint32_t* expected)) {
  MovementCase c;
  c.name = std::move(name);
  c.kernel = kernel;
  c.inputs = std::move(inputs);
  c.output_words = output_words;
  c.build = [build](const Buffers& in, uint32_t* out) {
    auto [record, count] = build(in, out);
    return built(record, count);
  };
  c.reference = [reference](const BuiltJob& job, uint32_t* output, uint32_t* expected) {
    Record r;
    std::memcpy(&r, job.data(), sizeof(Record));
    reference(r, job.count, output, expected);
  };
  return c;
}

// Runs one case under every range split (only one range on the caller when
// the index space is large or `all_splits` is off) and a few pool batch
// sizes, and checks each result.
inline void run_movement_case(const MovementCase& c, size_t misalign = 0, bool all_splits = true) {
  SCOPED_TRACE(c.name);
  std::vector<std::vector<uint32_t>> storage;
  Buffers inputs;
  for (size_t k = 0; k < c.inputs.size(); ++k) {
    storage.push_back(make_content(c.inputs[k], static_cast<uint32_t>(k + 1)));
    inputs.push_back(storage.back().data());
  }
  GuardedWords out(c.output_words, misalign);
  const std::vector<uint32_t> initial(out.words().begin(), out.words().end());
  BuiltJob job = c.build(inputs, out.data());
  std::vector<uint32_t> expected = initial;
  c.reference(job, out.data(), expected.data());
  const EntryFn kernel = module().kernel(c.kernel);
  auto check = [&](const std::string& how, const std::function<void()>& run) {
    out.set(initial);
    run();
    EXPECT_TRUE(out.holds(expected)) << how;
  };
  if (all_splits && job.count <= 3000) {
    for (const RangeSplit& split : range_splits(job.count))
      check(split.name, [&] { split.run(kernel, job.data(), job.count); });
  } else {
    check("caller, one range", [&] { host::run_on_caller(kernel, job.data(), job.count); });
  }
  for (int32_t batch : {0, 7, 100, 1009})
    check("pool, batch " + std::to_string(batch), [&] { pool().parallel_for(kernel, job.data(), job.count, batch); });
}

}  // namespace tk::test
