// Two-operand kernels on 16M elements in the operand layouts that matter:
// dense, a held scalar, a broadcast row, and a short innermost axis of 3
// (with b held for each run of 3, or b a row of 3); add_f32 also with inner
// axes of 2, 5 and 7. Each against memcpy
// moving the same number of bytes (read + written) on the same threads:
// a kernel that reads 8 bytes and writes 4 per element is held against a
// memcpy of 6 bytes per element.
#include <string>
#include <string_view>
#include <vector>

#include "bandwidth.h"
#include "harness.h"
#include "tk_host/broadcast.h"

namespace tk::bench {
namespace {

using host::Shape;

constexpr int32_t kN = 1 << 24;
constexpr int32_t kN3 = kN - 1;  // a multiple of 3

struct Kernel {
  const char* name;
  bool integer;  // int32 operands (else float32)
};

constexpr Kernel kKernels[] = {
    {"add_f32", false}, {"mul_f32", false}, {"max_f32", false},      {"greater_f32", false},
    {"add_i32", true},  {"div_f32", false}, {"floor_div_i32", true}, {"fmod_f32", false},
    {"mod_f32", false},
};

struct Pattern {
  const char* name;
  Shape a, b;
  bool all_kernels;  // else add_f32 alone
};

// Inner extents 2 to 7 other than 3, for add_f32 alone: n elements rounded
// down to a multiple of the extent.
constexpr int32_t inner_rows(int32_t d) { return kN / d; }

const Pattern kPatterns[] = {
    {"dense", {kN}, {kN}, true},
    {"scalar", {kN}, {1}, true},
    {"row1024", {kN / 1024, 1024}, {1024}, true},
    {"inner3", {kN3 / 3, 3}, {kN3 / 3, 1}, true},
    {"inner3_row", {kN3 / 3, 3}, {3}, true},
    {"inner2", {inner_rows(2), 2}, {inner_rows(2), 1}, false},
    {"inner5", {inner_rows(5), 5}, {inner_rows(5), 1}, false},
    {"inner7", {inner_rows(7), 7}, {inner_rows(7), 1}, false},
    {"inner7_row", {inner_rows(7), 7}, {7}, false},
};

// Operand values that keep every kernel on its ordinary path: no zero
// divisors, no denormals, dividends mostly larger than divisors.
void fill_operand(void* data, size_t count, bool integer, bool divisor) {
  if (integer) {
    auto* p = static_cast<int32_t*>(data);
    for (size_t i = 0; i < count; ++i)
      p[i] = divisor ? 1 + static_cast<int32_t>(i % 13) : static_cast<int32_t>(i % 20011) - 10005;
  } else {
    auto* p = static_cast<float*>(data);
    for (size_t i = 0; i < count; ++i)
      p[i] = divisor ? 1.0f + static_cast<float>(i % 101) / 128.0f : 1.0f + static_cast<float>(i % 997) / 8.0f;
  }
}

const void* operand(int slot, const Shape& shape, bool integer, bool divisor) {
  const auto count = static_cast<size_t>(host::element_count(shape));
  const std::string contents = std::string(integer ? "i32" : "f32") + (divisor ? " b " : " a ") + std::to_string(count);
  return scratch(slot, count * 4, contents, [&](void* p) { fill_operand(p, count, integer, divisor); });
}

void bench_broadcast(benchmark::State& state, const Kernel& kernel, const Pattern& pattern, host::ThreadPool* pool) {
  const EntryFn entry = find_kernel(kernel.name);
  if (skip_unless_exported(state, entry, kernel.name)) return;
  const Shape out_shape = host::broadcast_shapes(pattern.a, pattern.b);
  const int64_t n = host::element_count(out_shape);
  // Every element of a, b and the output once: the least traffic possible.
  const double bytes =
      4.0 * static_cast<double>(host::element_count(pattern.a) + host::element_count(pattern.b) + n);
  const Reference reference =
      Reference::on_own_buffers(Primitive::memcpy, static_cast<size_t>(bytes / 2), pool);
  const void* a = operand(0, pattern.a, kernel.integer, false);
  const void* b = operand(1, pattern.b, kernel.integer, true);
  BroadcastRecord record =
      host::make_broadcast_record(a, pattern.a, b, pattern.b, scratch(2, static_cast<size_t>(n) * 4), out_shape);
  const Pairs pairs = timed_pairs(
      state, 1, [&] { pool->parallel_for(entry, &record, static_cast<int32_t>(n)); }, reference);
  report(state, pairs, 1, bytes, n, reference, "memcpy_GB/s", "ratio_to_memcpy");
}

}  // namespace

void register_broadcast_benchmarks() {
  for (const Kernel& kernel : kKernels)
    for (const Pattern& pattern : kPatterns)
      if (pattern.all_kernels || std::string_view(kernel.name) == "add_f32")
        for (host::ThreadPool* pool : {&pool_all(), &pool_one()})
        add(std::string(kernel.name) + "/" + pattern.name + "/" + threads_name(pool),
            [&kernel, &pattern, pool](benchmark::State& s) { bench_broadcast(s, kernel, pattern, pool); });
}

}  // namespace tk::bench
