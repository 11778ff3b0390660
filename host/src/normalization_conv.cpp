// Record builders of normalization apply, transposed convolution and column
// scatter.
#include "tk_host/normalization_conv.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "tk_host/broadcast.h"
#include "shape_util.h"

namespace tk::host {
namespace {

using detail::reject;

// Rejects negative values as well as large ones. Some callers drop the result and use this purely
// as a limit check on a buffer size.
int32_t checked_count(int64_t n, const char* what) {
  if (n < 0 || n > INT32_MAX) reject(std::string(what) + " out of the int32 range");
  return static_cast<int32_t>(n);
}

// Negative extents are rejected one by one, because two of them would multiply to a plausible
// positive count. An empty span gives 1 and a zero extent gives 0.
int64_t product(std::span<const int32_t> extents) {
  int64_t n = 1;
  for (int32_t e : extents) {
    if (e < 0) reject("negative extent " + std::to_string(e));
    n *= e;
  }
  return n;
}

}  // namespace

// ---- normalization ----------------------------------------------------------

NormalizationJob instance_normalization(std::span<const int32_t> shape, const float* input, float* output,
                                        const float* scale, const float* bias, const float* stats, float epsilon) {
  if (shape.size() < 2) reject("normalization input needs N x C x spatial axes");
  const int32_t channels = shape[1];
  // A plain N x C input has no spatial axes; the empty product then makes the spatial size 1.
  const int32_t inner = checked_count(product(shape.subspan(2)), "spatial size");
  const int32_t count = checked_count(product(shape), "element count");
  // An empty batch passes this test and gives a job with count 0.
  if (channels < 1 || inner < 1) reject("normalization needs at least one channel and one element per group");
  NormalizationJob job{};
  job.record = NormalizationApplyRecord{epsilon, channels, inner, 0, input, scale, bias, stats, output};
  job.count = count;
  return job;
}

// Reuses the per-channel job of instance_normalization by repeating each group's pair of
// statistics for all channels in the group. The null passed for the statistics is replaced before
// returning.
NormalizationJob group_normalization(std::span<const int32_t> shape, int32_t groups, const float* input,
                                     float* output, const float* scale, const float* bias,
                                     const float* group_stats, float epsilon) {
  NormalizationJob job = instance_normalization(shape, input, output, scale, bias, nullptr, epsilon);
  const int32_t channels = job.record.channels;
  if (groups < 1 || channels % groups != 0) reject("channels must split into equal groups");
  const int64_t batch = shape[0];
  const int32_t per_group = channels / groups;
  // The job owns this array and the record merely points into it, so the job must outlive the
  // kernel run. Moving the job keeps the pointer valid, since the array itself stays in place.
  job.expanded_stats = std::make_unique<float[]>(static_cast<size_t>(batch * channels * 2));
  for (int64_t n = 0; n < batch; ++n)
    for (int32_t c = 0; c < channels; ++c) {
      // The group's index across the batch. With 6 channels in 2 groups, n = 1 and c = 4 give 1 *
      // 2 + 4 / 3 = 3, so floats 6 and 7 are copied to 20 and 21.
      const int64_t from = n * groups + c / per_group;
      job.expanded_stats[2 * (n * channels + c)] = group_stats[2 * from];
      job.expanded_stats[2 * (n * channels + c) + 1] = group_stats[2 * from + 1];
    }
  job.record.stats = job.expanded_stats.get();
  return job;
}

// Returns mean and variance in turn for consecutive runs of group_size elements, the pair layout
// group_normalization reads. The variance divides by the run's element count, and a short last run
// uses its own length: {1, 3, 5} with size 2 gives 2, 1, 5, 0. Sums are kept in double to limit
// rounding, and an empty input gives an empty result.
std::vector<float> group_statistics(std::span<const float> input, int32_t group_size) {
  if (group_size < 1) reject("group size must be positive");
  std::vector<float> stats;
  for (size_t at = 0; at < input.size(); at += group_size) {
    const size_t end = std::min(input.size(), at + static_cast<size_t>(group_size));
    double sum = 0, squares = 0;
    for (size_t k = at; k < end; ++k) sum += input[k];
    const double mean = sum / static_cast<double>(end - at);
    for (size_t k = at; k < end; ++k) squares += (input[k] - mean) * (input[k] - mean);
    stats.push_back(static_cast<float>(mean));
    stats.push_back(static_cast<float>(squares / static_cast<double>(end - at)));
  }
  return stats;
}

// ---- transposed convolution and column scatter ------------------------------

namespace {

// The spatial geometry, padded to three axes with extents of 1 in front.
struct Geometry {
  // Index 0 is depth, 1 height and 2 width.
  int32_t in[3], kernel[3], out[3], stride[3], pad[3], dilation[3];
};

// An empty list means the default for all axes; any other list must have exactly one entry per
// spatial axis.
int32_t entry_or(const std::vector<int32_t>& v, size_t axis, size_t rank, int32_t fallback, const char* what) {
  if (v.empty()) return fallback;
  if (v.size() != rank) reject(std::string(what) + " needs one entry per spatial axis");
  return v[axis];
}

Geometry geometry_of(const ConvTransposeAttributes& a) {
  // The first entry of the input shape is the number of volumes, not a spatial axis. The test for
  // an empty shape keeps the unsigned subtraction from wrapping.
  const size_t rank = a.input_shape.size() < 1 ? 0 : a.input_shape.size() - 1;
  if (rank < 1 || rank > 3) reject("transposed convolution over 1, 2 or 3 spatial axes");
  if (a.weight_shape.size() != rank + 1) reject("weight shape needs the input's spatial rank");
  Geometry g{};
  for (int k = 0; k < 3; ++k) {
    // Values that leave an unused axis neutral: put through the output formula below, they give an
    // extent of 1.
    g.in[k] = g.kernel[k] = g.out[k] = g.stride[k] = g.dilation[k] = 1;
    g.pad[k] = 0;
  }
  for (size_t axis = 0; axis < rank; ++axis) {
    // Right-aligns the axes: with rank 2, axis 0 goes to height (1) and axis 1 to width (2).
    const size_t k = 3 - rank + axis;
    g.in[k] = a.input_shape[1 + axis];
    g.kernel[k] = a.weight_shape[1 + axis];
    g.stride[k] = entry_or(a.strides, axis, rank, 1, "strides");
    g.pad[k] = entry_or(a.pads_begin, axis, rank, 0, "pads_begin");
    g.dilation[k] = entry_or(a.dilations, axis, rank, 1, "dilations");
    const int32_t pad_end = entry_or(a.pads_end, axis, rank, 0, "pads_end");
    const int32_t extra = entry_or(a.output_padding, axis, rank, 0, "output_padding");
    if (g.in[k] < 1 || g.kernel[k] < 1 || g.stride[k] < 1 || g.dilation[k] < 1)
      reject("extents, strides and dilations must be positive");
    // Extent 4, stride 2, kernel 3, dilation 1, padding 1 on both sides and output padding 1 give
    // 3 * 2 - 1 - 1 + 2 + 1 + 1 = 8. The end padding and output padding affect this extent alone
    // and are not stored in the geometry.
    const int64_t out = (static_cast<int64_t>(g.in[k]) - 1) * g.stride[k] - g.pad[k] - pad_end +
                        static_cast<int64_t>(g.dilation[k]) * (g.kernel[k] - 1) + 1 + extra;
    if (out < 1) reject("empty output extent");
    g.out[k] = checked_count(out, "output extent");
  }
  return g;
}

// Leaves out the filler axes in front, so the result has the caller's own spatial rank behind the
// block count.
std::vector<int32_t> output_shape_of(int32_t blocks, const Geometry& g, size_t rank) {
  std::vector<int32_t> shape{blocks};
  for (size_t k = 3 - rank; k < 3; ++k) shape.push_back(g.out[k]);
  return shape;
}

// The spatial fields both records share (they sit at different offsets).
template <typename Record>
void set_spatial(Record& r, const Geometry& g) {
  r.out_slice_size = checked_count(static_cast<int64_t>(g.out[1]) * g.out[2], "output slice");
  r.kernel_slice_size = g.kernel[1] * g.kernel[2];
  r.kernel_depth = g.kernel[0];
  r.kernel_height = g.kernel[1];
  r.kernel_width = g.kernel[2];
  r.in_depth = g.in[0];
  r.in_height = g.in[1];
  r.in_width = g.in[2];
  r.out_depth = g.out[0];
  r.out_height = g.out[1];
  r.out_width = g.out[2];
  r.dilation_d = g.dilation[0];
  r.dilation_h = g.dilation[1];
  r.dilation_w = g.dilation[2];
  r.pad_d = g.pad[0];
  r.pad_h = g.pad[1];
  r.pad_w = g.pad[2];
  r.stride_d = g.stride[0];
  r.stride_h = g.stride[1];
  r.stride_w = g.stride[2];
  // Depends on out_slice_size, which must already be set above.
  r.block_size = checked_count(static_cast<int64_t>(g.out[0]) * r.out_slice_size, "block size");
}

}  // namespace

// Needs the attributes alone, so a caller can size the output buffer before building the job;
// conv_transpose stores the same shape.
std::vector<int32_t> conv_transpose_output_shape(const ConvTransposeAttributes& attributes) {
  return output_shape_of(attributes.input_shape.at(0), geometry_of(attributes), attributes.input_shape.size() - 1);
}

ConvTransposeJob conv_transpose(const ConvTransposeAttributes& attributes, const float* input,
                                const float* weights, const float* bias, float* output) {
  const Geometry g = geometry_of(attributes);
  const int32_t volumes = attributes.input_shape[0];
  const int32_t kernels = attributes.weight_shape[0];
  // Volumes are divided evenly among the kernels: 6 volumes with 3 kernels make 2 blocks per
  // kernel. Zero volumes are accepted, and blocks_per_kernel is then set to 1.
  if (volumes < 0 || kernels < 1 || volumes % kernels != 0) reject("volumes must be a multiple of kernels");
  ConvTransposeJob job{};
  ConvTransposeRecord& r = job.record;
  r.weights = weights;
  r.input = input;
  r.bias = bias;
  r.output = output;
  r.has_bias = bias != nullptr ? 1 : 0;
  set_spatial(r, g);
  r.weights_stride = checked_count(static_cast<int64_t>(g.kernel[0]) * r.kernel_slice_size, "kernel size");
  r.input_stride = checked_count(product(std::span(g.in, 3)), "input volume");
  r.blocks_per_kernel = volumes / kernels > 0 ? volumes / kernels : 1;
  // The results are dropped: these two calls reject jobs whose whole output or input would exceed
  // the int32 range, even if a single block fits.
  checked_count(static_cast<int64_t>(r.block_size) * volumes, "output size");
  checked_count(static_cast<int64_t>(r.input_stride) * volumes, "input size");
  job.count = volumes;
  job.output_shape = output_shape_of(volumes, g, attributes.input_shape.size() - 1);
  return job;
}

Col2ImJob col2im(std::span<const int32_t> column_shape, const ConvTransposeAttributes& geometry,
                 const float* columns, const float* bias, float* output) {
  if (column_shape.size() != 3) reject("column shape is [blocks, input positions, kernel taps]");
  const Geometry g = geometry_of(geometry);
  // The columns must hold one row per input position and one entry per kernel tap: a 4 x 4 input
  // with a 3 x 3 kernel needs [blocks, 16, 9]. The block count comes from the column shape; the
  // leading entries of the geometry's input and weight shapes are not used.
  if (column_shape[1] != product(std::span(g.in, 3)) || column_shape[2] != product(std::span(g.kernel, 3)))
    reject("column shape does not match the geometry");
  const int32_t blocks = column_shape[0];
  Col2ImJob job{};
  Col2ImRecord& r = job.record;
  r.columns = columns;
  r.bias = bias;
  r.output = output;
  r.has_bias = bias != nullptr ? 1 : 0;
  set_spatial(r, g);
  r.column_rows = column_shape[1];
  r.column_cols = column_shape[2];
  // Besides limiting the size, this rejects a negative block count, because product refuses
  // negative extents.
  checked_count(product(column_shape), "column buffer size");
  checked_count(static_cast<int64_t>(r.block_size) * blocks, "output size");
  job.count = blocks;
  job.output_shape = output_shape_of(blocks, g, geometry.input_shape.size() - 1);
  return job;
}

}  // namespace tk::host
