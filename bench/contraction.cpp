// Matrix products and reduce-sums through the module.
//
// Products report GFLOP/s (2 M N K per product) and, when the build found
// OpenBLAS, the ratio to its cblas_sgemm (cblas_sgemv for the vector-matrix
// and matrix-vector products) on the same operands with the same thread
// count, timed in alternation with the kernel. OpenBLAS may use fused
// multiply-adds; our sums may not. The vector-matrix and matrix-vector
// products and the reduce-sums are bound by memory: they also report GB/s
// against the same-run memcpy of the same volume.
#include <algorithm>
#include <string>
#include <vector>

#include "bandwidth.h"
#include "harness.h"
#include "tk_host/contraction.h"

#ifdef TK_BENCH_OPENBLAS
extern "C" {
void cblas_sgemm(int order, int trans_a, int trans_b, int m, int n, int k, float alpha, const float* a, int lda,
                 const float* b, int ldb, float beta, float* c, int ldc);
void cblas_sgemv(int order, int trans, int m, int n, float alpha, const float* a, int lda, const float* x,
                 int incx, float beta, float* y, int incy);
void openblas_set_num_threads(int threads);
char* openblas_get_corename();
}
#endif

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

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Kernel and peer alternately, each iteration timing both.
template <typename Kernel, typename Peer>
Pairs alternate(benchmark::State& state, Kernel&& kernel, Peer&& peer) {
  Pairs pairs;
  for (auto _ : state) {
    const bool peer_first = pairs.kernel.size() % 2 == 1;
    if (peer_first) pairs.reference.push_back(time_once(peer));
    pairs.kernel.push_back(time_once(kernel));
    state.SetIterationTime(pairs.kernel.back());
    if (!peer_first) pairs.reference.push_back(time_once(peer));
  }
  return pairs;
}

struct Product {
  const char* name;
  int32_t batch, m, n, k;
};

const Product kProducts[] = {
    {"square256", 1, 256, 256, 256},   {"square512", 1, 512, 512, 512},     {"square1024", 1, 1024, 1024, 1024},
    {"square2048", 1, 2048, 2048, 2048}, {"batch64x128", 64, 128, 128, 128}, {"vecmat4096", 1, 1, 4096, 4096},
    {"matvec4096", 1, 4096, 1, 4096},
};

// `whole_shares`: each worker takes its whole share of the outputs as one
// range (else the pool's automatic batches, a few per worker). For the
// memory-bound layouts that decides how long a piece of each row one range
// reads.
int32_t batch_for(bool whole_shares, int64_t n, const host::ThreadPool* pool) {
  return whole_shares ? static_cast<int32_t>((n + pool->workers() - 1) / pool->workers()) : 0;
}

void bench_matmul(benchmark::State& state, const Product& p, host::ThreadPool* pool, bool whole_shares) {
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
  const int32_t batch = batch_for(whole_shares, c_count, pool);
  auto kernel = [&] { pool->parallel_for(entry, &record, static_cast<int32_t>(c_count), batch); };
  const double flops = 2.0 * static_cast<double>(c_count) * p.k;
  // The vector-matrix and matrix-vector products are bound by reading the
  // matrix: they are also held against memcpy of the same traffic.
  const bool memory_bound = p.m == 1 || p.n == 1;
  const double bytes = 4.0 * static_cast<double>(a_count + b_count + c_count);
  const Reference reference = Reference::on_own_buffers(
      Primitive::memcpy, memory_bound ? static_cast<size_t>(bytes / 2) : 4096, pool);
#ifdef TK_BENCH_OPENBLAS
  constexpr bool kPeer = true;
  openblas_set_num_threads(pool->workers());
  auto peer = [&] {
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
  };
#else
  constexpr bool kPeer = false;
  auto peer = [] {};
  (void)c_peer;
#endif
  std::vector<double> t_kernel, t_peer, t_copy;
  for (auto _ : state) {
    const bool kernel_first = t_kernel.size() % 2 == 0;
    if (!kernel_first) {
      if (kPeer) t_peer.push_back(time_once(peer));
      if (memory_bound) t_copy.push_back(time_once([&] { reference.run(); }));
    }
    t_kernel.push_back(time_once(kernel));
    state.SetIterationTime(t_kernel.back());
    if (kernel_first) {
      if (kPeer) t_peer.push_back(time_once(peer));
      if (memory_bound) t_copy.push_back(time_once([&] { reference.run(); }));
    }
  }
  if (t_kernel.empty()) return;
  state.counters["GFLOP/s"] = flops / median_of(t_kernel) * 1e-9;
  if (kPeer) {
    std::vector<double> ratios;
    for (size_t i = 0; i < t_kernel.size(); ++i) ratios.push_back(t_peer[i] / t_kernel[i]);
    state.counters["openblas_GFLOP/s"] = flops / median_of(t_peer) * 1e-9;
    state.counters["ratio_to_openblas"] = median_of(ratios);
  }
  if (memory_bound) {
    std::vector<double> ratios;
    for (size_t i = 0; i < t_kernel.size(); ++i)
      ratios.push_back((bytes / t_kernel[i]) / (reference.bytes_moved() / t_copy[i]));
    state.counters["GB/s"] = bytes / median_of(t_kernel) * 1e-9;
    state.counters["memcpy_GB/s"] = reference.bytes_moved() / median_of(t_copy) * 1e-9;
    state.counters["ratio_to_memcpy"] = median_of(ratios);
  }
}

struct Reduction {
  const char* name;
  int32_t rows, cols, axis;
};

const Reduction kReductions[] = {{"4096x4096/axis0", 4096, 4096, 0}, {"4096x4096/axis1", 4096, 4096, 1}};

// `fixed_batch` > 0: ranges of that many outputs (else as `whole_shares`).
void bench_reduce(benchmark::State& state, const Reduction& r, host::ThreadPool* pool, bool whole_shares,
                  int32_t fixed_batch = 0) {
  const EntryFn entry = find_kernel("reduce_sum_f32");
  if (skip_unless_exported(state, entry, "reduce_sum_f32")) return;
  const int64_t in_count = int64_t{r.rows} * r.cols;
  const int64_t out_count = r.axis == 0 ? r.cols : r.rows;
  const float* in = values(0, in_count);
  float* out = static_cast<float*>(scratch(2, static_cast<size_t>(out_count) * 4));
  const int32_t axes[] = {r.axis};
  ReduceSumRecord record = host::make_reduce_sum_record(in, Shape{r.rows, r.cols}, axes, out);
  const double bytes = 4.0 * static_cast<double>(in_count + out_count);
  const Reference reference = Reference::on_own_buffers(Primitive::memcpy, static_cast<size_t>(bytes / 2), pool);
  const Pairs pairs = timed_pairs(
      state, 1,
      [&] {
        pool->parallel_for(entry, &record, static_cast<int32_t>(out_count),
                           fixed_batch > 0 ? fixed_batch : batch_for(whole_shares, out_count, pool));
      },
      reference);
  report(state, pairs, 1, bytes, out_count, reference, "memcpy_GB/s", "ratio_to_memcpy");
}

}  // namespace

void register_contraction_benchmarks() {
#ifdef TK_BENCH_OPENBLAS
  benchmark::AddCustomContext("openblas_core", openblas_get_corename());
#endif
  for (const Product& p : kProducts)
    for (host::ThreadPool* pool : {&pool_all(), &pool_one()}) {
      add(std::string("matmul_f32/") + p.name + "/" + threads_name(pool),
          [&p, pool](benchmark::State& s) { bench_matmul(s, p, pool, false); });
      if ((p.m == 1 || p.n == 1) && pool == &pool_all())
        add(std::string("matmul_f32/") + p.name + "/" + threads_name(pool) + "/whole_shares",
            [&p, pool](benchmark::State& s) { bench_matmul(s, p, pool, true); });
    }
  for (const Reduction& r : kReductions)
    for (host::ThreadPool* pool : {&pool_all(), &pool_one()}) {
      add(std::string("reduce_sum_f32/") + r.name + "/" + threads_name(pool),
          [&r, pool](benchmark::State& s) { bench_reduce(s, r, pool, false); });
      if (pool == &pool_all())
        add(std::string("reduce_sum_f32/") + r.name + "/" + threads_name(pool) + "/whole_shares",
            [&r, pool](benchmark::State& s) { bench_reduce(s, r, pool, true); });
    }
  // One worker on ranges as narrow as all threads get them (the pool's
  // batches, and whole shares): a sum over the outer axis then reads pieces
  // of that many columns from every row, and what one core makes of such
  // pieces bounds the all-thread figure.
  for (const int32_t columns : {69, 274})
    add(std::string("reduce_sum_f32/4096x4096/axis0/threads:1/ranges_of:") + std::to_string(columns),
        [columns](benchmark::State& s) { bench_reduce(s, kReductions[0], &pool_one(), false, columns); });
}

}  // namespace tk::bench
