// Grid sampling: 2-D bilinear on a 1 x 32 x 256 x 256 input at 256 x 256
// points (zeros and reflection padding), 2-D nearest, bilinear and nearest
// with zeros and border padding on 1 x 16 x 512 x 512 at 512 x 512 points
// (a spatial transformer's shape), and 3-D trilinear on 1 x 8 x 64 x 64 x 64
// at 64^3 points, 1 thread and all threads. The grid
// is a rotated, scaled and shifted copy of the output's own lattice, as a
// spatial transformer makes it, with part of it outside the input (and,
// for comparison, one without the rotation, whose reads stay on few rows,
// and one on 48 x 48 planes that stay in the first-level cache: the cost of
// the arithmetic without that of the input's misses).
// Reported as samples/s (items) and GB/s of the least traffic (output,
// grid and input once each), against memcpy moving as many bytes.
#include <cmath>
#include <string>
#include <vector>

#include "bandwidth.h"
#include "harness.h"
#include "tk_host/resample.h"

namespace tk::bench {
namespace {

struct Case {
  const char* name;
  int dims;
  host::GridInterpolation interpolation;
  host::GridPadding padding;
  int32_t channels, extent, points_extent;  // input C x extent^dims, grid points_extent^dims
  float zoom;                               // > 1 puts part of the grid outside the input
  float angle = 0.2f;                       // rotation in radians
};

const Case kCases[] = {
    {"grid_sample_2d_f32/bilinear/zeros", 2, host::GridInterpolation::linear, host::GridPadding::zeros, 32, 256, 256, 1.1f},
    {"grid_sample_2d_f32/bilinear/reflection", 2, host::GridInterpolation::linear, host::GridPadding::reflection, 32, 256, 256, 1.3f},
    {"grid_sample_2d_f32/nearest/zeros", 2, host::GridInterpolation::nearest, host::GridPadding::zeros, 32, 256, 256, 1.1f},
    {"grid_sample_2d_f32/bilinear/zeros/unrotated", 2, host::GridInterpolation::linear, host::GridPadding::zeros, 32, 256, 256, 1.1f, 0.0f},
    {"grid_sample_2d_f32/bilinear/zeros/cached", 2, host::GridInterpolation::linear, host::GridPadding::zeros, 32, 48, 256, 0.8f},
    // The transformer's shape: 16 planes of 512 x 512 at 512 x 512 points.
    {"grid_sample_2d_f32/bilinear/zeros/16x512", 2, host::GridInterpolation::linear, host::GridPadding::zeros, 16, 512, 512, 1.1f},
    {"grid_sample_2d_f32/bilinear/zeros/16x512/unrotated", 2, host::GridInterpolation::linear, host::GridPadding::zeros, 16, 512, 512, 1.1f, 0.0f},
    {"grid_sample_2d_f32/bilinear/border/16x512", 2, host::GridInterpolation::linear, host::GridPadding::border, 16, 512, 512, 1.1f},
    {"grid_sample_2d_f32/bilinear/border/16x512/unrotated", 2, host::GridInterpolation::linear, host::GridPadding::border, 16, 512, 512, 1.1f, 0.0f},
    {"grid_sample_2d_f32/nearest/zeros/16x512", 2, host::GridInterpolation::nearest, host::GridPadding::zeros, 16, 512, 512, 1.1f},
    {"grid_sample_2d_f32/nearest/zeros/16x512/unrotated", 2, host::GridInterpolation::nearest, host::GridPadding::zeros, 16, 512, 512, 1.1f, 0.0f},
    {"grid_sample_2d_f32/nearest/border/16x512", 2, host::GridInterpolation::nearest, host::GridPadding::border, 16, 512, 512, 1.1f},
    {"grid_sample_2d_f32/nearest/border/16x512/unrotated", 2, host::GridInterpolation::nearest, host::GridPadding::border, 16, 512, 512, 1.1f, 0.0f},
    {"grid_sample_3d_f32/trilinear/zeros", 3, host::GridInterpolation::linear, host::GridPadding::zeros, 8, 64, 64, 1.1f},
};

// Point (i, j[, l]) of the lattice, rotated by 0.2 rad about z, zoomed and
// shifted.
std::vector<float> make_grid(const Case& c) {
  const int32_t e = c.points_extent;
  const int64_t points = c.dims == 2 ? int64_t{e} * e : int64_t{e} * e * e;
  std::vector<float> g(static_cast<size_t>(points) * c.dims);
  const float cs = std::cos(c.angle) * c.zoom, sn = std::sin(c.angle) * c.zoom;
  size_t at = 0;
  for (int64_t p = 0; p < points; ++p) {
    const float u = -1.0f + 2.0f * static_cast<float>(p % e) / static_cast<float>(e - 1);
    const float v = -1.0f + 2.0f * static_cast<float>(p / e % e) / static_cast<float>(e - 1);
    g[at++] = cs * u - sn * v + 0.05f;
    g[at++] = sn * u + cs * v - 0.03f;
    if (c.dims == 3) g[at++] = (-1.0f + 2.0f * static_cast<float>(p / e / e) / static_cast<float>(e - 1)) * c.zoom;
  }
  return g;
}

void bench_grid_sample(benchmark::State& state, const Case& c, host::ThreadPool* pool) {
  const char* kernel_name = c.dims == 2 ? "grid_sample_2d_f32" : "grid_sample_3d_f32";
  const EntryFn kernel = find_kernel(kernel_name);
  if (skip_unless_exported(state, kernel, kernel_name)) return;
  host::Shape input_shape{1, c.channels}, grid_shape{1};
  for (int a = 0; a < c.dims; ++a) {
    input_shape.push_back(c.extent);
    grid_shape.push_back(c.points_extent);
  }
  grid_shape.push_back(c.dims);
  const auto input_count = static_cast<size_t>(host::element_count(input_shape));
  const auto grid_count = static_cast<size_t>(host::element_count(grid_shape));
  const std::string tag = std::string(c.name);
  auto* input = static_cast<float*>(scratch(0, input_count * 4, "grid input " + tag, [&](void* p) {
    auto* f = static_cast<float*>(p);
    for (size_t i = 0; i < input_count; ++i) f[i] = static_cast<float>(i % 1009) * 0.01f - 5.0f;
  }));
  auto* grid = static_cast<float*>(scratch(1, grid_count * 4, "grid " + tag, [&](void* p) {
    const std::vector<float> g = make_grid(c);
    std::copy(g.begin(), g.end(), static_cast<float*>(p));
  }));
  const int64_t outputs = host::element_count(host::grid_sample_output_shape(input_shape, grid_shape));
  auto* output = static_cast<float*>(scratch(2, static_cast<size_t>(outputs) * 4));
  const host::GridSampleOptions options{c.interpolation, c.padding, false};
  GridSample2dRecord r2{};
  GridSample3dRecord r3{};
  void* record = nullptr;
  if (c.dims == 2) {
    r2 = host::make_grid_sample_2d_record(input, input_shape, grid, grid_shape, output, options);
    record = &r2;
  } else {
    r3 = host::make_grid_sample_3d_record(input, input_shape, grid, grid_shape, output, options);
    record = &r3;
  }
  const double bytes = 4.0 * static_cast<double>(input_count + grid_count + static_cast<size_t>(outputs));
  const Reference reference = Reference::on_own_buffers(Primitive::memcpy, static_cast<size_t>(bytes / 2), pool);
  const auto n = static_cast<int32_t>(outputs);
  const Pairs pairs = timed_pairs(state, 1, [&] { pool->parallel_for(kernel, record, n); }, reference);
  report(state, pairs, 1, bytes, outputs, reference, "memcpy_GB/s", "ratio_to_memcpy");
}

}  // namespace

void register_resample_benchmarks() {
  for (const Case& c : kCases)
    for (host::ThreadPool* pool : {&pool_all(), &pool_one()})
      add(std::string(c.name) + "/" + threads_name(pool),
          [&c, pool](benchmark::State& s) { bench_grid_sample(s, c, pool); });
}

}  // namespace tk::bench
