// Grid sampling and suppression output record builders.
#include "tk_host/resample.h"

#include <algorithm>
#include <limits>
#include <string>

#include "shape_util.h"

namespace tk::host {
namespace {

using detail::reject;
using detail::shape_text;

// Checks shapes and limits, then fills the records of grid sampling and of suppression output.
// Both grid sampling builders run check_shapes first, take the point count it returns, let
// grid_sample_record set the common fields, and add the input extents themselves. Counts are
// formed in 64 bits and pass through checked_count, which throws when the value would not survive
// the cast to int32_t.
int32_t checked_count(int64_t n, const char* what) {
  if (n > std::numeric_limits<int32_t>::max()) reject(std::string(what) + " has more than 2^31 - 1 elements");
  return static_cast<int32_t>(n);
}

// The shared checks: input N x C x spatial (spatial_rank axes), grid
// N x ... x spatial_rank. Returns P, the grid points per batch item.
int32_t check_shapes(std::span<const int32_t> input, std::span<const int32_t> grid, size_t spatial_rank) {
  if (input.size() != spatial_rank + 2)
    reject("grid sampling input " + shape_text(input) + " must have " + std::to_string(spatial_rank + 2) + " axes");
  // Only the first and last grid axes have fixed roles, so the number of axes between them is
  // free: for two spatial axes, {2, 5, 2} is accepted and gives 5 points per batch item.
  if (grid.size() < 3 || grid.back() != static_cast<int32_t>(spatial_rank))
    reject("grid " + shape_text(grid) + " must be N x ... x " + std::to_string(spatial_rank));
  for (int32_t e : input)
    if (e < 1) reject("grid sampling input " + shape_text(input) + " has an empty axis");
  // Extents of at least 1 also keep the divisions by grid[0] and grid.back() below from dividing
  // by zero.
  for (int32_t e : grid)
    if (e < 1) reject("grid " + shape_text(grid) + " has an empty axis");
  if (grid[0] != input[0]) reject("grid " + shape_text(grid) + " and input " + shape_text(input) + " differ in batch count");
  checked_count(element_count(input), "the input");
  checked_count(element_count(grid), "the grid");
  // A grid of {2, 4, 5, 2} has 80 elements, and 80 / 2 / 2 leaves 20 points.
  const int64_t points = element_count(grid) / grid[0] / grid.back();
  // The product fits in 64 bits: points times batch count is at most the grid's element count,
  // already below 2^31, and the channel count is a 32-bit factor. As batch and channels are at
  // least 1, passing this check also makes the cast of points lossless.
  checked_count(points * input[0] * input[1], "the output");
  return static_cast<int32_t>(points);
}

// The fields both grid sampling records share.
template <typename Record>
Record grid_sample_record(const float* input, const float* grid, float* output, GridSampleOptions options,
                          int32_t channels, int32_t points) {
  // The input extents and in_plane_size are not set here; the calling builder has to fill them.
  Record r{};
  r.input = input;
  r.grid = grid;
  r.output = output;
  r.padding_mode = static_cast<int32_t>(options.padding);
  r.interpolation_mode = static_cast<int32_t>(options.interpolation);
  r.align_corners = options.align_corners ? 1 : 0;
  r.channels = channels;
  r.out_plane_size = points;
  return r;
}

}  // namespace

Shape grid_sample_output_shape(std::span<const int32_t> input_shape, std::span<const int32_t> grid_shape) {
  if (input_shape.size() < 2 || grid_shape.size() < 3)
    reject("grid sampling needs an input N x C x ... and a grid N x ... x k");
  Shape out{input_shape[0], input_shape[1]};
  // Drops the grid's batch axis and its coordinate axis: input {2, 3, 8, 8} with grid {2, 4, 5, 2}
  // gives {2, 3, 4, 5}. Only the axis counts are tested here, not whether the two shapes agree.
  out.insert(out.end(), grid_shape.begin() + 1, grid_shape.end() - 1);
  return out;
}

GridSample2dRecord make_grid_sample_2d_record(const float* input, std::span<const int32_t> input_shape,
                                              const float* grid, std::span<const int32_t> grid_shape,
                                              float* output, GridSampleOptions options) {
  // Must come first, since it proves that input_shape has the four axes indexed below.
  const int32_t points = check_shapes(input_shape, grid_shape, 2);
  auto r = grid_sample_record<GridSample2dRecord>(input, grid, output, options, input_shape[1], points);
  r.in_height = input_shape[2];
  r.in_width = input_shape[3];
  r.in_plane_size = checked_count(int64_t{input_shape[2]} * input_shape[3], "an input plane");
  return r;
}

GridSample3dRecord make_grid_sample_3d_record(const float* input, std::span<const int32_t> input_shape,
                                              const float* grid, std::span<const int32_t> grid_shape,
                                              float* output, GridSampleOptions options) {
  const int32_t points = check_shapes(input_shape, grid_shape, 3);
  auto r = grid_sample_record<GridSample3dRecord>(input, grid, output, options, input_shape[1], points);
  r.in_depth = input_shape[2];
  r.in_height = input_shape[3];
  r.in_width = input_shape[4];
  // Widening the first factor makes the whole chain of products 64-bit.
  r.in_plane_size =
      checked_count(int64_t{input_shape[2]} * input_shape[3] * input_shape[4], "an input volume");
  return r;
}

NmsOutputRecord make_nms_output_record(const int32_t* selected, int32_t batches, int32_t classes,
                                       int32_t row_stride, int32_t* output, int32_t* out_count,
                                       NmsOutputOptions options) {
  if (batches < 0 || classes < 0 || options.max_total < 0 || options.per_class_limit < 0)
    reject("suppression output counts must not be negative");
  // As the limit is known to be non-negative here, this also rules out a negative row_stride.
  if (row_stride < options.per_class_limit)
    reject("rows of " + std::to_string(row_stride) + " elements cannot hold " +
           std::to_string(options.per_class_limit) + " boxes");
  NmsOutputRecord r{};
  r.selected = selected;
  r.output = output;
  r.out_count = out_count;
  r.batches = batches;
  r.classes = classes;
  r.row_stride = row_stride;
  r.max_total = options.max_total;
  r.per_class_limit = options.per_class_limit;
  return r;
}

int64_t nms_output_capacity(int32_t batches, int32_t classes, NmsOutputOptions options) {
  if (batches <= 0 || classes <= 0 || options.max_total <= 0 || options.per_class_limit <= 0) return 0;
  // Leaves room for max_total - 1 boxes followed by one more full row of per_class_limit. With 2
  // batches, 3 classes, a limit of 5 and max_total 10, this is 14 against 30 for all rows, so the
  // result is 14.
  const int64_t capped = int64_t{options.max_total} + options.per_class_limit - 1;
  const int64_t all = int64_t{batches} * classes * options.per_class_limit;
  return std::min(capped, all);
}

}  // namespace tk::host
