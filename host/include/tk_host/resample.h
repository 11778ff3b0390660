// Building the job records of grid sampling and of the suppression output
// from tensor shapes.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

#include "tk/records.h"
#include "tk_host/broadcast.h"  // Shape, element_count

namespace tk::host {

enum class GridPadding : int32_t {
  zeros = kPaddingZeros,
  border = kPaddingBorder,
  reflection = kPaddingReflection,
};
enum class GridInterpolation : int32_t { nearest = kInterpolationNearest, linear = kInterpolationLinear };

struct GridSampleOptions {
  GridInterpolation interpolation = GridInterpolation::linear;
  GridPadding padding = GridPadding::zeros;
  bool align_corners = false;
};

// The sampled output's shape: N x C followed by the grid's point axes (all
// grid axes but the first and the last), e.g. N x C x Hout x Wout for a grid
// N x Hout x Wout x 2. The kernel's index space is its element count.
Shape grid_sample_output_shape(std::span<const int32_t> input_shape, std::span<const int32_t> grid_shape);

// input N x C x H x W, grid N x ... x 2 (x along W, y along H, normalised to
// [-1, 1]), output as grid_sample_output_shape. Throws std::invalid_argument
// for ranks or extents that do not fit (an extent below 1, batch counts that
// differ, a last grid axis other than 2, more than 2^31 - 1 elements).
GridSample2dRecord make_grid_sample_2d_record(const float* input, std::span<const int32_t> input_shape,
                                              const float* grid, std::span<const int32_t> grid_shape,
                                              float* output, GridSampleOptions options = {});

// input N x C x D x H x W, grid N x ... x 3 (x, y, z).
GridSample3dRecord make_grid_sample_3d_record(const float* input, std::span<const int32_t> input_shape,
                                              const float* grid, std::span<const int32_t> grid_shape,
                                              float* output, GridSampleOptions options = {});

// The suppression output over `selected`, a batches x classes x row_stride
// buffer of box indices (each row ended early by a negative value). Throws
// std::invalid_argument for negative counts or a row_stride below
// per_class_limit.
struct NmsOutputOptions {
  int32_t max_total;        // no (batch, class) row is started once this many triplets exist
  int32_t per_class_limit;  // at most this many boxes per row
};
NmsOutputRecord make_nms_output_record(const int32_t* selected, int32_t batches, int32_t classes,
                                       int32_t row_stride, int32_t* output, int32_t* out_count,
                                       NmsOutputOptions options);

// Triplets the output buffer must hold: max_total + per_class_limit - 1 (the
// cap is tested only before a row starts), or batches * classes *
// per_class_limit if that is smaller; 0 when nothing can be written.
int64_t nms_output_capacity(int32_t batches, int32_t classes, NmsOutputOptions options);

}  // namespace tk::host
