// Job records of grid sampling and the suppression output.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tk/records.h"

namespace tk {

// ---- grid sampling ----------------------------------------------------------

// Padding modes of the grid samplers. Any other value leaves coordinates
// unchanged and, like border, reads every corner with clamped indices.
inline constexpr int32_t kPaddingZeros = 0;
inline constexpr int32_t kPaddingBorder = 1;
inline constexpr int32_t kPaddingReflection = 2;

// Interpolation: 0 nearest, any other value (bi/tri)linear.
inline constexpr int32_t kInterpolationNearest = 0;
inline constexpr int32_t kInterpolationLinear = 1;

// Input N x C x H x W, grid N x P x 2 (x along W, then y along H), output
// N x C x P; the output index is the range index. N follows from the range.
struct GridSample2dRecord {
  const float* input;
  const float* grid;
  float* output;
  int32_t padding_mode;
  int32_t reserved0;
  int32_t interpolation_mode;
  uint8_t align_corners;  // nonzero: -1 and +1 are the centres of the end elements
  uint8_t reserved1[3];
  int32_t in_height;
  int32_t in_width;
  int32_t in_plane_size;  // H * W
  int32_t reserved2;
  int32_t channels;
  int32_t out_plane_size;  // P
};
static_assert(offsetof(GridSample2dRecord, input) == 0);
static_assert(offsetof(GridSample2dRecord, grid) == 8);
static_assert(offsetof(GridSample2dRecord, output) == 16);
static_assert(offsetof(GridSample2dRecord, padding_mode) == 24);
static_assert(offsetof(GridSample2dRecord, reserved0) == 28);
static_assert(offsetof(GridSample2dRecord, interpolation_mode) == 32);
static_assert(offsetof(GridSample2dRecord, align_corners) == 36);
static_assert(offsetof(GridSample2dRecord, reserved1) == 37);
static_assert(offsetof(GridSample2dRecord, in_height) == 40);
static_assert(offsetof(GridSample2dRecord, in_width) == 44);
static_assert(offsetof(GridSample2dRecord, in_plane_size) == 48);
static_assert(offsetof(GridSample2dRecord, reserved2) == 52);
static_assert(offsetof(GridSample2dRecord, channels) == 56);
static_assert(offsetof(GridSample2dRecord, out_plane_size) == 60);
static_assert(sizeof(GridSample2dRecord) == 64);

// Input N x C x D x H x W, grid N x P x 3 (x, y, z), output N x C x P.
struct GridSample3dRecord {
  const float* input;
  const float* grid;
  float* output;
  int32_t padding_mode;
  int32_t reserved0;
  int32_t interpolation_mode;
  uint8_t align_corners;
  uint8_t reserved1[3];
  int32_t in_depth;
  int32_t in_height;
  int32_t in_width;
  int32_t in_plane_size;  // D * H * W
  int32_t reserved2;
  int32_t channels;
  int32_t out_plane_size;  // P
  int32_t reserved3;
};
static_assert(offsetof(GridSample3dRecord, input) == 0);
static_assert(offsetof(GridSample3dRecord, grid) == 8);
static_assert(offsetof(GridSample3dRecord, output) == 16);
static_assert(offsetof(GridSample3dRecord, padding_mode) == 24);
static_assert(offsetof(GridSample3dRecord, reserved0) == 28);
static_assert(offsetof(GridSample3dRecord, interpolation_mode) == 32);
static_assert(offsetof(GridSample3dRecord, align_corners) == 36);
static_assert(offsetof(GridSample3dRecord, reserved1) == 37);
static_assert(offsetof(GridSample3dRecord, in_depth) == 40);
static_assert(offsetof(GridSample3dRecord, in_height) == 44);
static_assert(offsetof(GridSample3dRecord, in_width) == 48);
static_assert(offsetof(GridSample3dRecord, in_plane_size) == 52);
static_assert(offsetof(GridSample3dRecord, reserved2) == 56);
static_assert(offsetof(GridSample3dRecord, channels) == 60);
static_assert(offsetof(GridSample3dRecord, out_plane_size) == 64);
static_assert(offsetof(GridSample3dRecord, reserved3) == 68);
static_assert(sizeof(GridSample3dRecord) == 72);

// ---- suppression output -----------------------------------------------------

// Row r = batch * classes + class of `selected` starts at element
// row_stride * r and holds box indices, ended early by a negative value.
// The kernel compacts all rows into (batch, class, box) triplets.
struct NmsOutputRecord {
  const int32_t* selected;
  int32_t* output;     // triplets, 3 int32 each
  int32_t* out_count;  // receives the number of triplets
  int32_t batches;
  int32_t classes;
  int32_t row_stride;
  int32_t max_total;        // no row is started once this many triplets exist
  int32_t per_class_limit;  // at most this many entries are read from a row
  int32_t reserved;
};
static_assert(offsetof(NmsOutputRecord, selected) == 0);
static_assert(offsetof(NmsOutputRecord, output) == 8);
static_assert(offsetof(NmsOutputRecord, out_count) == 16);
static_assert(offsetof(NmsOutputRecord, batches) == 24);
static_assert(offsetof(NmsOutputRecord, classes) == 28);
static_assert(offsetof(NmsOutputRecord, row_stride) == 32);
static_assert(offsetof(NmsOutputRecord, max_total) == 36);
static_assert(offsetof(NmsOutputRecord, per_class_limit) == 40);
static_assert(offsetof(NmsOutputRecord, reserved) == 44);
static_assert(sizeof(NmsOutputRecord) == 48);

}  // namespace tk
