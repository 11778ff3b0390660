// Plain point-by-point grid sampling, written from the definition: for every
// output index i the (n, c, s) split, the coordinate transform of each axis,
// and the nearest or (bi/tri)linear read with its corners, one rounded float
// operation at a time.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tk/records.h"

namespace tk::test {

struct GridSampleProblem {
  int32_t dims = 2;                 // 2 or 3
  int32_t batches = 1, channels = 1;
  int32_t depth = 1, height = 1, width = 1;  // depth only in 3-D
  int32_t points = 1;               // P
  int32_t padding_mode = kPaddingZeros;
  int32_t interpolation_mode = kInterpolationLinear;
  uint8_t align_corners = 0;
  std::vector<float> input;  // N x C x (D x) H x W
  std::vector<float> grid;   // N x P x dims

  int32_t plane_size() const { return (dims == 3 ? depth : 1) * height * width; }
  int32_t outputs() const { return batches * channels * points; }
};

// fmodf(v, 4) for finite v through double; v itself when |v| < 4.
inline float fold4_reference(float v) {
  if (std::fabs(v) < 4.0f) return v;
  const double d = v;
  return static_cast<float>(d - 4.0 * std::trunc(d * 0.25));
}

inline float to_pixel_reference(float g, int32_t extent, int32_t padding_mode, bool align_corners) {
  if (padding_mode == kPaddingBorder) {
    g = g < 1.0f ? g : 1.0f;  // min first; a NaN becomes 1
    g = g > -1.0f ? g : -1.0f;
  } else if (padding_mode == kPaddingReflection) {
    const float a = g - 1.0f;
    const float b = fold4_reference(a) + 4.0f;
    const float c = fold4_reference(b) - 2.0f;
    g = std::fabs(c) - 1.0f;
  }
  const float u = (g + 1.0f) * 0.5f;
  if (align_corners) return u * (static_cast<float>(extent) - 1.0f);
  const float scaled = u * static_cast<float>(extent);
  return scaled - 0.5f;
}

// The processor's conversion: NaN and out-of-range values give INT_MIN.
inline int32_t to_int32_reference(float v) {
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return INT_MIN;
  return static_cast<int32_t>(v);
}

inline int32_t clamp_reference(int32_t v, int32_t extent) { return v < 0 ? 0 : (v > extent - 1 ? extent - 1 : v); }
inline bool inside_reference(int32_t v, int32_t extent) { return v >= 0 && v < extent; }

inline std::vector<float> grid_sample_reference(const GridSampleProblem& p) {
  const bool zeros = p.padding_mode == kPaddingZeros;
  const bool align = p.align_corners != 0;
  const int32_t extents[3] = {p.width, p.height, p.depth};
  std::vector<float> out(p.outputs());
  for (int32_t i = 0; i < p.outputs(); ++i) {
    const int32_t s = i % p.points, c = i / p.points % p.channels, n = i / p.points / p.channels;
    const float* plane = p.input.data() + static_cast<size_t>(n * p.channels + c) * p.plane_size();
    const float* point = p.grid.data() + static_cast<size_t>(n * p.points + s) * p.dims;
    // Value at integer coordinates xyz (unclamped); +0.0 for an invalid corner.
    auto at = [&](const int32_t (&xyz)[3]) {
      bool valid = true;
      int32_t clamped[3] = {0, 0, 0};
      for (int32_t a = 0; a < p.dims; ++a) {
        valid = valid && inside_reference(xyz[a], extents[a]);
        clamped[a] = clamp_reference(xyz[a], extents[a]);
      }
      if (zeros && !valid) return 0.0f;
      return plane[(static_cast<size_t>(clamped[2]) * p.height + clamped[1]) * p.width + clamped[0]];
    };
    float pix[3];
    for (int32_t a = 0; a < p.dims; ++a) pix[a] = to_pixel_reference(point[a], extents[a], p.padding_mode, align);
    if (p.interpolation_mode == kInterpolationNearest) {
      int32_t xyz[3] = {0, 0, 0};
      for (int32_t a = 0; a < p.dims; ++a) xyz[a] = to_int32_reference(std::nearbyint(pix[a]));
      out[i] = at(xyz);
      continue;
    }
    int32_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    float f[3] = {0, 0, 0};
    for (int32_t a = 0; a < p.dims; ++a) {
      lo[a] = to_int32_reference(std::floor(pix[a]));
      hi[a] = lo[a] + 1;
      f[a] = pix[a] - static_cast<float>(lo[a]);
    }
    const float fx = f[0], fy = f[1], fz = f[2];
    const int32_t x0 = lo[0], x1 = hi[0], y0 = lo[1], y1 = hi[1];
    float q00, q10, q01, q11;
    if (p.dims == 2) {
      q00 = at({x0, y0, 0});
      q10 = at({x1, y0, 0});
      q01 = at({x0, y1, 0});
      q11 = at({x1, y1, 0});
    } else {
      const int32_t z0 = lo[2], z1 = hi[2];
      const float one_minus_fz = 1.0f - fz;
      auto along_z = [&](int32_t x, int32_t y) {
        const float a = one_minus_fz * at({x, y, z0});
        const float b = fz * at({x, y, z1});
        return a + b;
      };
      q00 = along_z(x0, y0);
      q01 = along_z(x0, y1);
      q10 = along_z(x1, y0);
      q11 = along_z(x1, y1);
    }
    const float one_minus_fy = 1.0f - fy;
    const float left_a = q00 * one_minus_fy, left_b = fy * q01;
    const float left = left_a + left_b;
    const float right_a = q10 * one_minus_fy, right_b = fy * q11;
    const float right = right_a + right_b;
    const float one_minus_fx = 1.0f - fx;
    const float ra = one_minus_fx * left, rb = fx * right;
    out[i] = ra + rb;
  }
  return out;
}

}  // namespace tk::test
