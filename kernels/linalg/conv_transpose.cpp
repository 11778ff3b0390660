// Transposed convolution in its scatter form, conv_transpose_f32, and the
// column-to-image step, col2im_f32, over up to three spatial axes.
//
// Range index i is one output block: it is set to bias[i] or +0.0 and then
// every (input position, kernel tap) pair adds its contribution to the
// output position p * stride - pad + t * dilation along each axis, dropping
// taps that land outside the output. Contributions to one output element
// are added in input-position order, then tap order, starting from the
// block's initial value.
#include "kernels/common/bytes.h"
#include "kernels/simd/vector.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

using simd::f32x8;

// The spatial fields of either record.
struct Geometry {
  int32_t out_slice_size, kernel_slice_size;
  int32_t kernel_depth, kernel_height, kernel_width;
  int32_t in_depth, in_height, in_width;
  int32_t out_depth, out_height, out_width;
  int32_t dilation_d, dilation_h, dilation_w;
  int32_t pad_d, pad_h, pad_w;
  int32_t stride_d, stride_h, stride_w;
};

template <typename Record>
Geometry geometry_of(const Record& r) {
  return {r.out_slice_size, r.kernel_slice_size, r.kernel_depth, r.kernel_height, r.kernel_width,
          r.in_depth,       r.in_height,         r.in_width,     r.out_depth,     r.out_height,
          r.out_width,      r.dilation_d,        r.dilation_h,   r.dilation_w,    r.pad_d,
          r.pad_h,          r.pad_w,             r.stride_d,     r.stride_h,      r.stride_w};
}

// p * stride - pad + t * dilation in wrapping 32-bit arithmetic.
inline int32_t output_position(int32_t p, int32_t stride, int32_t pad, int32_t t, int32_t dilation) {
  return static_cast<int32_t>(static_cast<uint32_t>(p) * static_cast<uint32_t>(stride) - static_cast<uint32_t>(pad) +
                              static_cast<uint32_t>(t) * static_cast<uint32_t>(dilation));
}

// Inside [0, extent): the unsigned comparison also rejects negatives.
inline bool inside(int32_t position, int32_t extent) {
  return static_cast<uint32_t>(position) < static_cast<uint32_t>(extent);
}

// Step 1 and 2 of every block: its address, and the bulk fill with the bias
// or +0.0. A null block address with something to fill is reported, not
// written through.
template <typename Record>
float* initialise_block(const Record& r, int32_t i) {
  const int64_t offset = static_cast<int64_t>(r.output_offset) + static_cast<int64_t>(r.block_size) * i;
  const uintptr_t address = reinterpret_cast<uintptr_t>(r.output) + static_cast<uintptr_t>(offset * 4);
  float* block = reinterpret_cast<float*>(address);
  if (r.block_size > 0) {
    if (address == 0) runtime::raise(kArgumentNullException, "destination");
    const size_t bytes = static_cast<size_t>(r.block_size) * 4;
    if ((r.has_bias & 1) != 0) {
      common::fill_pattern32(block, __builtin_bit_cast(uint32_t, r.bias[i]), bytes);
    } else {
      common::byte_fill(block, 0, bytes);
    }
  }
  return block;
}

// Whether the block receives any contribution: the positions and taps exist.
inline bool has_scatter(const Geometry& g) {
  return g.in_depth > 0 && g.in_height > 0 && g.in_width > 0 && g.kernel_depth > 0 && g.kernel_height > 0 &&
         g.kernel_width > 0;
}

// The scatter as defined, one tap at a time. At each input position (in
// depth, height, width order) `source.start(cursor)` sets up the position's
// value and tap cursor; `source.add(element, cursor)` adds one contribution.
// Taps of a depth slice or a row outside the output are skipped by moving
// the cursor past them; the cursor advances over every other tap whether or
// not it lands inside the row.
template <typename Source>
void scatter_taps(const Geometry& g, float* block, Source& source) {
  int64_t cursor = 0;
  for (int32_t j = 0; j < g.in_depth; ++j)
    for (int32_t a = 0; a < g.in_height; ++a)
      for (int32_t b = 0; b < g.in_width; ++b) {
        source.start(cursor);
        for (int32_t l = 0; l < g.kernel_depth; ++l) {
          const int32_t od = output_position(j, g.stride_d, g.pad_d, l, g.dilation_d);
          if (!inside(od, g.out_depth)) {
            cursor += g.kernel_slice_size;
            continue;
          }
          for (int32_t m = 0; m < g.kernel_height; ++m) {
            const int32_t oh = output_position(a, g.stride_h, g.pad_h, m, g.dilation_h);
            if (!inside(oh, g.out_height)) {
              cursor += g.kernel_width;
              continue;
            }
            float* row = block + static_cast<int64_t>(od) * g.out_slice_size + static_cast<int64_t>(oh) * g.out_width;
            for (int32_t n = 0; n < g.kernel_width; ++n, ++cursor) {
              const int32_t ow = output_position(b, g.stride_w, g.pad_w, n, g.dilation_w);
              if (inside(ow, g.out_width)) source.add(row[ow], cursor);
            }
          }
        }
      }
}

// One input volume through one weight kernel; the weight cursor restarts at
// every input position.
struct VolumeSource {
  const float* input;
  const float* kernel;
  float v;
  void start(int64_t& cursor) {
    v = *input++;
    cursor = 0;
  }
  void add(float& e, int64_t cursor) { e = (v * kernel[cursor]) + e; }
};

// One slice of the column buffer, read through a cursor never rewound.
struct ColumnSource {
  const float* columns;
  void start(int64_t&) {}
  void add(float& e, int64_t cursor) { e = e + columns[cursor]; }
};

// A positive stride and dilation along the width and no zero dilation
// elsewhere: for one input row (j, a) each output element takes its
// contributions from one (depth tap, height tap) pair only, and among those
// from input positions b in increasing order, that is width taps n in
// decreasing order (b * stride_w + n * dilation_w is the output column plus
// the pad). Running the width taps from the last down, each over the whole
// input row, adds them in exactly the defined order; every such pass is a
// multiply-add of the input row into every stride_w-th element of the output
// row, eight columns at a time for strides 1 and 2. The taps of a row are
// clipped to the output once instead of being tested one by one.
inline bool rows_in_order(const Geometry& g) {
  return g.stride_w > 0 && g.dilation_w > 0 && g.dilation_h != 0 && g.dilation_d != 0;
}

// out[b] = (x[b] * k) + out[b] for b in [0, count).
inline void multiply_add_row(float* out, const float* x, int32_t count, float k) {
  const f32x8 weight = simd::splat(k);
  int32_t b = 0;
  for (; count - b >= simd::kLanes; b += simd::kLanes)
    simd::store(out + b, simd::add(simd::mul(simd::load(x + b), weight), simd::load(out + b)));
  simd::with_count(count - b, [&](auto n) {
    constexpr int32_t c = decltype(n)::value;
    simd::store_first<c>(out + b,
                         simd::add(simd::mul(simd::load_first<c>(x + b), weight), simd::load_first<c>(out + b)));
  });
}

// out[b * stride] = (x[b] * k) + out[b * stride] for b in [0, count).
inline void multiply_add_strided(float* out, const float* x, int32_t count, int32_t stride, float k) {
  for (int32_t b = 0; b < count; ++b) out[static_cast<int64_t>(b) * stride] = (x[b] * k) + out[static_cast<int64_t>(b) * stride];
}

// Stride 2: out[2b] = (x[b] * k) + out[2b] for eight b at a time. The
// sixteen output columns are split into their even and odd lanes; the even
// ones take the products (with x in the lane order of even_lanes_per_half) and the
// two are interleaved back, so the odd columns keep their bits.
inline void multiply_add_pairs(float* out, f32x8 x, f32x8 weight) {
  const f32x8 a = simd::load(out), b = simd::load(out + simd::kLanes);
  const f32x8 x_order = simd::swap_middle_pairs(x);
  const f32x8 sums = simd::add(simd::mul(x_order, weight), simd::even_lanes_per_half(a, b));
  const f32x8 odd = simd::odd_lanes_per_half(a, b);
  simd::store(out, simd::interleave_lower_per_half(sums, odd));
  simd::store(out + simd::kLanes, simd::interleave_upper_per_half(sums, odd));
}

// A vector touches 16 output elements, one past its last column; the last
// one to eight columns therefore go through the same code on a padded copy
// of the 2 c - 1 output elements they touch, so nothing beyond the row's
// last column is read or written.
inline void multiply_add_stride2(float* out, const float* x, int32_t count, float k) {
  const f32x8 weight = simd::splat(k);
  int32_t b = 0;
  for (; count - b > simd::kLanes; b += simd::kLanes) multiply_add_pairs(out + 2 * b, simd::load(x + b), weight);
  float* o = out + 2 * b;
  auto padded = [&](f32x8 columns, int32_t c) {
    float copy[2 * simd::kLanes] = {};
    for (int32_t e = 0; e < 2 * c - 1; ++e) copy[e] = o[e];
    multiply_add_pairs(copy, columns, weight);
    for (int32_t e = 0; e < 2 * c - 1; ++e) o[e] = copy[e];
  };
  const int32_t rest = count - b;
  if (rest == simd::kLanes) {
    padded(simd::load(x + b), rest);
  } else {
    simd::with_count(rest, [&](auto n) { padded(simd::load_first<decltype(n)::value>(x + b), rest); });
  }
}

// The first b >= 0 with b * stride + shift >= 0, and the end of the b with
// b * stride + shift < extent, for stride > 0.
inline int64_t first_inside(int64_t shift, int32_t stride) { return shift < 0 ? (-shift + stride - 1) / stride : 0; }
inline int64_t end_inside(int64_t shift, int32_t stride, int32_t extent) {
  const int64_t room = static_cast<int64_t>(extent) - shift;
  return room > 0 ? (room + stride - 1) / stride : 0;
}

void scatter_rows(const Geometry& g, float* block, const float* input, const float* kernel) {
  for (int32_t j = 0; j < g.in_depth; ++j)
    for (int32_t a = 0; a < g.in_height; ++a) {
      const float* x = input + (static_cast<int64_t>(j) * g.in_height + a) * g.in_width;
      int64_t cursor = 0;
      for (int32_t l = 0; l < g.kernel_depth; ++l) {
        const int32_t od = output_position(j, g.stride_d, g.pad_d, l, g.dilation_d);
        if (!inside(od, g.out_depth)) {
          cursor += g.kernel_slice_size;
          continue;
        }
        for (int32_t m = 0; m < g.kernel_height; ++m, cursor += g.kernel_width) {
          const int32_t oh = output_position(a, g.stride_h, g.pad_h, m, g.dilation_h);
          if (!inside(oh, g.out_height)) continue;
          float* row = block + static_cast<int64_t>(od) * g.out_slice_size + static_cast<int64_t>(oh) * g.out_width;
          for (int32_t n = g.kernel_width - 1; n >= 0; --n) {
            // Output column b * stride_w + shift for input column b.
            const int64_t shift = static_cast<int64_t>(n) * g.dilation_w - g.pad_w;
            const int64_t begin = first_inside(shift, g.stride_w);
            const int64_t end_by_output = end_inside(shift, g.stride_w, g.out_width);
            const int64_t end = end_by_output < g.in_width ? end_by_output : g.in_width;
            if (begin >= end) continue;
            float* first = row + (begin * g.stride_w + shift);
            const auto count = static_cast<int32_t>(end - begin);
            if (g.stride_w == 1) {
              multiply_add_row(first, x + begin, count, kernel[cursor + n]);
            } else if (g.stride_w == 2) {
              multiply_add_stride2(first, x + begin, count, kernel[cursor + n]);
            } else {
              multiply_add_strided(first, x + begin, count, g.stride_w, kernel[cursor + n]);
            }
          }
        }
      }
    }
}

void conv_transpose_range(const ConvTransposeRecord& r, int32_t begin, int32_t end) {
  const Geometry g = geometry_of(r);
  for (int32_t i = begin; i < end; ++i) {
    float* block = initialise_block(r, i);
    if (!has_scatter(g)) continue;
    const float* input = r.input + static_cast<int64_t>(r.input_stride) * i;
    const float* kernel =
        r.weights + static_cast<int64_t>(r.weights_offset) + static_cast<int64_t>(r.weights_stride) * (i / r.blocks_per_kernel);
    if (rows_in_order(g)) {
      scatter_rows(g, block, input, kernel);
    } else {
      VolumeSource source{input, kernel, 0.0f};
      scatter_taps(g, block, source);
    }
  }
}

void col2im_range(const Col2ImRecord& r, int32_t begin, int32_t end) {
  const Geometry g = geometry_of(r);
  for (int32_t i = begin; i < end; ++i) {
    float* block = initialise_block(r, i);
    if (!has_scatter(g)) continue;
    ColumnSource source{r.columns + static_cast<int64_t>(r.column_rows) * r.column_cols * i};
    scatter_taps(g, block, source);
  }
}

}  // namespace

TK_PARALLEL_FOR_BODY(conv_transpose_f32, ConvTransposeRecord, conv_transpose_range)
TK_PARALLEL_FOR_BODY(col2im_f32, Col2ImRecord, col2im_range)

}  // namespace tk::kernels
