// Movement kernels on 4096 x 4096 tensors (64 MiB per operand): transpose,
// two 3-D permutations of the same number of elements,
// strided slices with step 2 along either axis, a row expanded to a matrix,
// a concatenation of two halves, where with a condition broadcast along rows
// or along columns, triangle masks, and one-hot of 1M indices into 64
// classes. The transposes also run in the batches the host library suggests
// for them (.../suggested_batch/...). Each runs on all threads and on one, and is held against two
// references run between its iterations on the same threads: memcpy moving
// the same number of bytes, and a plain loop with the same traffic (the
// operation written the obvious way and compiled -O3 for AVX2), scheduled
// through the same pool with the same host calls.
//
// Bytes counted are the useful ones: every element written, and every
// element read that the result depends on (the kept half of a triangle, the
// chosen operand of a held condition).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bandwidth.h"
#include "harness.h"
#include "plain_loop.h"
#include "tk_host/movement.h"

namespace tk::bench {
namespace {

using host::Shape;
constexpr size_t sz(int64_t v) { return static_cast<size_t>(v); }
constexpr int32_t kN = 4096;
constexpr size_t kMatrixBytes = sz(kN) * kN * 4;

// ---- the plain loops, as a host-side parallel-for job -------------------------

struct PlainJob {
  void (*loop)(const PlainJob& job, int32_t begin, int32_t end);
  const uint32_t* in;
  const uint32_t* in2;
  const int32_t* cond;
  uint32_t* out;
};

// Each loop runs over rows of the output [begin, end).
TK_PLAIN_LOOP void plain_transpose(const PlainJob& j, int32_t begin, int32_t end) {
  for (int32_t r = begin; r < end; ++r)
    for (int32_t c = 0; c < kN; ++c) j.out[sz(r) * kN + c] = j.in[sz(c) * kN + r];
}
// The 3-D permutations of a 16M-element tensor: (0, 2, 1) of 16 x 1024 x
// 1024 (a transpose per batch item) and (2, 1, 0) of 256 x 256 x 256 (the
// outer and inner axes swapped), over rows of the output.
constexpr int32_t kBatch = 16, kSide = 1024, kCube = 256;
TK_PLAIN_LOOP void plain_permute_021(const PlainJob& j, int32_t begin, int32_t end) {
  for (int32_t r = begin; r < end; ++r) {  // r = batch * kSide + row
    const size_t base = sz(r / kSide) * kSide * kSide;
    const int32_t row = r % kSide;
    for (int32_t c = 0; c < kSide; ++c) j.out[base + sz(row) * kSide + c] = j.in[base + sz(c) * kSide + row];
  }
}
TK_PLAIN_LOOP void plain_permute_210(const PlainJob& j, int32_t begin, int32_t end) {
  for (int32_t r = begin; r < end; ++r) {  // r = k * kCube + jj: output row (k, jj)
    const int32_t k = r / kCube, jj = r % kCube;
    for (int32_t i = 0; i < kCube; ++i) j.out[sz(r) * kCube + i] = j.in[(sz(i) * kCube + jj) * kCube + k];
  }
}
TK_PLAIN_LOOP void plain_slice_rows(const PlainJob& j, int32_t begin, int32_t end) {
  for (int32_t r = begin; r < end; ++r)
    for (int32_t c = 0; c < kN; ++c) j.out[sz(r) * kN + c] = j.in[sz(2 * r) * kN + c];
}
TK_PLAIN_LOOP void plain_slice_columns(const PlainJob& j, int32_t begin, int32_t end) {
  for (int32_t r = begin; r < end; ++r)
    for (int32_t c = 0; c < kN; ++c) j.out[sz(r) * kN + c] = j.in[sz(r) * 2 * kN + 2 * c];
}
TK_PLAIN_LOOP void plain_expand_row(const PlainJob& j, int32_t begin, int32_t end) {
  for (int32_t r = begin; r < end; ++r)
    for (int32_t c = 0; c < kN; ++c) j.out[sz(r) * kN + c] = j.in[c];
}
// One half of the concatenation per job, as the kernel is called.
TK_PLAIN_LOOP void plain_concat(const PlainJob& j, int32_t begin, int32_t end) {
  for (int32_t r = begin; r < end; ++r)
    for (int32_t c = 0; c < kN / 2; ++c) j.out[sz(r) * kN + c] = j.in[sz(r) * (kN / 2) + c];
}
TK_PLAIN_LOOP void plain_where_rows(const PlainJob& j, int32_t begin, int32_t end) {
  for (int32_t r = begin; r < end; ++r)
    for (int32_t c = 0; c < kN; ++c) {
      const size_t i = sz(r) * kN + c;
      j.out[i] = j.cond[r] != 0 ? j.in[i] : j.in2[i];
    }
}
TK_PLAIN_LOOP void plain_where_columns(const PlainJob& j, int32_t begin, int32_t end) {
  for (int32_t r = begin; r < end; ++r)
    for (int32_t c = 0; c < kN; ++c) {
      const size_t i = sz(r) * kN + c;
      j.out[i] = j.cond[c] != 0 ? j.in[i] : j.in2[i];
    }
}
TK_PLAIN_LOOP void plain_triu(const PlainJob& j, int32_t begin, int32_t end) {
  for (int32_t r = begin; r < end; ++r)
    for (int32_t c = 0; c < kN; ++c) j.out[sz(r) * kN + c] = c >= r ? j.in[sz(r) * kN + c] : 0u;
}
constexpr int32_t kClasses = 64, kIndices = 1 << 20;
TK_PLAIN_LOOP void plain_one_hot(const PlainJob& j, int32_t begin, int32_t end) {
  for (int32_t r = begin; r < end; ++r)
    for (int32_t p = 0; p < kClasses; ++p) j.out[sz(r) * kClasses + p] = p == j.cond[r] ? 1u : 0u;
}

// ---- one benchmark -------------------------------------------------------------

double median(std::vector<double> v) {
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

struct Setup {
  std::vector<std::pair<EntryFn, void*>> calls;  // kernel calls (one job each)
  std::vector<int32_t> counts;
  int32_t batch;  // the pool's batch for every call (0: its own)
  PlainJob plain;
  PlainJob plain2;  // a second plain job where the kernel needs two calls
  int32_t plain_rows;
  double bytes;  // read + written by one run
  int64_t elements;
};

void run_timed(benchmark::State& state, Setup& s, host::ThreadPool* pool) {
  const Reference memcpy_ref = Reference::on_own_buffers(Primitive::memcpy, static_cast<size_t>(s.bytes / 2), pool);
  auto kernel = [&] {
    for (size_t k = 0; k < s.calls.size(); ++k) pool->parallel_for(s.calls[k].first, s.calls[k].second, s.counts[k], s.batch);
  };
  auto plain = [&] {
    pool->parallel_for(&plain_entry<PlainJob>, &s.plain, s.plain_rows);
    if (s.plain2.loop != nullptr) pool->parallel_for(&plain_entry<PlainJob>, &s.plain2, s.plain_rows);
  };
  std::vector<double> tk, tm, tp;
  for (auto _ : state) {
    const bool flip = tk.size() % 2 == 1;
    if (flip) tm.push_back(time_once([&] { memcpy_ref.run(); })), tp.push_back(time_once(plain));
    tk.push_back(time_once(kernel));
    state.SetIterationTime(tk.back());
    if (!flip) tm.push_back(time_once([&] { memcpy_ref.run(); })), tp.push_back(time_once(plain));
  }
  if (tk.empty()) return;
  std::vector<double> to_memcpy, to_loop;
  for (size_t i = 0; i < tk.size(); ++i) {
    to_memcpy.push_back((s.bytes / tk[i]) / (memcpy_ref.bytes_moved() / tm[i]));
    to_loop.push_back(tp[i] / tk[i]);
  }
  state.counters["GB/s"] = s.bytes / median(tk) * 1e-9;
  state.counters["memcpy_GB/s"] = memcpy_ref.bytes_moved() / median(tm) * 1e-9;
  state.counters["ratio_to_memcpy"] = median(to_memcpy);
  state.counters["loop_GB/s"] = s.bytes / median(tp) * 1e-9;
  state.counters["ratio_to_loop"] = median(to_loop);
  state.SetItemsProcessed(s.elements * state.iterations());
}

void* matrix(int slot, const char* what) {
  return scratch(slot, kMatrixBytes, std::string("movement ") + what, [](void* p) {
    auto* w = static_cast<uint32_t*>(p);
    for (size_t i = 0; i < kMatrixBytes / 4; ++i) w[i] = static_cast<uint32_t>(i * 2654435761u);
  });
}

// With `suggested`, the strided copies run in the batches the host library
// suggests for them (host::suggested_batch) instead of the pool's own.
void bench(benchmark::State& state, const std::string& which, host::ThreadPool* pool, bool suggested = false) {
  static const char* const kKernelOf[][2] = {
      {"transpose", "strided_copy_b32"},    {"permute_021", "strided_copy_b32"},
      {"permute_210", "strided_copy_b32"},  {"slice_rows_step2", "strided_slice_b32"},
      {"slice_columns_step2", "strided_slice_b32"}, {"expand_row", "expand_b32"},
      {"concat_halves", "copy_blocks_b32"}, {"where_held_condition", "where_b32"},
      {"where_row_condition", "where_b32"}, {"triangle_upper", "triangle_upper_b32"},
      {"one_hot_64", "one_hot_b32"}};
  const char* name = nullptr;
  for (const auto& k : kKernelOf)
    if (which == k[0]) name = k[1];
  const EntryFn entry = find_kernel(name);
  if (skip_unless_exported(state, entry, name)) return;

  const double m = double{kN} * kN * 4;  // bytes of one 4096 x 4096 matrix
  // Large enough for every output, the one-hot one (256 MiB) included.
  auto* out = static_cast<uint32_t*>(scratch(2, kMatrixBytes * 4));
  Setup s{};
  s.plain.out = out;
  s.plain_rows = kN;
  s.elements = int64_t{kN} * kN;
  // Records live here for the duration of the benchmark.
  StridedCopyRecord copy{};
  StridedSliceRecord slice{};
  ExpandRecord expand{};
  std::vector<host::MovementJob<CopyBlocksRecord>> blocks;
  WhereRecord where{};
  TriangleRecord tri{};
  OneHotRecord hot{};
  const Shape square{kN, kN};
  if (which == "transpose") {
    const auto* in = static_cast<const uint32_t*>(matrix(0, "square"));
    const Shape perm{1, 0};
    copy = host::make_transpose(in, square, out, perm).record;
    if (suggested) s.batch = host::suggested_batch(copy, pool->workers());
    s.calls = {{entry, &copy}};
    s.plain = {plain_transpose, in, nullptr, nullptr, out};
    s.bytes = 2 * m;
  } else if (which == "permute_021" || which == "permute_210") {
    const bool batched = which == "permute_021";
    const auto* in = static_cast<const uint32_t*>(matrix(0, "square"));
    const Shape shape = batched ? Shape{kBatch, kSide, kSide} : Shape{kCube, kCube, kCube};
    const Shape perm = batched ? Shape{0, 2, 1} : Shape{2, 1, 0};
    copy = host::make_transpose(in, shape, out, perm).record;
    if (suggested) s.batch = host::suggested_batch(copy, pool->workers());
    s.calls = {{entry, &copy}};
    s.plain = {batched ? plain_permute_021 : plain_permute_210, in, nullptr, nullptr, out};
    s.plain_rows = batched ? kBatch * kSide : kCube * kCube;
    s.bytes = 2 * m;
  } else if (which == "slice_rows_step2" || which == "slice_columns_step2") {
    const bool rows = which == "slice_rows_step2";
    const auto* in = static_cast<const uint32_t*>(scratch(0, kMatrixBytes * 2, "movement double"));
    const Shape shape = rows ? Shape{2 * kN, kN} : Shape{kN, 2 * kN};
    std::vector<host::SliceAxis> axes = rows ? std::vector<host::SliceAxis>{{{}, {}, 2}}
                                             : std::vector<host::SliceAxis>{{{}, {}, 1}, {{}, {}, 2}};
    slice = host::make_slice(in, shape, out, axes).record;
    s.calls = {{entry, &slice}};
    s.plain = {rows ? plain_slice_rows : plain_slice_columns, in, nullptr, nullptr, out};
    s.bytes = 2 * m;
  } else if (which == "expand_row") {
    const auto* in = static_cast<const uint32_t*>(matrix(0, "square"));
    const Shape row{kN};
    expand = host::make_expand(in, row, out, square).record;
    s.calls = {{entry, &expand}};
    s.plain = {plain_expand_row, in, nullptr, nullptr, out};
    s.bytes = m + kN * 4.0;
  } else if (which == "concat_halves") {
    const auto* a = static_cast<const uint32_t*>(matrix(0, "square"));
    const uint32_t* b = a + sz(kN) * kN / 2;
    const Shape half{kN, kN / 2};
    const host::TensorRef refs[] = {{a, half}, {b, half}};
    blocks = host::make_concat(refs, out, 1);
    for (auto& j : blocks) s.calls.push_back({entry, &j.record});
    s.plain = {plain_concat, a, nullptr, nullptr, out};
    s.plain2 = {plain_concat, b, nullptr, nullptr, out + kN / 2};
    s.bytes = 2 * m;
  } else if (which == "where_held_condition" || which == "where_row_condition") {
    const bool held = which == "where_held_condition";
    const auto* a = static_cast<const uint32_t*>(matrix(0, "square"));
    const auto* b = static_cast<const uint32_t*>(matrix(1, "square b"));
    auto* cond = static_cast<int32_t*>(scratch(3, kN * 4, "movement condition", [](void* p) {
      auto* c = static_cast<int32_t*>(p);
      for (int32_t i = 0; i < kN; ++i) c[i] = (static_cast<uint32_t>(i) * 2654435761u >> 13) & 1;
    }));
    const Shape cshape = held ? Shape{kN, 1} : Shape{1, kN};
    where = host::make_where(cond, cshape, a, square, b, square, out).record;
    s.calls = {{entry, &where}};
    s.plain = {held ? plain_where_rows : plain_where_columns, a, b, cond, out};
    s.bytes = held ? 2 * m : 3 * m;
  } else if (which == "triangle_upper") {
    const auto* in = static_cast<const uint32_t*>(matrix(0, "square"));
    tri = host::make_triangle(in, square, out, 0).record;
    s.calls = {{entry, &tri}};
    s.plain = {plain_triu, in, nullptr, nullptr, out};
    s.bytes = m + m / 2;
  } else if (which == "one_hot_64") {
    auto* idx = static_cast<int32_t*>(scratch(3, sz(kIndices) * 4, "movement indices", [](void* p) {
      auto* c = static_cast<int32_t*>(p);
      for (int32_t i = 0; i < kIndices; ++i) c[i] = static_cast<int32_t>((static_cast<uint32_t>(i) * 2654435761u) >> 26);
    }));
    const Shape ishape{kIndices};
    hot = host::make_one_hot(idx, ishape, out, kClasses, -1, 1, 0).record;
    s.calls = {{entry, &hot}};
    s.plain = {plain_one_hot, nullptr, nullptr, idx, out};
    s.plain_rows = kIndices;
    s.elements = int64_t{kIndices} * kClasses;
    s.bytes = double(kIndices) * 4 + double(kIndices) * kClasses * 4;
  }
  // Index spaces: elements, except blocks (rows) for copy_blocks and rows
  // for the triangle.
  for (size_t k = 0; k < s.calls.size(); ++k) {
    if (which == "concat_halves")
      s.counts.push_back(blocks[k].count);
    else if (which == "triangle_upper")
      s.counts.push_back(kN);
    else
      s.counts.push_back(static_cast<int32_t>(s.elements));
  }
  run_timed(state, s, pool);
}

}  // namespace

void register_movement_benchmarks() {
  for (const char* which : {"transpose", "permute_021", "permute_210", "slice_rows_step2", "slice_columns_step2", "expand_row", "concat_halves",
                            "where_held_condition", "where_row_condition", "triangle_upper", "one_hot_64"})
    for (host::ThreadPool* pool : {&pool_all(), &pool_one()})
      add(std::string("movement/") + which + "/" + threads_name(pool),
          [which, pool](benchmark::State& st) { bench(st, which, pool); });
  for (const char* which : {"transpose", "permute_021", "permute_210"})
    for (host::ThreadPool* pool : {&pool_all(), &pool_one()})
      add(std::string("movement/") + which + "/suggested_batch/" + threads_name(pool),
          [which, pool](benchmark::State& st) { bench(st, which, pool, true); });
}

}  // namespace tk::bench
