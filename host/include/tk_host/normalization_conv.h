// Building the job records of normalization apply, transposed convolution
// and column scatter from operator-level descriptions. Shapes are outermost
// axis first; builders throw std::invalid_argument for descriptions the
// kernels cannot run.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tk/records.h"

namespace tk::host {

// ---- normalization ----------------------------------------------------------

struct NormalizationJob {
  NormalizationApplyRecord record;
  int32_t count;  // elements: the index space
  // Per-(n, c) statistics the builder expanded from per-group ones (null when
  // the record uses the caller's). record.stats points here; a job may be
  // moved but not copied.
  std::unique_ptr<float[]> expanded_stats;
};

// Instance-norm layout: input of shape N x C x spatial (rank 2 or more),
// one (mean, variance) pair per (n, c) in `stats`, scale and bias per channel.
NormalizationJob instance_normalization(std::span<const int32_t> shape, const float* input, float* output,
                                        const float* scale, const float* bias, const float* stats, float epsilon);

// Group-norm layout: C channels in `groups` groups of C / groups
// consecutive channels, one (mean, variance) pair per (n, group) in
// `group_stats`; the pairs are repeated for every channel of their group.
NormalizationJob group_normalization(std::span<const int32_t> shape, int32_t groups, const float* input,
                                     float* output, const float* scale, const float* bias,
                                     const float* group_stats, float epsilon);

// (mean, variance) pairs of consecutive groups of `group_size` elements,
// computed in double and rounded to float: the statistics a host would pass.
std::vector<float> group_statistics(std::span<const float> input, int32_t group_size);

// ---- transposed convolution and column scatter ------------------------------

// The usual attributes of a transposed convolution over 1, 2 or 3 spatial
// axes. Per-axis vectors have one entry per spatial axis (empty: the
// default). Each block of the output is one input volume scattered through
// one weight kernel; the kernel sums over no channels.
struct ConvTransposeAttributes {
  // [volumes, spatial...]: `volumes` input volumes, one output block each.
  std::vector<int32_t> input_shape;
  // [kernels, kernel spatial...]: volumes must be a multiple of kernels;
  // volume i uses kernel i / (volumes / kernels).
  std::vector<int32_t> weight_shape;
  std::vector<int32_t> strides;         // default 1
  std::vector<int32_t> pads_begin;      // default 0
  std::vector<int32_t> pads_end;        // default 0
  std::vector<int32_t> dilations;       // default 1
  std::vector<int32_t> output_padding;  // default 0, added at the end
};

// out = (in - 1) * stride - pad_begin - pad_end + dilation * (k - 1) + 1 + output_padding.
std::vector<int32_t> conv_transpose_output_shape(const ConvTransposeAttributes& attributes);

struct ConvTransposeJob {
  ConvTransposeRecord record;
  int32_t count;                      // blocks: the index space
  std::vector<int32_t> output_shape;  // [volumes, output spatial...]
};

// `bias` (one value per block) may be null: blocks then start at +0.0.
ConvTransposeJob conv_transpose(const ConvTransposeAttributes& attributes, const float* input,
                                const float* weights, const float* bias, float* output);

struct Col2ImJob {
  Col2ImRecord record;
  int32_t count;                      // blocks: the index space
  std::vector<int32_t> output_shape;  // [blocks, output spatial...]
};

// The column-to-image step of the same geometry, from the column shape
// [blocks, input positions, kernel taps]: `geometry` gives the spatial
// extents (its input and weight shapes' first entries are not used), the
// column shape must have as many positions as its input spatial extents and
// as many taps as its kernel's.
Col2ImJob col2im(std::span<const int32_t> column_shape, const ConvTransposeAttributes& geometry,
                 const float* columns, const float* bias, float* output);

}  // namespace tk::host
