// Matrix products and reduce-sums through the module.
//
// Products report GFLOP/s (2 M N K per product) and, when the build found
// OpenBLAS, the ratio to its cblas_sgemm (cblas_sgemv for the vector-matrix
// and matrix-vector products) on the same operands with the same thread
// count, timed in alternation with the kernel. OpenBLAS may use fused
// multiply-adds; our sums may not. The vector-matrix and matrix-vector
// products and the reduce-sums are bound by memory: they also report GB/s
// against the same-run memcpy of the same volume, and those that read column
// stripes (the vector-matrix product, the sum over the outer axis) against a
// plain loop with the same traffic on the same ranges (plain_loop.h). By
// default all threads take the batch the host library suggests
// (suggested_batch); the pool's own batches and whole shares run beside it.
// The layout benchmarks run a product in a host's layout (x @ W^T, the
// transposed convolution's column product) beside the same arithmetic in
// the plain row-major layout and report the ratio.
//
// OpenBLAS picks its kernels when it is loaded, from OPENBLAS_CORETYPE if
// set (Haswell: its AVX2 kernels) or from the processor; the context line
// openblas_core says which. To compare with both, run the benchmarks twice,
// e.g. `OPENBLAS_CORETYPE=Haswell tk bench ...` and `env -u
// OPENBLAS_CORETYPE tk bench ...`. `tk bench` also bounds how long
// OpenBLAS's idle threads spin (OPENBLAS_THREAD_TIMEOUT, unless set), so
// that they do not share the cores with the kernel's workers; the context
// line openblas_thread_timeout gives the value.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bandwidth.h"
#include "harness.h"
#include "openblas.h"
#include "plain_loop.h"
#include "tk_host/contraction.h"


namespace tk::bench {
namespace {

using host::Shape;

const float* values(int slot, int64_t count) {
  return static_cast<const float*>(scratch(slot, static_cast<size_t>(count) * 4, "values " + std::to_string(count),
                                           [count](void* p) {
                                             auto* f = static_cast<float*>(p);
                                             for (int64_t i = 0; i < count; ++i)
                                               f[i] = 0.5f + static_cast<float>(i % 1013) / 1024.0f;
                                           }));
}

struct Product {
  const char* name;
  int32_t batch, m, n, k;
};

const Product kProducts[] = {
    {"square256", 1, 256, 256, 256},   {"square512", 1, 512, 512, 512},     {"square1024", 1, 1024, 1024, 1024},
    {"square2048", 1, 2048, 2048, 2048}, {"batch64x128", 64, 128, 128, 128}, {"vecmat4096", 1, 1, 4096, 4096},
    {"matvec4096", 1, 4096, 1, 4096},
    // The transformer MLP block's products (d = 768) and small batched ones.
    {"mlp_up64", 1, 64, 3072, 768}, {"mlp_down64", 1, 64, 768, 3072}, {"mlp_up512", 1, 512, 3072, 768},
    {"mlp_down512", 1, 512, 768, 3072}, {"batch512x32", 512, 32, 32, 32},
};

// How a job's outputs are handed to the workers. The memory-bound products
// and the outer-axis sums read, for a range of output columns, that piece of
// every row, so the split decides how long a piece each range reads.
struct Schedule {
  enum Kind {
    pool_batches,  // the pool's automatic batches, a few per worker
    whole_shares,  // each worker's whole share as one range
    suggested,     // the default: batches of suggested_batch()
    stripes,       // `count` ranges of whole 16-column blocks, one per steal
  } kind;
  int32_t count = 0;
};

std::string schedule_name(const Schedule& s) {
  switch (s.kind) {
    case Schedule::pool_batches: return "/pool_batches";
    case Schedule::whole_shares: return "/whole_shares";
    case Schedule::suggested: return "";
    case Schedule::stripes: return "/stripes:" + std::to_string(s.count);
  }
  return "";
}

// `count` ranges over [0, n) whose inner edges are multiples of 16.
std::vector<host::Range> stripe_script(int32_t n, int32_t count) {
  std::vector<host::Range> script;
  int32_t begin = 0;
  for (int32_t t = 1; t <= count; ++t) {
    const int32_t end = t == count ? n : static_cast<int32_t>((int64_t{n} * t / count + 8) / 16 * 16);
    if (end > begin) script.push_back({begin, end});
    begin = end > begin ? end : begin;
  }
  return script;
}

// Runs `entry` on `record` over [0, n) as `schedule` says; `suggested` is
// the batch the host library suggests for the job (0: the pool's own).
struct Runner {
  host::ThreadPool* pool;
  Schedule schedule;
  int32_t n;
  int32_t suggested;
  std::vector<host::Range> script;

  Runner(host::ThreadPool* p, Schedule s, int32_t count, int32_t suggested_batch)
      : pool(p), schedule(s), n(count), suggested(suggested_batch) {
    if (s.kind == Schedule::stripes) script = stripe_script(n, s.count);
  }

  void run(EntryFn entry, void* record) const {
    switch (schedule.kind) {
      case Schedule::pool_batches: pool->parallel_for(entry, record, n); break;
      case Schedule::whole_shares:
        pool->parallel_for(entry, record, n, static_cast<int32_t>((n + pool->workers() - 1) / pool->workers()));
        break;
      case Schedule::suggested: pool->parallel_for(entry, record, n, suggested); break;
      case Schedule::stripes: pool->parallel_for_scripted(entry, record, script); break;
    }
  }
};

// Sets the counters of a memory-bound job moving `bytes`: GB/s, the
// memcpy's and the plain loop's GB/s, and the kernel's ratios to them.
void report_memory_bound(benchmark::State& state, double bytes, const std::vector<double>& kernel,
                         const std::vector<double>& copy, double copy_bytes, const std::vector<double>& plain) {
  state.counters["GB/s"] = bytes / median_of(kernel) * 1e-9;
  state.counters["memcpy_GB/s"] = copy_bytes / median_of(copy) * 1e-9;
  std::vector<double> ratios;
  for (size_t i = 0; i < kernel.size() && i < copy.size(); ++i)
    ratios.push_back((bytes / kernel[i]) / (copy_bytes / copy[i]));
  state.counters["ratio_to_memcpy"] = median_of(ratios);
  if (!plain.empty()) {
    state.counters["loop_GB/s"] = bytes / median_of(plain) * 1e-9;
    state.counters["ratio_to_plain_loop"] = median_ratio(plain, kernel);
  }
}

void bench_matmul(benchmark::State& state, const Product& p, host::ThreadPool* pool, Schedule schedule) {
  const EntryFn entry = find_kernel("matmul_f32");
  if (skip_unless_exported(state, entry, "matmul_f32")) return;
  const int64_t a_count = int64_t{p.batch} * p.m * p.k, b_count = int64_t{p.batch} * p.k * p.n;
  const int64_t c_count = int64_t{p.batch} * p.m * p.n;
  const float* a = values(0, a_count);
  const float* b = values(1, b_count);
  float* c = static_cast<float*>(scratch(2, static_cast<size_t>(c_count) * 4));
  float* c_peer = static_cast<float*>(scratch(3, static_cast<size_t>(c_count) * 4));
  const Shape a_shape = p.batch > 1 ? Shape{p.batch, p.m, p.k} : (p.m == 1 ? Shape{p.k} : Shape{p.m, p.k});
  const Shape b_shape = p.batch > 1 ? Shape{p.batch, p.k, p.n} : (p.n == 1 ? Shape{p.k} : Shape{p.k, p.n});
  MatmulRecord record = host::make_matmul_record(a, a_shape, b, b_shape, c);
  const Runner runner(pool, schedule, static_cast<int32_t>(c_count), host::suggested_batch(record, pool->workers()));
  const double flops = 2.0 * static_cast<double>(c_count) * p.k;
  // The vector-matrix and matrix-vector products are bound by reading the
  // matrix: they are also held against memcpy of the same traffic, and the
  // vector-matrix product, which reads column stripes of the matrix, against
  // a plain loop with its traffic.
  const bool memory_bound = p.m == 1 || p.n == 1;
  const bool stripes = p.m == 1 && p.batch == 1;
  const double bytes = 4.0 * static_cast<double>(a_count + b_count + c_count);
  const Reference reference = Reference::on_own_buffers(
      Primitive::memcpy, memory_bound ? static_cast<size_t>(bytes / 2) : 4096, pool);
  float* c_plain = static_cast<float*>(scratch(4, static_cast<size_t>(c_count) * 4));
  PlainColumnSum plain{&plain_column_sum, b, a, p.k, p.n, c_plain};
  std::vector<std::function<void()>> sides = {[&] { runner.run(entry, &record); }};
  if (memory_bound) sides.push_back([&] { reference.run(); });
  if (stripes) sides.push_back([&] { runner.run(&plain_entry<PlainColumnSum>, &plain); });
#ifdef TK_BENCH_OPENBLAS
  openblas_set_num_threads(pool->workers());
  const size_t peer_side = sides.size();
  sides.push_back([&] {
    constexpr int kRowMajor = 101, kNoTrans = 111, kTrans = 112;
    if (p.m == 1) {
      cblas_sgemv(kRowMajor, kTrans, p.k, p.n, 1.0f, b, p.n, a, 1, 0.0f, c_peer, 1);
      return;
    }
    if (p.n == 1) {
      cblas_sgemv(kRowMajor, kNoTrans, p.m, p.k, 1.0f, a, p.k, b, 1, 0.0f, c_peer, 1);
      return;
    }
    for (int32_t q = 0; q < p.batch; ++q)
      cblas_sgemm(kRowMajor, kNoTrans, kNoTrans, p.m, p.n, p.k, 1.0f, a + int64_t{q} * p.m * p.k, p.k,
                  b + int64_t{q} * p.k * p.n, p.n, 0.0f, c_peer + int64_t{q} * p.m * p.n, p.n);
  });
#else
  (void)c_peer;
#endif
  const std::vector<std::vector<double>> times = time_sides(state, sides);
  if (times[0].empty()) return;
  state.counters["GFLOP/s"] = flops / median_of(times[0]) * 1e-9;
#ifdef TK_BENCH_OPENBLAS
  state.counters["openblas_GFLOP/s"] = flops / median_of(times[peer_side]) * 1e-9;
  state.counters["ratio_to_openblas"] = median_ratio(times[peer_side], times[0]);
#endif
  if (memory_bound)
    report_memory_bound(state, bytes, times[0], times[1], reference.bytes_moved(),
                        stripes ? times[2] : std::vector<double>{});
}

struct Reduction {
  const char* name;
  int32_t rows, cols, axis;
  // > 0: a sum along rows (axis 1) written as a host that does not merge
  // axes writes it, each row [split, cols / split] with both axes summed.
  int32_t split = 0;
};

const Reduction kReductions[] = {
    {"4096x4096/axis0", 4096, 4096, 0}, {"4096x4096/axis1", 4096, 4096, 1},
    // A few long rows, summed eight side by side (group normalization's
    // sums: 32 or 64 groups of 32768).
    {"32x32768/axis1", 32, 32768, 1},   {"64x32768/axis1", 64, 32768, 1},
    {"8x4096/axis1", 8, 4096, 1},
    // Group normalization's sums as the host writes them: 32 groups of 8
    // channels of 64 x 64, the channel axis and the positions kept apart.
    {"32x32768/axis1/unmerged", 32, 32768, 1, 8},
};

// `fixed_batch` > 0: ranges of that many outputs (else as `schedule`).
void bench_reduce(benchmark::State& state, const Reduction& r, host::ThreadPool* pool, Schedule schedule,
                  int32_t fixed_batch = 0) {
  const EntryFn entry = find_kernel("reduce_sum_f32");
  if (skip_unless_exported(state, entry, "reduce_sum_f32")) return;
  const int64_t in_count = int64_t{r.rows} * r.cols;
  const int64_t out_count = r.axis == 0 ? r.cols : r.rows;
  const float* in = values(0, in_count);
  float* out = static_cast<float*>(scratch(2, static_cast<size_t>(out_count) * 4));
  float* out_plain = static_cast<float*>(scratch(4, static_cast<size_t>(out_count) * 4));
  const int32_t axes[] = {r.axis}, split_axes[] = {1, 2};
  ReduceSumRecord record =
      r.split > 0 ? host::make_reduce_sum_record(in, Shape{r.rows, r.split, r.cols / r.split}, split_axes, out,
                                                 {.merge_axes = false})
                  : host::make_reduce_sum_record(in, Shape{r.rows, r.cols}, axes, out);
  const int32_t n = static_cast<int32_t>(out_count);
  const Runner runner(pool, schedule, n,
                      fixed_batch > 0 ? fixed_batch : host::suggested_batch(record, pool->workers()));
  const double bytes = 4.0 * static_cast<double>(in_count + out_count);
  const Reference reference = Reference::on_own_buffers(Primitive::memcpy, static_cast<size_t>(bytes / 2), pool);
  // The outer-axis sum reads column stripes: held against the plain loop
  // with that traffic, on the same ranges.
  PlainColumnSum plain{&plain_column_sum, in, nullptr, r.rows, r.cols, out_plain};
  std::vector<std::function<void()>> sides = {[&] { runner.run(entry, &record); }, [&] { reference.run(); }};
  if (r.axis == 0) sides.push_back([&] { runner.run(&plain_entry<PlainColumnSum>, &plain); });
  const std::vector<std::vector<double>> times = time_sides(state, sides);
  if (times[0].empty()) return;
  report_memory_bound(state, bytes, times[0], times[1], reference.bytes_moved(),
                      r.axis == 0 ? times[2] : std::vector<double>{});
  state.SetItemsProcessed(out_count * static_cast<int64_t>(state.iterations()));
}

// ---- layouts: the same arithmetic in a host's layout and in the best one ----

// A product as a host writes it beside the same multiply-adds in a plain
// row-major layout: GFLOP/s of both and the ratio of their times
// (ratio_to_best = best time / this time), plus OpenBLAS on the host's
// layout where it has one.
struct LayoutPair {
  MatmulRecord host, best;
  int32_t count;  // outputs of each (the same)
  double flops;
  std::function<void()> peer;  // empty: none
};

void bench_layouts(benchmark::State& state, const LayoutPair& pair, host::ThreadPool* pool) {
  const EntryFn entry = find_kernel("matmul_f32");
  if (skip_unless_exported(state, entry, "matmul_f32")) return;
  MatmulRecord host_record = pair.host, best_record = pair.best;
  std::vector<std::function<void()>> sides = {
      [&] { pool->parallel_for(entry, &host_record, pair.count, host::suggested_batch(host_record, pool->workers())); },
      [&] { pool->parallel_for(entry, &best_record, pair.count, host::suggested_batch(best_record, pool->workers())); }};
#ifdef TK_BENCH_OPENBLAS
  openblas_set_num_threads(pool->workers());
#endif
  if (pair.peer) sides.push_back(pair.peer);
  const std::vector<std::vector<double>> times = time_sides(state, sides);
  if (times[0].empty()) return;
  state.counters["GFLOP/s"] = pair.flops / median_of(times[0]) * 1e-9;
  state.counters["best_GFLOP/s"] = pair.flops / median_of(times[1]) * 1e-9;
  state.counters["ratio_to_best"] = median_ratio(times[1], times[0]);
  if (pair.peer) {
    state.counters["openblas_GFLOP/s"] = pair.flops / median_of(times[2]) * 1e-9;
    state.counters["ratio_to_openblas"] = median_ratio(times[2], times[0]);
  }
}

// x @ W^T with W stored [N, K] (a linear layer's weight as frameworks keep
// it) against x @ W with W stored [K, N]; K = 768, N = 3072.
LayoutPair linear_pair(int32_t rows) {
  constexpr int32_t k = 768, n = 3072;
  const float* x = values(0, int64_t{rows} * k);
  const float* w = values(1, int64_t{k} * n);
  float* out = static_cast<float*>(scratch(2, static_cast<size_t>(rows) * n * 4));
  const Shape x_shape = rows == 1 ? Shape{k} : Shape{rows, k};
  LayoutPair pair{host::make_matmul_record(x, x_shape, w, Shape{n, k}, out, {false, true}),
                  host::make_matmul_record(x, x_shape, w, Shape{k, n}, out), rows * n, 2.0 * rows * n * k, {}};
#ifdef TK_BENCH_OPENBLAS
  float* peer_out = static_cast<float*>(scratch(3, static_cast<size_t>(rows) * n * 4));
  pair.peer = [=] {
    constexpr int kRowMajor = 101, kNoTrans = 111, kTrans = 112;
    if (rows == 1) {
      cblas_sgemv(kRowMajor, kNoTrans, n, k, 1.0f, w, k, x, 1, 0.0f, peer_out, 1);
    } else {
      cblas_sgemm(kRowMajor, kNoTrans, kTrans, rows, n, k, 1.0f, x, k, w, k, 0.0f, peer_out, n);
    }
  };
#endif
  return pair;
}

// The transposed-convolution decoder's column product, 128 channels at 32 x
// 32 to 64 channels with 4 x 4 taps, as the host builder writes it
// ([n, o, ih, iw, kh, kw], rows from the input, columns from the weights)
// against the same multiply-adds as one plain product: [positions x
// channels] [channels x (o, taps)].
LayoutPair decoder_pair() {
  constexpr int32_t c = 128, o = 64, side = 32, taps = 16, positions = side * side;
  const float* x = values(0, int64_t{c} * positions);
  const float* w = values(1, int64_t{c} * o * taps);
  float* out = static_cast<float*>(scratch(2, static_cast<size_t>(o) * taps * positions * 4));
  const Shape input = {1, c, side, side}, weights = {c, o, 4, 4};
  return {host::make_conv_transpose_columns_record(x, input, w, weights, out),
          host::make_matmul_record(x, Shape{positions, c}, w, Shape{c, o * taps}, out),
          o * taps * positions, 2.0 * c * o * taps * positions, {}};
}

}  // namespace

void register_contraction_benchmarks() {
#ifdef TK_BENCH_OPENBLAS
  benchmark::AddCustomContext("openblas_core", openblas_get_corename());
  const char* timeout = std::getenv("OPENBLAS_THREAD_TIMEOUT");
  benchmark::AddCustomContext("openblas_thread_timeout", timeout ? timeout : "OpenBLAS's default");
#endif
  // All threads: the suggested batch by default (what a host that follows
  // the host library does), the pool's own batches and whole shares beside
  // it for the memory-bound layouts.
  const Schedule suggested{Schedule::suggested};
  const Schedule kCompared[] = {{Schedule::pool_batches}, {Schedule::whole_shares}};
  for (const Product& p : kProducts)
    for (host::ThreadPool* pool : {&pool_all(), &pool_one()}) {
      const std::string name = std::string("matmul_f32/") + p.name + "/" + threads_name(pool);
      add(name, [&p, pool, suggested](benchmark::State& s) { bench_matmul(s, p, pool, suggested); });
      if ((p.m == 1 || p.n == 1) && pool == &pool_all())
        for (const Schedule& other : kCompared)
          add(name + schedule_name(other), [&p, pool, other](benchmark::State& s) { bench_matmul(s, p, pool, other); });
    }
  for (const Reduction& r : kReductions)
    for (host::ThreadPool* pool : {&pool_all(), &pool_one()}) {
      const std::string name = std::string("reduce_sum_f32/") + r.name + "/" + threads_name(pool);
      add(name, [&r, pool, suggested](benchmark::State& s) { bench_reduce(s, r, pool, suggested); });
      if (pool == &pool_all())
        for (const Schedule& other : kCompared)
          add(name + schedule_name(other), [&r, pool, other](benchmark::State& s) { bench_reduce(s, r, pool, other); });
    }
  for (host::ThreadPool* pool : {&pool_all(), &pool_one()}) {
    for (const int32_t rows : {1, 64, 512})
      add("matmul_f32/x_Wt_vs_x_W/rows:" + std::to_string(rows) + "/" + threads_name(pool),
          [rows, pool](benchmark::State& s) { bench_layouts(s, linear_pair(rows), pool); });
    add("matmul_f32/decoder_columns_vs_plain/" + threads_name(pool),
        [pool](benchmark::State& s) { bench_layouts(s, decoder_pair(), pool); });
  }
  // Fewer, wider stripes than workers: what the width of the row pieces is
  // worth against the number of readers.
  for (const int32_t count : {15, 8, 4})
    add(std::string("reduce_sum_f32/4096x4096/axis0/") + threads_name(&pool_all()) +
            schedule_name({Schedule::stripes, count}),
        [count](benchmark::State& s) { bench_reduce(s, kReductions[0], &pool_all(), {Schedule::stripes, count}); });
  // One worker on ranges as narrow as all threads get them (the pool's
  // batches, and whole shares): a sum over the outer axis then reads pieces
  // of that many columns from every row, and what one core makes of such
  // pieces bounds the all-thread figure.
  for (const int32_t columns : {69, 274})
    add(std::string("reduce_sum_f32/4096x4096/axis0/threads:1/ranges_of:") + std::to_string(columns),
        [columns](benchmark::State& s) {
          bench_reduce(s, kReductions[0], &pool_one(), {Schedule::suggested}, columns);
        });
}

}  // namespace tk::bench
