// Fills and copies over 1 KiB ... 256 MiB: fill_value_b32 on all threads and
// on one, zero_fill_b32 and copy_range_b32 (single-shot, one thread), each
// against memset (of zeros for zero_fill_b32) or memcpy on the same buffers
// and the same threads.
#include <cstring>
#include <string>
#include <type_traits>

#include "bandwidth.h"
#include "harness.h"
#include "tk/records.h"

namespace tk::bench {
namespace {

constexpr size_t kSizes[] = {1u << 10, 1u << 12, 1u << 14, 1u << 16, 1u << 18,
                             1u << 20, 1u << 22, 1u << 24, 1u << 26, 1u << 28};

// The output of every fill and copy, and the input of the copy.
void* output_buffer(size_t bytes) { return scratch(0, bytes); }
const void* input_buffer(size_t bytes) {
  return scratch(1, bytes, "copy input " + std::to_string(bytes),
                 [&](void* p) { std::memset(p, kReferenceByte, bytes); });
}

void bench_fill_value(benchmark::State& state, size_t bytes, host::ThreadPool* pool) {
  const EntryFn kernel = find_kernel("fill_value_b32");
  if (skip_unless_exported(state, kernel, "fill_value_b32")) return;
  FillValueRecord record{output_buffer(bytes), static_cast<int32_t>(kReferenceByte * 0x01010101u)};
  const Reference reference(Primitive::memset, record.output, nullptr, bytes, pool);
  const auto n = static_cast<int32_t>(bytes / 4);
  const int repeats = repeats_for(bytes);
  const Pairs pairs = timed_pairs(state, repeats, [&] { pool->parallel_for(kernel, &record, n); }, reference);
  report(state, pairs, repeats, static_cast<double>(bytes), n, reference, "memset_GB/s", "ratio_to_memset");
}

// A single-shot kernel, called once per job on the calling thread.
template <typename Record>
void bench_single(benchmark::State& state, const char* name, Record record, const Reference& reference,
                  size_t bytes) {
  const EntryFn kernel = find_kernel(name);
  if (skip_unless_exported(state, kernel, name)) return;
  const int repeats = repeats_for(bytes);
  const Pairs pairs = timed_pairs(state, repeats, [&] { host::run_single(kernel, &record); }, reference);
  const bool copy = std::is_same_v<Record, CopyRangeRecord>;
  report(state, pairs, repeats, static_cast<double>(bytes) * (copy ? 2 : 1), static_cast<int64_t>(bytes / 4),
         reference, copy ? "memcpy_GB/s" : "memset_GB/s", copy ? "ratio_to_memcpy" : "ratio_to_memset");
}

}  // namespace

void register_fill_copy_benchmarks() {
  for (size_t bytes : kSizes) {
    const std::string size = size_name(bytes);
    const auto count = static_cast<int32_t>(bytes / 4);
    for (host::ThreadPool* pool : {&pool_all(), &pool_one()})
      add("fill_value_b32/" + size + "/" + threads_name(pool),
          [=](benchmark::State& s) { bench_fill_value(s, bytes, pool); });
    add("zero_fill_b32/" + size + "/threads:1", [=](benchmark::State& s) {
      const ZeroFillRecord record{output_buffer(bytes), count};
      bench_single(s, "zero_fill_b32", record, Reference(Primitive::memset_zero, record.output, nullptr, bytes, nullptr),
                   bytes);
    });
    add("copy_range_b32/" + size + "/threads:1", [=](benchmark::State& s) {
      const CopyRangeRecord record{input_buffer(bytes), output_buffer(bytes), count, 0, 0};
      bench_single(s, "copy_range_b32", record, Reference(Primitive::memcpy, record.output, record.input, bytes, nullptr),
                   bytes);
    });
  }
}

}  // namespace tk::bench
