// Normalization apply on 16M elements (an N x C x H x W tensor of 4 x 64 x
// 256 x 256, per-(n, c) statistics) against memcpy of the same bytes read +
// written; the 2-D transposed convolution 3 x 3, stride 2, pad 1, output
// padding 1 on 64 channels of 64 x 64 in GFLOP/s (two per tap that lands in
// the output), with memcpy of its output bytes beside it.
#include <string>
#include <vector>

#include "bandwidth.h"
#include "harness.h"
#include "tk_host/normalization_conv.h"

namespace tk::bench {
namespace {

constexpr int32_t kN = 1 << 24;

void bench_normalization(benchmark::State& state, host::ThreadPool* pool) {
  const EntryFn kernel = find_kernel("normalization_apply_f32");
  if (skip_unless_exported(state, kernel, "normalization_apply_f32")) return;
  const std::vector<int32_t> shape = {4, 64, 256, 256};
  const float* input = static_cast<const float*>(scratch(0, size_t{kN} * 4, "normalization input", [](void* p) {
    auto* f = static_cast<float*>(p);
    for (int32_t i = 0; i < kN; ++i) f[i] = static_cast<float>(i % 4099) / 1024.0f - 2.0f;
  }));
  float* output = static_cast<float*>(scratch(1, size_t{kN} * 4));
  static const std::vector<float> stats = [] {
    std::vector<float> s;
    for (int g = 0; g < 256; ++g) s.insert(s.end(), {static_cast<float>(g % 7) * 0.1f, 1.0f + 0.01f * g});
    return s;
  }();
  static const std::vector<float> scale(64, 1.25f), bias(64, -0.5f);
  auto job = host::instance_normalization(shape, input, output, scale.data(), bias.data(), stats.data(), 1e-5f);
  const Reference reference(Primitive::memcpy, output, input, size_t{kN} * 4, pool);
  const Pairs pairs = timed_pairs(state, 1, [&] { pool->parallel_for(kernel, &job.record, job.count); }, reference);
  report(state, pairs, 1, 8.0 * kN, kN, reference, "memcpy_GB/s", "ratio_to_memcpy");
}

void bench_conv_transpose(benchmark::State& state, host::ThreadPool* pool) {
  const EntryFn kernel = find_kernel("conv_transpose_f32");
  if (skip_unless_exported(state, kernel, "conv_transpose_f32")) return;
  const host::ConvTransposeAttributes a{{64, 64, 64}, {64, 3, 3}, {2, 2}, {1, 1}, {1, 1}, {1, 1}, {1, 1}};
  static const std::vector<float> input(64 * 64 * 64, 0.5f), weights(64 * 9, 0.25f), bias(64, 1.0f);
  const std::vector<int32_t> out_shape = host::conv_transpose_output_shape(a);
  const size_t out_elements = size_t{64} * out_shape[1] * out_shape[2];
  float* output = static_cast<float*>(scratch(2, out_elements * 4));
  auto job = host::conv_transpose(a, input.data(), weights.data(), bias.data(), output);
  // Taps that land inside the output, two operations each.
  double flops = 0;
  for (int32_t p = 0; p < 64; ++p)
    for (int32_t t = 0; t < 3; ++t) {
      const int32_t o = p * 2 - 1 + t;
      flops += (o >= 0 && o < out_shape[1]) ? 1 : 0;
    }
  flops = 2.0 * 64 * flops * flops;
  const Reference reference = Reference::on_own_buffers(Primitive::memcpy, out_elements * 4, pool);
  const int repeats = repeats_for(out_elements * 4);
  const Pairs pairs =
      timed_pairs(state, repeats, [&] { pool->parallel_for(kernel, &job.record, job.count, 1); }, reference);
  report(state, pairs, repeats, 4.0 * out_elements, static_cast<int64_t>(out_elements), reference, "memcpy_GB/s",
         "ratio_to_memcpy");
  double seconds = 0;
  for (double t : pairs.kernel) seconds += t;
  if (seconds > 0) state.counters["GFLOP/s"] = flops * repeats * static_cast<double>(pairs.kernel.size()) / seconds * 1e-9;
}

}  // namespace

void register_normalization_conv_benchmarks() {
  for (host::ThreadPool* pool : {&pool_all(), &pool_one()}) {
    add("normalization_apply_f32/4x64x256x256/" + threads_name(pool),
        [pool](benchmark::State& s) { bench_normalization(s, pool); });
    add("conv_transpose_f32/2d_3x3_s2/64x64x64/" + threads_name(pool),
        [pool](benchmark::State& s) { bench_conv_transpose(s, pool); });
  }
}

}  // namespace tk::bench
