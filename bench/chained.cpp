// Two kernels in a row as a network runs them: a producer that may store its
// output past the caches (expand_b32 of a 4096-element row, where_b32 with a
// condition held per row, a square transpose through strided_copy_b32),
// then relu_f32 reading that output at once. At 1M, 4M, 8M and 16M elements
// (4 to 64 MiB of output), on one thread and on all.
//
// The pair runs with three modules in the same process on the same buffers:
// the module under test, and two that differ from it only in the streaming
// threshold (built for the tests and benchmarks alone): one that always
// streams (at these sizes the same stores as a rule that streams every range
// of 64 KiB or more) and one that never does. Reported: the pair's time with
// each, and the module's speed relative to each (above 1: faster).
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "tk/records/unary.h"
#include "tk_host/movement.h"

#ifndef TK_BENCH_STREAM_ALWAYS_MODULE
#define TK_BENCH_STREAM_ALWAYS_MODULE ""
#endif
#ifndef TK_BENCH_STREAM_NEVER_MODULE
#define TK_BENCH_STREAM_NEVER_MODULE ""
#endif

namespace tk::bench {
namespace {

using host::Shape;

// The module built with the given threshold, or null when the benchmark
// build has none.
const host::Module* variant(const char* path) {
  if (path[0] == '\0') return nullptr;
  return new host::Module(host::Module::load(path));  // kept for the process
}
const host::Module* always_module() {
  static const host::Module* m = variant(TK_BENCH_STREAM_ALWAYS_MODULE);
  return m;
}
const host::Module* never_module() {
  static const host::Module* m = variant(TK_BENCH_STREAM_NEVER_MODULE);
  return m;
}

// One module's producer and consumer entry points.
struct Pair {
  EntryFn producer;
  EntryFn relu;
};

void bench_pair(benchmark::State& state, const std::string& producer, int32_t n, host::ThreadPool* pool) {
  const host::Module* always = always_module();
  const host::Module* never = never_module();
  if (always == nullptr || never == nullptr) {
    state.SkipWithError("built without the streaming variants of the module");
    return;
  }
  const char* name = producer == "transpose" ? "strided_copy_b32" : producer == "expand" ? "expand_b32" : "where_b32";
  const Pair pairs[3] = {{find_kernel(name), find_kernel("relu_f32")},
                         {always->kernel(name), always->kernel("relu_f32")},
                         {never->kernel(name), never->kernel("relu_f32")}};
  if (skip_unless_exported(state, pairs[0].producer, name)) return;

  const size_t bytes = static_cast<size_t>(n) * 4;
  // Inputs: a square matrix (transpose; where's a and b), a row (expand).
  auto* in = static_cast<float*>(scratch(0, bytes, "chained a " + std::to_string(n), [&](void* p) {
    auto* f = static_cast<float*>(p);
    for (int32_t i = 0; i < n; ++i) f[i] = static_cast<float>(i % 1999) - 999.5f;
  }));
  auto* in2 = static_cast<float*>(scratch(1, bytes, "chained b " + std::to_string(n), [&](void* p) {
    auto* f = static_cast<float*>(p);
    for (int32_t i = 0; i < n; ++i) f[i] = static_cast<float>(i % 997) - 498.5f;
  }));
  auto* mid = static_cast<float*>(scratch(2, bytes));
  auto* out = static_cast<float*>(scratch(3, bytes));
  constexpr int32_t kRow = 4096;
  const int32_t rows = n / kRow;
  auto* cond = static_cast<int32_t*>(scratch(4, static_cast<size_t>(rows) * 4, "chained condition " + std::to_string(rows), [&](void* p) {
    auto* c = static_cast<int32_t*>(p);
    for (int32_t i = 0; i < rows; ++i) c[i] = (static_cast<uint32_t>(i) * 2654435761u >> 13) & 1;
  }));

  StridedCopyRecord copy{};
  ExpandRecord expand{};
  WhereRecord where{};
  void* record = nullptr;
  if (producer == "transpose") {
    // Square, or twice as wide as high where n is not a square.
    int32_t side = 1;
    while (int64_t{side} * side * 4 <= n) side *= 2;
    const Shape matrix{n / (2 * side) >= side ? side : n / side, n / (2 * side) >= side ? 2 * side : side};
    const Shape perm{1, 0};
    copy = host::make_transpose(in, matrix, mid, perm).record;
    record = &copy;
  } else if (producer == "expand") {
    const Shape row{kRow}, matrix{rows, kRow};
    expand = host::make_expand(in, row, mid, matrix).record;
    record = &expand;
  } else {
    const Shape cshape{rows, 1}, matrix{rows, kRow};
    where = host::make_where(cond, cshape, in, matrix, in2, matrix, mid).record;
    record = &where;
  }
  UnaryRecord relu{mid, out};

  // The pair once with every module per iteration, in a rotating order; the
  // module under test's time is the iteration's.
  std::vector<std::function<void()>> sides;
  for (int which = 0; which < 3; ++which)
    sides.push_back([&, which] {
      pool->parallel_for(pairs[which].producer, record, n);
      pool->parallel_for(pairs[which].relu, &relu, n);
    });
  const std::vector<std::vector<double>> times = time_sides(state, sides);
  if (times[0].empty()) return;
  state.counters["pair_us"] = median_of(times[0]) * 1e6;
  state.counters["always_us"] = median_of(times[1]) * 1e6;
  state.counters["never_us"] = median_of(times[2]) * 1e6;
  state.counters["vs_always_streamed"] = median_ratio(times[1], times[0]);
  state.counters["vs_never_streamed"] = median_ratio(times[2], times[0]);
  state.SetItemsProcessed(int64_t{n} * state.iterations());
}

}  // namespace

void register_chained_benchmarks() {
  for (const char* producer : {"expand", "where", "transpose"})
    for (int32_t n : {1 << 20, 1 << 22, 1 << 23, 1 << 24})
      for (host::ThreadPool* pool : {&pool_all(), &pool_one()})
        add(std::string("chained/") + producer + "_relu/" + size_name(static_cast<size_t>(n) * 4) + "/" +
                threads_name(pool),
            [producer, n, pool](benchmark::State& st) { bench_pair(st, producer, n, pool); });
}

}  // namespace tk::bench
