// Job records of normalization apply, transposed convolution and column scatter.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tk/records.h"

namespace tk {

// normalization_apply_f32: element i belongs to group g = i / inner_size and
// channel c = g mod channels; output[i] = (r x - r m) scale[c] + bias[c] with
// m, v = stats[2g], stats[2g + 1] and r = 1 / sqrt(epsilon + v).
struct NormalizationApplyRecord {
  float epsilon;
  int32_t channels;
  int32_t inner_size;
  int32_t reserved;
  const float* input;
  const float* scale;
  const float* bias;
  const float* stats;  // (mean, variance) per group
  float* output;       // may be input
};
static_assert(offsetof(NormalizationApplyRecord, epsilon) == 0);
static_assert(offsetof(NormalizationApplyRecord, channels) == 4);
static_assert(offsetof(NormalizationApplyRecord, inner_size) == 8);
static_assert(offsetof(NormalizationApplyRecord, reserved) == 12);
static_assert(offsetof(NormalizationApplyRecord, input) == 16);
static_assert(offsetof(NormalizationApplyRecord, scale) == 24);
static_assert(offsetof(NormalizationApplyRecord, bias) == 32);
static_assert(offsetof(NormalizationApplyRecord, stats) == 40);
static_assert(offsetof(NormalizationApplyRecord, output) == 48);
static_assert(sizeof(NormalizationApplyRecord) == 56);

// conv_transpose_f32: range index i is one output block, filled with bias[i]
// (bit 0 of has_bias) or +0.0, then receiving input volume i scattered
// through weight kernel i / blocks_per_kernel. All counts are elements.
struct ConvTransposeRecord {
  const float* weights;
  const float* input;
  const float* bias;
  float* output;
  uint8_t has_bias;
  uint8_t reserved0[3];
  int32_t output_offset;
  int32_t weights_offset;
  int32_t weights_stride;
  int32_t input_stride;
  int32_t block_size;
  int32_t reserved1;
  int32_t blocks_per_kernel;
  int32_t out_slice_size;     // out_height * out_width
  int32_t kernel_slice_size;  // kernel_height * kernel_width
  int32_t kernel_depth, kernel_height, kernel_width;
  int32_t in_depth, in_height, in_width;
  int32_t out_depth, out_height, out_width;
  int32_t dilation_d, dilation_h, dilation_w;
  int32_t pad_d, pad_h, pad_w;
  int32_t stride_d, stride_h, stride_w;
};
static_assert(offsetof(ConvTransposeRecord, weights) == 0);
static_assert(offsetof(ConvTransposeRecord, input) == 8);
static_assert(offsetof(ConvTransposeRecord, bias) == 16);
static_assert(offsetof(ConvTransposeRecord, output) == 24);
static_assert(offsetof(ConvTransposeRecord, has_bias) == 32);
static_assert(offsetof(ConvTransposeRecord, reserved0) == 33);
static_assert(offsetof(ConvTransposeRecord, output_offset) == 36);
static_assert(offsetof(ConvTransposeRecord, weights_offset) == 40);
static_assert(offsetof(ConvTransposeRecord, weights_stride) == 44);
static_assert(offsetof(ConvTransposeRecord, input_stride) == 48);
static_assert(offsetof(ConvTransposeRecord, block_size) == 52);
static_assert(offsetof(ConvTransposeRecord, reserved1) == 56);
static_assert(offsetof(ConvTransposeRecord, blocks_per_kernel) == 60);
static_assert(offsetof(ConvTransposeRecord, out_slice_size) == 64);
static_assert(offsetof(ConvTransposeRecord, kernel_slice_size) == 68);
static_assert(offsetof(ConvTransposeRecord, kernel_depth) == 72);
static_assert(offsetof(ConvTransposeRecord, kernel_height) == 76);
static_assert(offsetof(ConvTransposeRecord, kernel_width) == 80);
static_assert(offsetof(ConvTransposeRecord, in_depth) == 84);
static_assert(offsetof(ConvTransposeRecord, in_height) == 88);
static_assert(offsetof(ConvTransposeRecord, in_width) == 92);
static_assert(offsetof(ConvTransposeRecord, out_depth) == 96);
static_assert(offsetof(ConvTransposeRecord, out_height) == 100);
static_assert(offsetof(ConvTransposeRecord, out_width) == 104);
static_assert(offsetof(ConvTransposeRecord, dilation_d) == 108);
static_assert(offsetof(ConvTransposeRecord, dilation_h) == 112);
static_assert(offsetof(ConvTransposeRecord, dilation_w) == 116);
static_assert(offsetof(ConvTransposeRecord, pad_d) == 120);
static_assert(offsetof(ConvTransposeRecord, pad_h) == 124);
static_assert(offsetof(ConvTransposeRecord, pad_w) == 128);
static_assert(offsetof(ConvTransposeRecord, stride_d) == 132);
static_assert(offsetof(ConvTransposeRecord, stride_h) == 136);
static_assert(offsetof(ConvTransposeRecord, stride_w) == 140);
static_assert(sizeof(ConvTransposeRecord) == 144);

// col2im_f32: range index i is one output block, filled like a transposed
// convolution's, then receiving slice i of the column buffer laid out as
// [input position][kernel tap]. From out_slice_size on the fields sit four
// bytes earlier than in ConvTransposeRecord.
struct Col2ImRecord {
  const float* columns;
  const void* reserved0;
  const float* bias;
  float* output;
  uint8_t has_bias;
  uint8_t reserved1[3];
  int32_t output_offset;
  int32_t reserved2;
  int32_t column_rows;  // input positions per block
  int32_t column_cols;  // kernel taps per input position
  int32_t block_size;
  int32_t reserved3;
  int32_t out_slice_size;
  int32_t kernel_slice_size;
  int32_t kernel_depth, kernel_height, kernel_width;
  int32_t in_depth, in_height, in_width;
  int32_t out_depth, out_height, out_width;
  int32_t dilation_d, dilation_h, dilation_w;
  int32_t pad_d, pad_h, pad_w;
  int32_t stride_d, stride_h, stride_w;
  int32_t reserved4;
};
static_assert(offsetof(Col2ImRecord, columns) == 0);
static_assert(offsetof(Col2ImRecord, reserved0) == 8);
static_assert(offsetof(Col2ImRecord, bias) == 16);
static_assert(offsetof(Col2ImRecord, output) == 24);
static_assert(offsetof(Col2ImRecord, has_bias) == 32);
static_assert(offsetof(Col2ImRecord, reserved1) == 33);
static_assert(offsetof(Col2ImRecord, output_offset) == 36);
static_assert(offsetof(Col2ImRecord, reserved2) == 40);
static_assert(offsetof(Col2ImRecord, column_rows) == 44);
static_assert(offsetof(Col2ImRecord, column_cols) == 48);
static_assert(offsetof(Col2ImRecord, block_size) == 52);
static_assert(offsetof(Col2ImRecord, reserved3) == 56);
static_assert(offsetof(Col2ImRecord, out_slice_size) == 60);
static_assert(offsetof(Col2ImRecord, kernel_slice_size) == 64);
static_assert(offsetof(Col2ImRecord, kernel_depth) == 68);
static_assert(offsetof(Col2ImRecord, kernel_height) == 72);
static_assert(offsetof(Col2ImRecord, kernel_width) == 76);
static_assert(offsetof(Col2ImRecord, in_depth) == 80);
static_assert(offsetof(Col2ImRecord, in_height) == 84);
static_assert(offsetof(Col2ImRecord, in_width) == 88);
static_assert(offsetof(Col2ImRecord, out_depth) == 92);
static_assert(offsetof(Col2ImRecord, out_height) == 96);
static_assert(offsetof(Col2ImRecord, out_width) == 100);
static_assert(offsetof(Col2ImRecord, dilation_d) == 104);
static_assert(offsetof(Col2ImRecord, dilation_h) == 108);
static_assert(offsetof(Col2ImRecord, dilation_w) == 112);
static_assert(offsetof(Col2ImRecord, pad_d) == 116);
static_assert(offsetof(Col2ImRecord, pad_h) == 120);
static_assert(offsetof(Col2ImRecord, pad_w) == 124);
static_assert(offsetof(Col2ImRecord, stride_d) == 128);
static_assert(offsetof(Col2ImRecord, stride_h) == 132);
static_assert(offsetof(Col2ImRecord, stride_w) == 136);
static_assert(offsetof(Col2ImRecord, reserved4) == 140);
static_assert(sizeof(Col2ImRecord) == 144);

}  // namespace tk
