// Whole network blocks as the sequence of kernel calls a host issues, with
// records from the host library's builders, each call on the pool with the
// grain for what one of its indexes costs (ThreadPool::grain_for_cost) and
// the host library's suggested batch for the workers that grain leaves it:
//
//   mlp          the transformer MLP, d = 768, hidden 3072, at 1, 64 and 512
//                tokens: x · W1, + b1, gelu, · W2, + b2; the weights stored
//                [K, N] (x @ W) or [N, K] as frameworks store a linear
//                layer's (x @ Wᵀ).
//   attention    12 heads of 512 x 512 scores, d = 64: Q · Kᵀ, times 1/8,
//                exp (as pow with a held base e), sum over the last axis,
//                divide, · V. The scores stay below 20, so the row maximum
//                a softmax subtracts against overflow is left out (the
//                catalogue has no max reduction). `queries:1` is a decode
//                step: one query per head against the 512 keys.
//   decoder      the transposed convolution 128 @ 32² -> 64 @ 64², kernel
//                4, stride 2, padding 1, as a product into columns
//                [n, oc, ih, iw, kh, kw] summed over the 128 input channels,
//                then the column scatter with the bias.
//   groupnorm    GroupNorm(32, 256) on 1 x 256 x 64 x 64, and InstanceNorm
//   instancenorm on the same tensor: the sums of x, the mean subtracted,
//                squared and summed again, the statistics formed by the host
//                from the sums, then normalization apply.
//
// Each benchmark times the block end to end (the time column) and, in the
// same run and in rotation with it, every product and sum of the block on
// its own, as issued and in its best layout (the same arithmetic as a plain
// row-major product, or a sum over the innermost axis of an R x L array),
// each side on operands of its own.
// block_ms is the median time of the block (the time column, a mean, takes
// in the outliers of a shared machine). Counters per part:
//   <part>_ms                    median time of the part as issued
//   <part>_GFLOP/s               products, as issued
//   <part>_ratio_to_best_layout  best-layout time / as-issued time (1: the
//                                layout costs nothing)
//   <part>_ratio_to_memcpy       sums: GB/s against memcpy of the same bytes
//                                (on the calling thread alone when the sum is)
// and, on all threads, ratio_to_one_thread: the block's time on one thread
// over its time on all (above 1: all threads are faster). `.../default_grain`
// runs the one-token blocks (the MLP's and the decode step) with no grains
// given, every call spread over the pool. `.../openblas` times each product as issued beside OpenBLAS on the
// same product (the weights transposed where the block's are):
// <part>_ratio_to_openblas is OpenBLAS's time over ours. bench/torch_blocks.py
// times the same blocks in PyTorch.
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "bandwidth.h"
#include "harness.h"
#include "openblas.h"
#include "tk/records.h"
#include "tk_host/broadcast.h"
#include "tk_host/contraction.h"
#include "tk_host/normalization_conv.h"

namespace tk::bench {
namespace {

using host::Shape;
using host::ThreadPool;

// A plain product c[b] = a[b] · op(b[b]) of row-major matrices (op: the
// transpose when `transpose_b`, b then stored [N, K]), `batch` of them one
// after the other: what OpenBLAS is given.
struct PlainProduct {
  int32_t batch, m, n, k;
  bool transpose_b = false;
};

// One product or sum of a block, timed on its own beside the block.
struct Part {
  std::string name;
  std::function<void()> issued;  // as the block issues it
  std::function<void()> best;    // the same arithmetic in the best layout
  std::function<void()> peer;    // products: OpenBLAS on the same product (when built with it)
  double flops = 0;              // products: 2 M N K, times the batch
  double bytes = 0;              // sums: read + written
  bool on_caller = false;        // sums: issued on the calling thread alone
};

struct Block {
  std::vector<std::function<void()>> steps;  // the block, in order
  std::vector<Part> parts;
  // What the steps point at: buffers and records live as long as the block.
  std::vector<std::shared_ptr<void>> kept;

  template <typename T>
  T* keep(T value) {
    auto p = std::make_shared<T>(std::move(value));
    kept.push_back(p);
    return p.get();
  }

  // `count` floats on 2 MiB boundaries offered as huge pages, as an engine's
  // tensor arena is usually backed; filled with values in [low, high).
  float* buffer(int64_t count, float low = 0.5f, float high = 1.5f) {
    constexpr size_t kHuge = size_t{2} << 20;
    const size_t bytes = (static_cast<size_t>(count) * 4 + kHuge - 1) / kHuge * kHuge;
    auto* f = static_cast<float*>(std::aligned_alloc(kHuge, bytes));
    if (f == nullptr) throw std::bad_alloc();
    madvise(f, bytes, MADV_HUGEPAGE);
    for (int64_t i = 0; i < count; ++i) f[i] = low + (high - low) * static_cast<float>(i % 1013) / 1013.0f;
    kept.push_back(std::shared_ptr<void>(f, [](void* p) { std::free(p); }));
    return f;
  }
};

// The pool as a host uses it: each call with the grain for what one of its
// indexes costs, or, to show what the grains are worth, with the pool's
// default grain.
struct Issuer {
  ThreadPool* pool;
  bool grains = true;
  int workers() const { return pool->workers(); }
  // The workers a call of `n` indexes that each cost `cost` can use: what
  // its batch is suggested for, so that a call the grain keeps on the
  // calling thread is cut as it would be on a pool of one.
  int workers_for(int32_t n, int64_t cost) const { return pool->workers_for(n, 0, grain(cost)); }
  int32_t grain(int64_t cost) const { return grains ? ThreadPool::grain_for_cost(cost) : ThreadPool::kDefaultGrain; }
  void run(EntryFn entry, void* record, int32_t n, int32_t batch, int64_t cost) const {
    pool->parallel_for(entry, record, n, batch, nullptr, grain(cost));
  }
};

EntryFn kernel(const char* name) {
  const EntryFn entry = find_kernel(name);
  if (entry == nullptr) throw std::runtime_error(std::string(name) + " is not exported by this module");
  return entry;
}

// A kernel call as a host issues it on `pool`: over `n` indexes that each
// cost about `cost` elements of an elementwise add (see
// ThreadPool::grain_for_cost), in batches of `batch` (0: the pool's).
std::function<void()> issue(const Issuer& pool, const char* name, const void* record, int32_t n, int64_t cost,
                            int32_t batch = 0) {
  const EntryFn entry = kernel(name);
  return [pool, entry, record, n, batch, cost] { pool.run(entry, const_cast<void*>(record), n, batch, cost); };
}

std::function<void()> issue_matmul(Block& block, const Issuer& pool, const MatmulRecord& record) {
  const MatmulRecord* r = block.keep(record);
  const auto n = static_cast<int32_t>(
      host::element_count(std::span<const int32_t>(r->out_dims + kMaxRank - r->out_rank, r->out_rank)));
  const int64_t cost = host::output_cost(*r);
  return issue(pool, "matmul_f32", r, n, cost, host::suggested_batch(*r, pool.workers_for(n, cost)));
}

std::function<void()> issue_sum(Block& block, const Issuer& pool, const float* input, const Shape& shape,
                                std::vector<int32_t> axes, float* output) {
  const ReduceSumRecord* r = block.keep(host::make_reduce_sum_record(input, shape, axes, output));
  const int64_t outputs = host::element_count(shape) / r->reduce_size;
  const auto n = static_cast<int32_t>(outputs);
  return issue(pool, "reduce_sum_f32", r, n, r->reduce_size,
               host::suggested_batch(*r, pool.workers_for(n, r->reduce_size)));
}

std::function<void()> issue_binary(Block& block, const Issuer& pool, const char* name, const float* a,
                                   const Shape& a_shape, const float* b, const Shape& b_shape, float* output,
                                   int64_t cost = 1) {
  const Shape out_shape = host::broadcast_shapes(a_shape, b_shape);
  const BroadcastRecord* r = block.keep(host::make_broadcast_record(a, a_shape, b, b_shape, output, out_shape));
  return issue(pool, name, r, static_cast<int32_t>(host::element_count(out_shape)), cost);
}

// OpenBLAS computing `p` on `threads` threads (null without OpenBLAS).
std::function<void()> openblas(const PlainProduct& p, const float* a, const float* b, float* c, int threads) {
#ifdef TK_BENCH_OPENBLAS
  return [p, a, b, c, threads] {
    constexpr int kRowMajor = 101, kNoTrans = 111, kTrans = 112;
    openblas_set_num_threads(threads);
    const int ldb = p.transpose_b ? p.k : p.n;
    if (p.m == 1 && p.batch == 1) {  // a vector-matrix product: the matrix-vector routine
      if (p.transpose_b)
        cblas_sgemv(kRowMajor, kNoTrans, p.n, p.k, 1.0f, b, p.k, a, 1, 0.0f, c, 1);
      else
        cblas_sgemv(kRowMajor, kTrans, p.k, p.n, 1.0f, b, p.n, a, 1, 0.0f, c, 1);
      return;
    }
    for (int32_t q = 0; q < p.batch; ++q)
      cblas_sgemm(kRowMajor, kNoTrans, p.transpose_b ? kTrans : kNoTrans, p.m, p.n, p.k, 1.0f,
                  a + int64_t{q} * p.m * p.k, p.k, b + int64_t{q} * p.k * p.n, ldb, 0.0f,
                  c + int64_t{q} * p.m * p.n, p.n);
  };
#else
  (void)p, (void)a, (void)b, (void)c, (void)threads;
  return {};
#endif
}

// Elements an operand spans: one past the largest offset its strides reach
// over the used axes of both index spaces (the strides here are not negative).
int64_t span(int32_t out_rank, const int32_t* out_dims, const int32_t* out_strides, int32_t reduce_rank,
             const int32_t* reduce_dims, const int32_t* reduce_strides) {
  int64_t last = 0;
  for (int d = kMaxRank - out_rank; d < kMaxRank; ++d) last += int64_t{out_dims[d] - 1} * out_strides[d];
  for (int d = kMaxRank - reduce_rank; d < kMaxRank; ++d) last += int64_t{reduce_dims[d] - 1} * reduce_strides[d];
  return last + 1;
}

// A product part: the block's record on operands of its own, and the plain
// product `plain` (untransposed) on others, so that both sides find their
// operands as warm as the other's; OpenBLAS on the plain product as `plain`
// says (transposed where the block's is).
void add_product(Block& block, const Issuer& pool, std::string name, MatmulRecord issued,
                 const PlainProduct& plain) {
  const int64_t a_count = int64_t{plain.batch} * plain.m * plain.k, b_count = int64_t{plain.batch} * plain.k * plain.n;
  const int64_t c_count = int64_t{plain.batch} * plain.m * plain.n;
  issued.a = block.buffer(span(issued.out_rank, issued.out_dims, issued.out_strides_a, issued.reduce_rank,
                               issued.reduce_dims, issued.reduce_strides_a));
  issued.b = block.buffer(span(issued.out_rank, issued.out_dims, issued.out_strides_b, issued.reduce_rank,
                               issued.reduce_dims, issued.reduce_strides_b));
  issued.output = block.buffer(c_count);
  const float* a = block.buffer(a_count);
  const float* b = block.buffer(b_count);
  float* c = block.buffer(c_count);
  const Shape a_shape = plain.batch > 1 ? Shape{plain.batch, plain.m, plain.k} : Shape{plain.m, plain.k};
  const Shape b_shape = plain.batch > 1 ? Shape{plain.batch, plain.k, plain.n} : Shape{plain.k, plain.n};
  Part part{std::move(name),
            issue_matmul(block, pool, issued),
            issue_matmul(block, pool, host::make_matmul_record(a, a_shape, b, b_shape, c)),
            openblas(plain, a, b, block.buffer(c_count), pool.workers()),
            2.0 * static_cast<double>(c_count) * plain.k,
            0,
            false};
  block.parts.push_back(std::move(part));
}

// A sum part: the block's sum over `axes` of `shape`, whose outputs are
// `rows` runs of `length` terms, on an input of its own; the best layout
// sums the rows of a [rows, length] array.
void add_sum(Block& block, const Issuer& pool, std::string name, const Shape& shape, std::vector<int32_t> axes,
             int32_t rows, int32_t length) {
  const int64_t count = int64_t{rows} * length;
  const ReduceSumRecord probe = host::make_reduce_sum_record(nullptr, shape, axes, nullptr);
  const int32_t batch = host::suggested_batch(probe, pool.workers_for(rows, length));
  const bool on_caller = pool.pool->workers_for(rows, batch, pool.grain(length)) == 1;
  Part part{std::move(name),
            issue_sum(block, pool, block.buffer(count), shape, std::move(axes), block.buffer(rows)),
            issue_sum(block, pool, block.buffer(count), {rows, length}, {1}, block.buffer(rows)),
            {},
            0,
            4.0 * (static_cast<double>(count) + rows),
            on_caller};
  block.parts.push_back(std::move(part));
}

// ---- the blocks ----------------------------------------------------------------

constexpr int32_t kModel = 768, kHidden = 3072;
// What an element of the activation and of the power costs against one of
// an elementwise add, on one core.
constexpr int64_t kGeluCost = 32, kPowCost = 4;

Block mlp_block(const Issuer& pool, int32_t tokens, bool weights_nk) {
  Block block;
  const int32_t t = tokens;
  const float* x = block.buffer(int64_t{t} * kModel);
  const float* w1 = block.buffer(int64_t{kModel} * kHidden, -0.05f, 0.05f);
  const float* b1 = block.buffer(kHidden);
  const float* w2 = block.buffer(int64_t{kHidden} * kModel, -0.05f, 0.05f);
  const float* b2 = block.buffer(kModel);
  float* h = block.buffer(int64_t{t} * kHidden);
  float* hb = block.buffer(int64_t{t} * kHidden);
  float* g = block.buffer(int64_t{t} * kHidden);
  float* y = block.buffer(int64_t{t} * kModel);
  float* out = block.buffer(int64_t{t} * kModel);
  const host::MatmulOptions options{false, weights_nk};
  const Shape w1_shape = weights_nk ? Shape{kHidden, kModel} : Shape{kModel, kHidden};
  const Shape w2_shape = weights_nk ? Shape{kModel, kHidden} : Shape{kHidden, kModel};
  const MatmulRecord up = host::make_matmul_record(x, Shape{t, kModel}, w1, w1_shape, h, options);
  const MatmulRecord down = host::make_matmul_record(g, Shape{t, kHidden}, w2, w2_shape, y, options);
  const UnaryRecord* gelu = block.keep(UnaryRecord{hb, g});
  block.steps = {
      issue_matmul(block, pool, up),
      issue_binary(block, pool, "add_f32", h, {t, kHidden}, b1, {kHidden}, hb),
      issue(pool, "gelu_f32", gelu, t * kHidden, kGeluCost),
      issue_matmul(block, pool, down),
      issue_binary(block, pool, "add_f32", y, {t, kModel}, b2, {kModel}, out),
  };
  add_product(block, pool, "up", up, {1, t, kHidden, kModel, weights_nk});
  add_product(block, pool, "down", down, {1, t, kModel, kHidden, weights_nk});
  return block;
}

constexpr int32_t kHeads = 12, kSeq = 512, kHeadDim = 64;

// `queries` rows of scores per head against 512 keys: 512 for the whole
// sequence, 1 for a decode step.
Block attention_block(const Issuer& pool, int32_t queries) {
  Block block;
  const Shape kv = {kHeads, kSeq, kHeadDim}, qo = {kHeads, queries, kHeadDim}, scores = {kHeads, queries, kSeq};
  const int64_t score_count = host::element_count(scores);
  const float* q = block.buffer(host::element_count(qo));
  const float* k = block.buffer(host::element_count(kv));
  const float* v = block.buffer(host::element_count(kv));
  float* s = block.buffer(score_count);
  float* scaled = block.buffer(score_count);
  float* e = block.buffer(score_count);
  float* sums = block.buffer(int64_t{kHeads} * queries);
  float* p = block.buffer(score_count);
  float* o = block.buffer(host::element_count(qo));
  const float* scale = block.keep(0.125f);
  const float* base_e = block.keep(2.71828182845904523536f);
  const MatmulRecord qk = host::make_matmul_record(q, qo, k, kv, s, {false, true});
  const MatmulRecord pv = host::make_matmul_record(p, scores, v, kv, o);
  block.steps = {
      issue_matmul(block, pool, qk),
      issue_binary(block, pool, "mul_f32", s, scores, scale, {}, scaled),
      issue_binary(block, pool, "pow_f32", base_e, {}, scaled, scores, e, kPowCost),
      issue_sum(block, pool, e, scores, {2}, sums),
      issue_binary(block, pool, "div_f32", e, scores, sums, {kHeads, queries, 1}, p),
      issue_matmul(block, pool, pv),
  };
  add_product(block, pool, "scores", qk, {kHeads, queries, kSeq, kHeadDim, true});
  add_sum(block, pool, "sum", scores, {2}, kHeads * queries, kSeq);
  add_product(block, pool, "context", pv, {kHeads, queries, kHeadDim, kSeq});
  return block;
}

constexpr int32_t kInChannels = 128, kOutChannels = 64, kInSide = 32, kTaps = 4;

// The decoder's product as a host fills it, there being no builder for it:
// columns[n, oc, ih, iw, kh, kw] = sum over ic of x[n, ic, ih, iw] ·
// w[ic, oc, kh, kw], with x [1, 128, 32, 32] and w [128, 64, 4, 4] (a
// transposed convolution's weights, input channels first).
MatmulRecord decoder_columns_record(const float* x, const float* w, float* columns) {
  MatmulRecord r{};
  constexpr int32_t plane = kInSide * kInSide, taps = kTaps * kTaps;
  const int32_t dims[6] = {1, kOutChannels, kInSide, kInSide, kTaps, kTaps};
  const int32_t strides_x[6] = {kInChannels * plane, 0, kInSide, 1, 0, 0};
  const int32_t strides_w[6] = {0, taps, 0, 0, kTaps, 1};
  r.out_rank = 6;
  int32_t divisor = 1;
  for (int d = 5; d >= 0; --d) {
    r.out_dims[2 + d] = dims[d];
    r.out_divisors[2 + d] = divisor;
    r.out_strides_a[2 + d] = strides_x[d];
    r.out_strides_b[2 + d] = strides_w[d];
    divisor *= dims[d];
  }
  r.reduce_rank = 1;
  r.reduce_size = kInChannels;
  r.reduce_dims[7] = kInChannels;
  r.reduce_divisors[7] = 1;
  r.reduce_strides_a[7] = plane;
  r.reduce_strides_b[7] = kOutChannels * taps;
  r.a = x;
  r.b = w;
  r.output = columns;
  return r;
}

Block decoder_block(const Issuer& pool) {
  Block block;
  constexpr int32_t plane = kInSide * kInSide, taps = kTaps * kTaps;
  const float* x = block.buffer(int64_t{kInChannels} * plane);
  const float* w = block.buffer(int64_t{kInChannels} * kOutChannels * taps, -0.05f, 0.05f);
  const float* bias = block.buffer(kOutChannels);
  float* columns = block.buffer(int64_t{kOutChannels} * plane * taps);
  float* out = block.buffer(int64_t{kOutChannels} * 4 * plane);
  const MatmulRecord product = decoder_columns_record(x, w, columns);
  const host::ConvTransposeAttributes geometry{{kOutChannels, kInSide, kInSide}, {kOutChannels, kTaps, kTaps},
                                               {2, 2}, {1, 1}, {1, 1}, {}, {}};
  const host::Col2ImJob* scatter =
      block.keep(host::col2im(Shape{kOutChannels, plane, taps}, geometry, columns, bias, out));
  block.steps = {
      issue_matmul(block, pool, product),
      issue(pool, "col2im_f32", &scatter->record, scatter->count, int64_t{plane} * taps),
  };
  add_product(block, pool, "product", product, {1, plane, kOutChannels * taps, kInChannels});
  return block;
}

constexpr int32_t kNormChannels = 256, kNormSide = 64;

// Normalization over groups of `channels_per_group` channels of x
// [1, 256, 64, 64]: GroupNorm(32, 256) with 8, InstanceNorm with 1.
Block norm_block(const Issuer& pool, int32_t channels_per_group) {
  Block block;
  const Shape shape = {1, kNormChannels, kNormSide, kNormSide};
  const int32_t groups = kNormChannels / channels_per_group, length = channels_per_group * kNormSide * kNormSide;
  const Shape grouped = {1, groups, channels_per_group, kNormSide, kNormSide}, flat = {1, groups, length};
  const int64_t count = host::element_count(shape);
  const float* x = block.buffer(count, -2.0f, 2.0f);
  float* d = block.buffer(count);
  float* d2 = block.buffer(count);
  float* y = block.buffer(count);
  float* sums = block.buffer(groups);
  float* squares = block.buffer(groups);
  float* mean = block.buffer(groups);
  float* stats = block.buffer(2 * int64_t{groups});
  const float* scale = block.buffer(kNormChannels);
  const float* bias = block.buffer(kNormChannels);
  const float inverse_length = 1.0f / static_cast<float>(length);
  const EntryFn apply = kernel("normalization_apply_f32");
  auto* job = block.keep(host::NormalizationJob{});
  block.steps = {
      issue_sum(block, pool, x, grouped, {2, 3, 4}, sums),
      [=] {
        for (int32_t g = 0; g < groups; ++g) mean[g] = sums[g] * inverse_length;
      },
      issue_binary(block, pool, "subtract_f32", x, flat, mean, {1, groups, 1}, d),
      issue_binary(block, pool, "mul_f32", d, flat, d, flat, d2),
      issue_sum(block, pool, d2, grouped, {2, 3, 4}, squares),
      [=] {
        for (int32_t g = 0; g < groups; ++g) {
          stats[2 * g] = mean[g];
          stats[2 * g + 1] = squares[g] * inverse_length;
        }
        // The builder copies group statistics out to every channel, so it
        // runs once the statistics are known.
        *job = channels_per_group == 1
                   ? host::instance_normalization(shape, x, y, scale, bias, stats, 1e-5f)
                   : host::group_normalization(shape, groups, x, y, scale, bias, stats, 1e-5f);
        pool.run(apply, &job->record, job->count, 0, 1);
      },
  };
  // Both sums have this one shape.
  add_sum(block, pool, "sum", grouped, {2, 3, 4}, groups, length);
  return block;
}

// ---- timing --------------------------------------------------------------------

// The block end to end (the time column), beside it the block on one thread
// (when `pool` has more), and every part as issued and in its best layout.
void bench_block(benchmark::State& state, const std::function<Block(const Issuer&)>& build, ThreadPool* pool,
                 bool grains) {
  Block block;
  Block on_one;
  try {
    block = build(Issuer{pool, grains});
    if (pool != &pool_one()) on_one = build(Issuer{&pool_one(), grains});
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const auto run = [](const Block& b) {
    for (const auto& step : b.steps) step();
  };
  std::vector<std::function<void()>> sides = {[&] { run(block); }};
  const size_t one_side = sides.size();
  if (!on_one.steps.empty()) sides.push_back([&] { run(on_one); });
  // Where each part's sides are among `sides` (copy 0: it has none).
  struct Sides {
    size_t issued, best, copy;
    std::shared_ptr<const Reference> reference;
  };
  std::vector<Sides> at;
  for (const Part& part : block.parts) {
    Sides s{sides.size(), sides.size() + 1, 0, nullptr};
    sides.push_back(part.issued);
    sides.push_back(part.best);
    if (part.bytes > 0) {
      s.reference = std::make_shared<const Reference>(
          Reference::on_own_buffers(Primitive::memcpy, static_cast<size_t>(part.bytes / 2),
                                    part.on_caller ? nullptr : pool));
      s.copy = sides.size();
      sides.push_back([reference = s.reference] { reference->run(); });
    }
    at.push_back(std::move(s));
  }
  const std::vector<std::vector<double>> times = time_sides(state, sides);
  if (times[0].empty()) return;
  state.counters["block_ms"] = median_of(times[0]) * 1e3;
  if (!on_one.steps.empty()) state.counters["ratio_to_one_thread"] = median_ratio(times[one_side], times[0]);
  for (size_t p = 0; p < block.parts.size(); ++p) {
    const Part& part = block.parts[p];
    const Sides& s = at[p];
    const double issued = median_of(times[s.issued]);
    state.counters[part.name + "_ms"] = issued * 1e3;
    state.counters[part.name + "_ratio_to_best_layout"] = median_ratio(times[s.best], times[s.issued]);
    if (part.flops > 0) state.counters[part.name + "_GFLOP/s"] = part.flops / issued * 1e-9;
    if (s.copy != 0) {
      std::vector<double> ratios;
      for (size_t i = 0; i < times[s.issued].size(); ++i)
        ratios.push_back(times[s.copy][i] / times[s.issued][i] * part.bytes / s.reference->bytes_moved());
      state.counters[part.name + "_ratio_to_memcpy"] = median_of(ratios);
    }
  }
}

// Each product of the block as issued beside OpenBLAS on the same product
// (the time column: the first product as issued). Apart from the block
// benchmarks: OpenBLAS's threads keep spinning after each call and would
// slow every job of the pool's that follows in the same rotation.
void bench_block_openblas(benchmark::State& state, const std::function<Block(const Issuer&)>& build,
                          ThreadPool* pool) {
  Block block;
  try {
    block = build(Issuer{pool, true});
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  std::vector<std::function<void()>> sides;
  std::vector<const Part*> products;
  for (const Part& part : block.parts)
    if (part.peer) {
      products.push_back(&part);
      sides.push_back(part.issued);
      sides.push_back(part.peer);
    }
  if (sides.empty()) {
    state.SkipWithError("the block has no product, or the build found no OpenBLAS");
    return;
  }
  const std::vector<std::vector<double>> times = time_sides(state, sides);
  if (times[0].empty()) return;
  for (size_t p = 0; p < products.size(); ++p) {
    const Part& part = *products[p];
    state.counters[part.name + "_GFLOP/s"] = part.flops / median_of(times[2 * p]) * 1e-9;
    state.counters[part.name + "_openblas_GFLOP/s"] = part.flops / median_of(times[2 * p + 1]) * 1e-9;
    state.counters[part.name + "_ratio_to_openblas"] = median_ratio(times[2 * p + 1], times[2 * p]);
  }
}

}  // namespace

void register_block_benchmarks() {
  struct Named {
    std::string name;
    std::function<Block(const Issuer&)> build;
  };
  std::vector<Named> blocks;
  for (const int32_t tokens : {1, 64, 512})
    for (const bool nk : {false, true})
      blocks.push_back({"blocks/mlp/tokens:" + std::to_string(tokens) + (nk ? "/weights:nk" : "/weights:kn"),
                        [tokens, nk](const Issuer& pool) { return mlp_block(pool, tokens, nk); }});
  blocks.push_back({"blocks/attention/heads:12/seq:512",
                    [](const Issuer& pool) { return attention_block(pool, 512); }});
  blocks.push_back({"blocks/attention/heads:12/seq:512/queries:1",
                    [](const Issuer& pool) { return attention_block(pool, 1); }});
  blocks.push_back({"blocks/decoder/128x32x32_to_64x64x64", decoder_block});
  blocks.push_back({"blocks/groupnorm/32x256x64x64", [](const Issuer& pool) { return norm_block(pool, 8); }});
  blocks.push_back({"blocks/instancenorm/256x64x64", [](const Issuer& pool) { return norm_block(pool, 1); }});
  for (const Named& b : blocks)
    for (ThreadPool* pool : {&pool_all(), &pool_one()})
      add(b.name + "/" + threads_name(pool),
          [build = b.build, pool](benchmark::State& s) { bench_block(s, build, pool, true); });
  // The one-token blocks with every call spread over the pool as far as its
  // default grain allows: what running the small calls on the calling
  // thread is worth.
  for (const Named& b : blocks)
    if (b.name.find("tokens:1/") != std::string::npos || b.name.ends_with("queries:1"))
      add(b.name + "/" + threads_name(&pool_all()) + "/default_grain",
          [build = b.build](benchmark::State& s) { bench_block(s, build, &pool_all(), false); });
#ifdef TK_BENCH_OPENBLAS
  for (const Named& b : blocks)
    for (ThreadPool* pool : {&pool_all(), &pool_one()})
      if (b.name.find("norm/") == std::string::npos)
        add(b.name + "/" + threads_name(pool) + "/openblas",
            [build = b.build, pool](benchmark::State& s) { bench_block_openblas(s, build, pool); });
#endif
}

}  // namespace tk::bench
