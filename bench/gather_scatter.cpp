// Gathers and scatters on all threads and on one:
//   gather_b32 of 1M rows of 64 floats (block copies; rows drawn from the
//   whole 256 MiB table, which is bound by the latency of random memory
//   accesses, and rows reordered within blocks of 64) and of 16M single
//   elements (vector gathers), gather_elements_flat_b32 and
//   gather_elements_b32 along the rows of a 4096 x 4096 tensor, and
//   scatter_elements_f32 add of 1M updates into 1M elements with few and
//   with many duplicate targets, and add into a 4096 x 4096 tensor along
//   either axis with unique targets (each row's, or each column's, indices
//   a permutation), scatter_nd_f32 add of 4096 rows of 4096 placed by a
//   permutation of the rows.
// Each against memcpy moving the same bytes (read + written) on the same
// threads; the gathers also against a plain loop with the same traffic,
// compiled at -O3 with AVX2 and split over the same pool in the same ranges.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bandwidth.h"
#include "harness.h"
#include "plain_loop.h"
#include "tk/records.h"
#include "tk_host/gather_scatter.h"

namespace tk::bench {
namespace {

constexpr int32_t kRows = 1 << 20, kRowLength = 64;  // row gather
constexpr int32_t kElements = 1 << 24;                // element gathers
constexpr int32_t kSide = 4096;                       // kSide * kSide = kElements
constexpr int32_t kScatter = 1 << 20;                 // scatter updates and outputs

// ---- the plain loops ---------------------------------------------------------------

struct PlainJob {
  void (*loop)(const PlainJob&, int32_t begin, int32_t end);
  const int32_t* input;
  const int32_t* indices;
  int32_t* output;
  int32_t extent;  // of the gather axis
  int32_t inner;   // row length / row length of the element tensor
};

inline int32_t wrap(int32_t v, int32_t n) { return v < 0 ? v + n : v; }

void plain_rows(const PlainJob& j, int32_t begin, int32_t end) {
  for (int32_t p = begin; p < end;) {
    const int32_t row = p / j.inner, q = p % j.inner;
    const int32_t run = std::min(end - p, j.inner - q);
    const int32_t* src = j.input + static_cast<int64_t>(wrap(j.indices[row], j.extent)) * j.inner + q;
    int32_t* dst = j.output + p;
    for (int32_t k = 0; k < run; ++k) dst[k] = src[k];
    p += run;
  }
}

void plain_elements(const PlainJob& j, int32_t begin, int32_t end) {
  for (int32_t i = begin; i < end; ++i) j.output[i] = j.input[wrap(j.indices[i], j.extent)];
}

// Along rows of `inner`: output[i] = input[row(i) * inner + wrap(indices[i])].
void plain_along_rows(const PlainJob& j, int32_t begin, int32_t end) {
  for (int32_t i = begin; i < end; ++i)
    j.output[i] = j.input[static_cast<int64_t>(i / j.inner) * j.inner + wrap(j.indices[i], j.extent)];
}

// ---- data --------------------------------------------------------------------------

// Valid indices, a quarter of them in their negative form: anywhere in
// [0, extent), or (with `local`) index i within the aligned block of 64
// around i, as a reordering with locality draws them.
const int32_t* random_indices(int slot, int32_t count, int32_t extent, const char* what, bool local = false) {
  return static_cast<const int32_t*>(scratch(
      slot, static_cast<size_t>(count) * 4,
      std::string(what) + std::to_string(count) + "/" + std::to_string(extent) + (local ? " local" : ""),
      [&](void* p) {
        std::mt19937 rng(5);
        auto* v = static_cast<int32_t*>(p);
        for (int32_t i = 0; i < count; ++i) {
          const auto x = local ? std::min(extent - 1, (i & ~63) + static_cast<int32_t>(rng() % 64))
                               : static_cast<int32_t>(rng() % static_cast<uint32_t>(extent));
          v[i] = rng() % 4 == 0 ? x - extent : x;
        }
      }));
}

const int32_t* data(int slot, size_t count) {
  return static_cast<const int32_t*>(scratch(slot, count * 4, "data " + std::to_string(count), [&](void* p) {
    auto* v = static_cast<float*>(p);
    for (size_t i = 0; i < count; ++i) v[i] = 1.0f + static_cast<float>(i % 1001);
  }));
}

// ---- timing ------------------------------------------------------------------------

// The kernel, memcpy over the same volume and (when given) the plain loop,
// in rotating order every iteration.
void run_three(benchmark::State& state, host::ThreadPool* pool, EntryFn kernel, void* record, int32_t n,
               double bytes, const PlainJob* plain) {
  const Reference reference = Reference::on_own_buffers(Primitive::memcpy, static_cast<size_t>(bytes / 2), pool);
  const auto run = [&] { pool->parallel_for(kernel, record, n); };
  if (plain == nullptr) {
    report(state, timed_pairs(state, 1, run, reference), 1, bytes, n, reference, "memcpy_GB/s", "ratio_to_memcpy");
    return;
  }
  run_with_plain_loop(
      state, 1, run, [&] { pool->parallel_for(&plain_entry<PlainJob>, const_cast<PlainJob*>(plain), n); }, reference,
      bytes, n);
}

// ---- benchmarks -----------------------------------------------------------------------

void bench_gather_rows(benchmark::State& state, host::ThreadPool* pool, bool local) {
  const EntryFn kernel = find_kernel("gather_b32");
  if (skip_unless_exported(state, kernel, "gather_b32")) return;
  const int32_t* input = data(0, static_cast<size_t>(kRows) * kRowLength);
  const int32_t* indices = random_indices(1, kRows, kRows, "row indices ", local);
  auto* output = static_cast<int32_t*>(scratch(2, static_cast<size_t>(kRows) * kRowLength * 4));
  const host::Shape x{kRows, kRowLength}, idx{kRows};
  GatherRecord record = host::make_gather_record(input, x, 0, indices, idx, output);
  const PlainJob plain{&plain_rows, input, indices, output, kRows, kRowLength};
  const int32_t n = kRows * kRowLength;
  // Every output element written and its input element read, and each index.
  const double bytes = 8.0 * n + 4.0 * kRows;
  run_three(state, pool, kernel, &record, n, bytes, &plain);
}

void bench_gather_elements(benchmark::State& state, host::ThreadPool* pool, const char* name) {
  const EntryFn kernel = find_kernel(name);
  if (skip_unless_exported(state, kernel, name)) return;
  const std::string which = name;
  const int32_t* input = data(0, kElements);
  auto* output = static_cast<int32_t*>(scratch(2, static_cast<size_t>(kElements) * 4));
  const host::Shape square{kSide, kSide};
  // 12 bytes per element: the index, the element gathered and the output.
  const double bytes = 12.0 * kElements;
  if (which == "gather_b32") {
    const int32_t* indices = random_indices(1, kElements, kElements, "element indices ");
    GatherRecord record = host::make_gather_record(input, host::Shape{kElements}, 0, indices, host::Shape{kElements}, output);
    const PlainJob plain{&plain_elements, input, indices, output, kElements, 1};
    run_three(state, pool, kernel, &record, kElements, bytes, &plain);
    return;
  }
  const int32_t* indices = random_indices(1, kElements, kSide, "row indices ");
  const PlainJob plain{&plain_along_rows, input, indices, output, kSide, kSide};
  if (which == "gather_elements_flat_b32") {
    GatherElementsFlatRecord record = host::make_gather_elements_flat_record(input, square, 1, indices, square, output);
    run_three(state, pool, kernel, &record, kElements, bytes, &plain);
  } else {
    GatherElementsRecord record = host::make_gather_elements_record(input, square, 1, indices, square, output);
    run_three(state, pool, kernel, &record, kElements, bytes, &plain);
  }
}

// scatter_elements_f32 add of kScatter updates into kScatter elements, the
// targets drawn from `targets` of them (all: few duplicates; 1024: many).
void bench_scatter_add(benchmark::State& state, host::ThreadPool* pool, int32_t targets) {
  const EntryFn kernel = find_kernel("scatter_elements_f32");
  if (skip_unless_exported(state, kernel, "scatter_elements_f32")) return;
  const int32_t* updates = data(0, kScatter);
  const int32_t* indices = random_indices(1, kScatter, targets, "scatter indices ");
  void* output = scratch(2, static_cast<size_t>(kScatter) * 4);
  const host::Shape shape{kScatter};
  ScatterElementsRecord record =
      host::make_scatter_elements_record(output, shape, 0, indices, updates, shape, kScatterAdd);
  // Per update: its index and value read, its target read and written.
  const double bytes = 16.0 * kScatter;
  run_three(state, pool, kernel, &record, kScatter, bytes, nullptr);
}

// Indices of a 4096 x 4096 scatter with unique targets: along axis 1 every
// row holds a permutation of the columns, along axis 0 every column one of
// the rows (a shuffled column shifted by 17 per column).
const int32_t* permutation_indices(int slot, int axis) {
  return static_cast<const int32_t*>(
      scratch(slot, static_cast<size_t>(kElements) * 4, "permutations axis " + std::to_string(axis), [&](void* p) {
        std::mt19937 rng(5);
        auto* v = static_cast<int32_t*>(p);
        std::vector<int32_t> perm(kSide);
        for (int32_t k = 0; k < kSide; ++k) perm[k] = k;
        for (int32_t r = 0; r < kSide; ++r) {
          if (axis == 1 || r == 0) std::shuffle(perm.begin(), perm.end(), rng);
          for (int32_t c = 0; c < kSide; ++c)
            v[static_cast<size_t>(r) * kSide + c] = axis == 1 ? perm[c] : (perm[r] + 17 * c) % kSide;
        }
      }));
}

// scatter_elements_f32 add of 4096 x 4096 updates into a 4096 x 4096
// tensor along `axis`, unique targets.
void bench_scatter_square(benchmark::State& state, host::ThreadPool* pool, int axis) {
  const EntryFn kernel = find_kernel("scatter_elements_f32");
  if (skip_unless_exported(state, kernel, "scatter_elements_f32")) return;
  const int32_t* updates = data(0, kElements);
  const int32_t* indices = permutation_indices(1, axis);
  void* output = scratch(2, static_cast<size_t>(kElements) * 4);
  const host::Shape square{kSide, kSide};
  ScatterElementsRecord record =
      host::make_scatter_elements_record(output, square, axis, indices, updates, square, kScatterAdd);
  run_three(state, pool, kernel, &record, kElements, 16.0 * kElements, nullptr);
}

// scatter_nd_f32 add of the 4096 rows of a 4096 x 4096 update tensor into
// the rows of a tensor of the same shape, one index tuple per row (a
// permutation of the rows).
void bench_scatter_nd_rows(benchmark::State& state, host::ThreadPool* pool) {
  const EntryFn kernel = find_kernel("scatter_nd_f32");
  if (skip_unless_exported(state, kernel, "scatter_nd_f32")) return;
  const int32_t* updates = data(0, kElements);
  // Row 0 of the axis-1 permutations is a permutation of 0 .. 4095.
  const int32_t* indices = permutation_indices(1, 1);
  void* output = scratch(2, static_cast<size_t>(kElements) * 4);
  const host::Shape square{kSide, kSide}, tuples{kSide, 1};
  ScatterNdRecord record = host::make_scatter_nd_record(output, square, indices, tuples, updates, kScatterAdd);
  // Per update: its value read, its target read and written; the tuples.
  run_three(state, pool, kernel, &record, kElements, 12.0 * kElements + 4.0 * kSide, nullptr);
}

}  // namespace

void register_gather_scatter_benchmarks() {
  for (host::ThreadPool* pool : {&pool_all(), &pool_one()}) {
    const std::string threads = threads_name(pool);
    add("gather_b32/rows_1M_x64_random/" + threads, [pool](benchmark::State& s) { bench_gather_rows(s, pool, false); });
    add("gather_b32/rows_1M_x64_local/" + threads, [pool](benchmark::State& s) { bench_gather_rows(s, pool, true); });
    for (const char* name : {"gather_b32", "gather_elements_flat_b32", "gather_elements_b32"})
      add(std::string(name) + "/elements_16M/" + threads,
          [pool, name](benchmark::State& s) { bench_gather_elements(s, pool, name); });
    add("scatter_elements_f32/add_1M_few_duplicates/" + threads,
        [pool](benchmark::State& s) { bench_scatter_add(s, pool, kScatter); });
    add("scatter_elements_f32/add_1M_many_duplicates/" + threads,
        [pool](benchmark::State& s) { bench_scatter_add(s, pool, 1024); });
    for (int axis : {1, 0})
      add("scatter_elements_f32/add_4096x4096_axis" + std::to_string(axis) + "_unique/" + threads,
          [pool, axis](benchmark::State& s) { bench_scatter_square(s, pool, axis); });
    add("scatter_nd_f32/add_4096_rows_x4096/" + threads,
        [pool](benchmark::State& s) { bench_scatter_nd_rows(s, pool); });
  }
}

}  // namespace tk::bench
