// Smoke runs of grid sampling and of the suppression output. The sampling
// grids hit pixel centres exactly (corners aligned), where both
// interpolations return the pixel itself, plus one point far outside, which
// zero padding makes 0; the suppression output is compacted by hand.
#include "smoke_support.h"
#include "tk/records.h"
#include "tk_host/resample.h"

namespace tk::cli {
namespace {

std::vector<float> pixels(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 0.5f * static_cast<float>(static_cast<int>(i) - 7);
  return v;
}

const host::GridInterpolation kInterpolations[] = {host::GridInterpolation::nearest, host::GridInterpolation::linear};

}  // namespace

void smoke_grid_sample_2d(EntryFn kernel, host::ThreadPool& pool) {
  // Input 1 x 2 x 3 x 5; grid 1 x 2 x 5 points: point k samples pixel
  // (k % 3, (3k) % 5) at x = -1 + col / 2, y = -1 + row; point 0 lies at x = 5.
  constexpr int32_t kC = 2, kH = 3, kW = 5, kPoints = 10;
  const host::Shape is{1, kC, kH, kW}, gs{1, 2, 5, 2};
  const auto in = pixels(kC * kH * kW);
  std::vector<float> grid;
  std::vector<uint32_t> want(kC * kPoints);
  for (int k = 0; k < kPoints; ++k) {
    const int row = k % kH, col = (3 * k) % kW;
    grid.push_back(k == 0 ? 5.0f : -1.0f + 0.5f * static_cast<float>(col));
    grid.push_back(-1.0f + static_cast<float>(row));
    for (int c = 0; c < kC; ++c) want[c * kPoints + k] = k == 0 ? 0u : bits_of(in[(c * kH + row) * kW + col]);
  }
  for (host::GridInterpolation mode : kInterpolations) {
    const std::string where = std::string(mode == host::GridInterpolation::linear ? "linear" : "nearest") +
                              " sampling of 1 x 2 x 3 x 5 at 10 points";
    auto got = split_run(kernel, pool, kC * kPoints, want.size(), [&](uint32_t* out) {
      return host::make_grid_sample_2d_record(in.data(), is, grid.data(), gs, reinterpret_cast<float*>(out),
                                              {mode, host::GridPadding::zeros, true});
    }, where);
    for (auto& v : got)
      if (v == 0x80000000u) v = 0;  // a zero-padded sample may carry either sign
    expect_all(got, want, where);
  }
}

void smoke_grid_sample_3d(EntryFn kernel, host::ThreadPool& pool) {
  // Input 1 x 2 x 2 x 3 x 5; grid 1 x 2 x 5 points at z = -1 + 2 * depth.
  constexpr int32_t kC = 2, kD = 2, kH = 3, kW = 5, kPoints = 10;
  const host::Shape is{1, kC, kD, kH, kW}, gs{1, 2, 5, 3};
  const auto in = pixels(kC * kD * kH * kW);
  std::vector<float> grid;
  std::vector<uint32_t> want(kC * kPoints);
  for (int k = 0; k < kPoints; ++k) {
    const int depth = (k / 2) % kD, row = k % kH, col = (3 * k) % kW;
    grid.push_back(k == 0 ? -4.0f : -1.0f + 0.5f * static_cast<float>(col));
    grid.push_back(-1.0f + static_cast<float>(row));
    grid.push_back(-1.0f + 2.0f * static_cast<float>(depth));
    for (int c = 0; c < kC; ++c)
      want[c * kPoints + k] = k == 0 ? 0u : bits_of(in[((c * kD + depth) * kH + row) * kW + col]);
  }
  for (host::GridInterpolation mode : kInterpolations) {
    const std::string where = std::string(mode == host::GridInterpolation::linear ? "linear" : "nearest") +
                              " sampling of 1 x 2 x 2 x 3 x 5 at 10 points";
    auto got = split_run(kernel, pool, kC * kPoints, want.size(), [&](uint32_t* out) {
      return host::make_grid_sample_3d_record(in.data(), is, grid.data(), gs, reinterpret_cast<float*>(out),
                                              {mode, host::GridPadding::zeros, true});
    }, where);
    for (auto& v : got)
      if (v == 0x80000000u) v = 0;
    expect_all(got, want, where);
  }
}

void smoke_nms_output(EntryFn kernel, host::ThreadPool&) {
  // 2 batches x 2 classes, rows of 4 read up to 3 boxes, ended by negatives.
  const int32_t selected[] = {4, 1, -1, 9, /**/ -1, 7, 7, 7, /**/ 2, 3, 5, 8, /**/ 6, -2, 0, 0};
  struct Case {
    const char* text;
    int32_t max_total;
    std::vector<int32_t> triplets;
  };
  const Case cases[] = {
      {"no cap", 100, {0, 0, 4, 0, 0, 1, 1, 0, 2, 1, 0, 3, 1, 0, 5, 1, 1, 6}},
      // Rows start while fewer than 3 triplets exist: the third row still
      // starts after two, the fourth does not.
      {"at most 3 before a row starts", 3, {0, 0, 4, 0, 0, 1, 1, 0, 2, 1, 0, 3, 1, 0, 5}},
  };
  for (const Case& c : cases) {
    const host::NmsOutputOptions options{c.max_total, 3};
    const auto capacity = static_cast<size_t>(host::nms_output_capacity(2, 2, options));
    Guarded out(3 * capacity), count(1);
    NmsOutputRecord r = host::make_nms_output_record(selected, 2, 2, 4, out.ints(), count.ints(), options);
    host::run_single(kernel, &r);
    const std::string where = std::string("suppression output, ") + c.text;
    out.check_guards(where);
    count.check_guards(where + " (count)");
    count.expect(0, static_cast<uint32_t>(c.triplets.size() / 3), where + " (count)");
    for (size_t i = 0; i < c.triplets.size(); ++i) out.expect(i, static_cast<uint32_t>(c.triplets[i]), where);
  }
}

}  // namespace tk::cli
