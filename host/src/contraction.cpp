// Record builders of the matrix product and the reduce-sum.
#include "tk_host/contraction.h"

#include <string>

namespace tk::host {
namespace {

// One axis of an index space, with the element strides of the operands.
struct Axis {
  int32_t dim;
  int32_t stride_a;
  int32_t stride_b;
};

void check_count(int64_t count, const char* what) {
  if (count > 0x7fffffff) throw std::invalid_argument(std::string(what) + " has 2^31 elements or more");
}

// Places `axes` (outermost first) right-aligned into the eight entries, with
// row-major divisors; unused leading entries get extent 1.
void fill_space(const std::vector<Axis>& axes, int32_t* dims, int32_t* divisors, int32_t* strides_a,
                int32_t* strides_b, const char* what) {
  if (axes.size() > static_cast<size_t>(kMaxRank))
    throw std::invalid_argument(std::string(what) + " needs more than 8 axes");
  for (int d = 0; d < kMaxRank; ++d) {
    dims[d] = 1;
    divisors[d] = 1;
    strides_a[d] = 0;
    if (strides_b) strides_b[d] = 0;
  }
  int64_t divisor = 1;
  for (size_t t = 0; t < axes.size(); ++t) {
    const Axis& axis = axes[axes.size() - 1 - t];
    const int d = kMaxRank - 1 - static_cast<int>(t);
    dims[d] = axis.dim;
    divisors[d] = static_cast<int32_t>(divisor);
    strides_a[d] = axis.stride_a;
    if (strides_b) strides_b[d] = axis.stride_b;
    divisor *= axis.dim > 0 ? axis.dim : 1;
    check_count(divisor, what);
  }
}

// Row-major strides of `batch` (the leading axes of an operand) for the
// output's batch axes, with matrices of `matrix` elements; 0 where the
// operand is broadcast.
std::vector<int32_t> batch_strides(std::span<const int32_t> batch, size_t out_rank, int64_t matrix) {
  std::vector<int32_t> strides(out_rank, 0);
  int64_t stride = matrix;
  for (size_t k = 0; k < batch.size(); ++k) {
    const int32_t extent = batch[batch.size() - 1 - k];
    if (extent != 1) strides[out_rank - 1 - k] = static_cast<int32_t>(stride);
    stride *= extent;
  }
  return strides;
}

struct MatrixOperand {
  std::span<const int32_t> batch;
  int32_t rows, cols;      // of the product's view: a as M x K, b as K x N
  int32_t s_rows, s_cols;  // element strides of that view
  bool has_rows, has_cols;
};

MatrixOperand view_a(std::span<const int32_t> s, bool transpose) {
  if (s.empty()) throw std::invalid_argument("matmul operand of rank 0");
  if (s.size() == 1) return {{}, 1, s[0], 0, 1, false, true};
  const size_t r = s.size();
  if (!transpose) return {s.first(r - 2), s[r - 2], s[r - 1], s[r - 1], 1, true, true};
  return {s.first(r - 2), s[r - 1], s[r - 2], 1, s[r - 1], true, true};
}

MatrixOperand view_b(std::span<const int32_t> s, bool transpose) {
  if (s.empty()) throw std::invalid_argument("matmul operand of rank 0");
  if (s.size() == 1) return {{}, s[0], 1, 1, 0, true, false};
  const size_t r = s.size();
  if (!transpose) return {s.first(r - 2), s[r - 2], s[r - 1], s[r - 1], 1, true, true};
  return {s.first(r - 2), s[r - 1], s[r - 2], 1, s[r - 1], true, true};
}

}  // namespace

Shape matmul_shape(std::span<const int32_t> a_shape, std::span<const int32_t> b_shape, MatmulOptions options) {
  const MatrixOperand a = view_a(a_shape, options.transpose_a);
  const MatrixOperand b = view_b(b_shape, options.transpose_b);
  if (a.cols != b.rows)
    throw std::invalid_argument("matmul inner extents " + std::to_string(a.cols) + " and " +
                                std::to_string(b.rows) + " differ");
  Shape out = broadcast_shapes(a.batch, b.batch);
  if (a.has_rows) out.push_back(a.rows);
  if (b.has_cols) out.push_back(b.cols);
  return out;
}

MatmulRecord make_matmul_record(const float* a_data, std::span<const int32_t> a_shape, const float* b_data,
                                std::span<const int32_t> b_shape, float* output, MatmulOptions options) {
  const Shape out = matmul_shape(a_shape, b_shape, options);
  check_count(element_count(a_shape), "a");
  check_count(element_count(b_shape), "b");
  check_count(element_count(out), "the output");
  const MatrixOperand a = view_a(a_shape, options.transpose_a);
  const MatrixOperand b = view_b(b_shape, options.transpose_b);
  const size_t batch_rank = out.size() - (a.has_rows ? 1 : 0) - (b.has_cols ? 1 : 0);
  const std::vector<int32_t> sa = batch_strides(a.batch, batch_rank, int64_t{a.rows} * a.cols);
  const std::vector<int32_t> sb = batch_strides(b.batch, batch_rank, int64_t{b.rows} * b.cols);
  std::vector<Axis> out_axes;
  for (size_t k = 0; k < batch_rank; ++k) out_axes.push_back({out[k], sa[k], sb[k]});
  if (a.has_rows) out_axes.push_back({a.rows, a.s_rows, 0});
  if (b.has_cols) out_axes.push_back({b.cols, 0, b.s_cols});

  MatmulRecord r{};
  r.out_rank = static_cast<int32_t>(out_axes.size());
  fill_space(out_axes, r.out_dims, r.out_divisors, r.out_strides_a, r.out_strides_b, "the output");
  r.reduce_rank = 1;
  r.reduce_size = a.cols;
  fill_space({{a.cols, a.s_cols, b.s_rows}}, r.reduce_dims, r.reduce_divisors, r.reduce_strides_a,
             r.reduce_strides_b, "the reduction");
  r.a = a_data;
  r.b = b_data;
  r.output = output;
  return r;
}

namespace {

std::vector<bool> summed_axes(std::span<const int32_t> shape, std::span<const int32_t> axes) {
  const int32_t rank = static_cast<int32_t>(shape.size());
  std::vector<bool> summed(shape.size(), false);
  for (int32_t axis : axes) {
    if (axis < -rank || axis >= rank)
      throw std::invalid_argument("axis " + std::to_string(axis) + " out of range for rank " + std::to_string(rank));
    summed[static_cast<size_t>(axis < 0 ? axis + rank : axis)] = true;
  }
  return summed;
}

}  // namespace

Shape reduce_shape(std::span<const int32_t> shape, std::span<const int32_t> axes, bool keepdims) {
  const std::vector<bool> summed = summed_axes(shape, axes);
  Shape out;
  for (size_t k = 0; k < shape.size(); ++k) {
    if (!summed[k]) out.push_back(shape[k]);
    else if (keepdims) out.push_back(1);
  }
  return out;
}

ReduceSumRecord make_reduce_sum_record(const float* input, std::span<const int32_t> shape,
                                       std::span<const int32_t> axes, float* output, ReduceOptions options) {
  const std::vector<bool> summed = summed_axes(shape, axes);
  check_count(element_count(shape), "the input");
  std::vector<int32_t> strides(shape.size());
  int64_t stride = 1;
  for (size_t k = shape.size(); k-- > 0;) {
    strides[k] = static_cast<int32_t>(stride);
    stride *= shape[k];
  }
  std::vector<Axis> out_axes, reduce_axes;
  int64_t reduce_size = 1;
  bool previous_summed = false;  // the input axis before this one was summed and kept
  for (size_t k = 0; k < shape.size(); ++k) {
    if (!summed[k]) {
      out_axes.push_back({shape[k], strides[k], 0});
      previous_summed = false;
      continue;
    }
    if (options.keepdims) out_axes.push_back({1, 0, 0});
    reduce_size *= shape[k];
    if (options.merge_axes && shape[k] == 1) continue;
    if (options.merge_axes && previous_summed) {
      // Adjacent in the input: one axis over both, with the inner stride.
      reduce_axes.back().dim *= shape[k];
      reduce_axes.back().stride_a = strides[k];
    } else {
      reduce_axes.push_back({shape[k], strides[k], 0});
    }
    previous_summed = true;
  }
  ReduceSumRecord r{};
  r.out_rank = static_cast<int32_t>(out_axes.size());
  fill_space(out_axes, r.out_dims, r.out_divisors, r.out_strides, nullptr, "the output");
  r.reduce_rank = static_cast<int32_t>(reduce_axes.size());
  r.reduce_size = static_cast<int32_t>(reduce_size);
  fill_space(reduce_axes, r.reduce_dims, r.reduce_divisors, r.reduce_strides, nullptr, "the reduction");
  r.input = input;
  r.output = output;
  return r;
}

MatmulRecord make_conv_transpose_columns_record(const float* input, std::span<const int32_t> input_shape,
                                                const float* weights, std::span<const int32_t> weight_shape,
                                                float* columns) {
  const size_t spatial = input_shape.size() < 2 ? 0 : input_shape.size() - 2;
  if (spatial < 1 || spatial > 3 || weight_shape.size() != spatial + 2)
    throw std::invalid_argument("transposed convolution with other than 1 to 3 spatial axes in both operands");
  if (input_shape[1] != weight_shape[0])
    throw std::invalid_argument("input channels " + std::to_string(input_shape[1]) + " and weight channels " +
                                std::to_string(weight_shape[0]) + " differ");
  check_count(element_count(input_shape), "the input");
  check_count(element_count(weight_shape), "the weights");
  const std::span<const int32_t> in_space = input_shape.subspan(2), taps_space = weight_shape.subspan(2);
  const int64_t positions = element_count(in_space), taps = element_count(taps_space);
  const int32_t batch = input_shape[0], channels = input_shape[1], outputs = weight_shape[1];
  check_count(int64_t{batch} * outputs * positions * taps, "the columns");
  std::vector<Axis> out_axes;
  out_axes.push_back({batch, 0, static_cast<int32_t>(channels * positions)});
  out_axes.push_back({outputs, static_cast<int32_t>(taps), 0});
  // Each spatial axis of either operand with its row-major stride.
  auto spatial_axes = [&](std::span<const int32_t> extents, bool of_a) {
    int64_t stride = element_count(extents);
    for (const int32_t extent : extents) {
      stride /= extent > 0 ? extent : 1;
      const int32_t s = static_cast<int32_t>(stride);
      out_axes.push_back({extent, of_a ? s : 0, of_a ? 0 : s});
    }
  };
  spatial_axes(in_space, false);
  spatial_axes(taps_space, true);
  MatmulRecord r{};
  r.out_rank = static_cast<int32_t>(out_axes.size());
  fill_space(out_axes, r.out_dims, r.out_divisors, r.out_strides_a, r.out_strides_b, "the columns");
  r.reduce_rank = 1;
  r.reduce_size = channels;
  fill_space({{channels, static_cast<int32_t>(outputs * taps), static_cast<int32_t>(positions)}}, r.reduce_dims,
             r.reduce_divisors, r.reduce_strides_a, r.reduce_strides_b, "the reduction");
  r.a = weights;
  r.b = input;
  r.output = columns;
  return r;
}

namespace {

// [N, C, spatial...] as [N, groups, C / groups, spatial...], with the axes
// from 2 on summed.
Shape grouped(std::span<const int32_t> shape, int32_t groups) {
  if (shape.size() < 2) throw std::invalid_argument("group sums need an [N, C, ...] shape");
  if (groups < 1 || shape[1] % groups != 0)
    throw std::invalid_argument(std::to_string(groups) + " groups do not divide " + std::to_string(shape[1]) +
                                " channels");
  Shape g = {shape[0], groups, shape[1] / groups};
  g.insert(g.end(), shape.begin() + 2, shape.end());
  return g;
}

std::vector<int32_t> group_axes(const Shape& g) {
  std::vector<int32_t> axes;
  for (int32_t d = 2; d < static_cast<int32_t>(g.size()); ++d) axes.push_back(d);
  return axes;
}

}  // namespace

ReduceSumRecord make_group_sum_record(const float* input, std::span<const int32_t> shape, int32_t groups,
                                      float* output) {
  const Shape g = grouped(shape, groups);
  return make_reduce_sum_record(input, g, group_axes(g), output);
}

MatmulRecord make_group_dot_record(const float* a, const float* b, std::span<const int32_t> shape, int32_t groups,
                                   float* output) {
  const Shape g = grouped(shape, groups);
  check_count(element_count(g), "the input");
  const int64_t group = element_count(std::span<const int32_t>(g).subspan(2));
  MatmulRecord r{};
  const std::vector<Axis> out_axes = {{g[0], static_cast<int32_t>(group * groups), static_cast<int32_t>(group * groups)},
                                      {groups, static_cast<int32_t>(group), static_cast<int32_t>(group)}};
  r.out_rank = 2;
  fill_space(out_axes, r.out_dims, r.out_divisors, r.out_strides_a, r.out_strides_b, "the output");
  r.reduce_rank = 1;
  r.reduce_size = static_cast<int32_t>(group);
  fill_space({{static_cast<int32_t>(group), 1, 1}}, r.reduce_dims, r.reduce_divisors, r.reduce_strides_a,
             r.reduce_strides_b, "the reduction");
  r.a = a;
  r.b = b;
  r.output = output;
  return r;
}

namespace {

// The first array entry an index space of rank `rank` uses.
int32_t first_entry(int32_t rank) { return kMaxRank - (rank < 0 ? 0 : rank > kMaxRank ? kMaxRank : rank); }

// The outputs of a record's index space: the product of its extents in use.
int64_t output_count(int32_t rank, const int32_t* dims) {
  int64_t count = 1;
  for (int32_t d = first_entry(rank); d < kMaxRank; ++d)
    count *= dims[d] > 0 ? dims[d] : 0;
  return count;
}

// The innermost output axis of extent > 1, or -1.
int32_t innermost_live(int32_t rank, const int32_t* dims) {
  for (int32_t d = kMaxRank - 1; d >= first_entry(rank); --d)
    if (dims[d] != 1) return d;
  return -1;
}

// Whether the sum moves along some reduction axis of extent > 1 by other
// than one element: then it walks across rows.
bool walks_across(int32_t rank, const int32_t* dims, const int32_t* strides) {
  for (int32_t d = first_entry(rank); d < kMaxRank; ++d)
    if (dims[d] != 1 && strides[d] != 1 && strides[d] != -1) return true;
  return false;
}

constexpr int64_t kLineOutputs = 16;  // float32 outputs per 64-byte cache line

int32_t stripe_batch(int64_t outputs, int32_t workers) {
  if (workers < 1) workers = 1;
  const int64_t share = (outputs + workers - 1) / workers;
  const int64_t wide = share > kMinStripeOutputs ? share : kMinStripeOutputs;
  const int64_t batch = (wide + kLineOutputs - 1) / kLineOutputs * kLineOutputs;
  return static_cast<int32_t>(batch < outputs ? batch : (outputs > 0 ? outputs : 1));
}

// Each worker's share rounded up to whole rows of `columns` outputs, or 0
// (the scheduler's own batches) when a share is less than a row.
int32_t row_share_batch(const MatmulRecord& r, int32_t d, int32_t workers) {
  if (workers < 1) workers = 1;
  const int64_t outputs = output_count(r.out_rank, r.out_dims);
  const int64_t columns = r.out_dims[d];
  const int64_t share = (outputs + workers - 1) / workers;
  if (share < columns) return 0;
  const int64_t batch = (share + columns - 1) / columns * columns;
  return static_cast<int32_t>(batch < outputs ? batch : outputs);
}

// Whether the axis outside the columns `d` is a row axis of the product
// (the operand that moves along the columns does not move along it): then
// the record is a matrix product, whose register tiles read contiguous runs.
bool has_rows(const MatmulRecord& r, int32_t d) {
  const bool a_columns = r.out_strides_b[d] == 0;
  for (int32_t e = d - 1; e >= first_entry(r.out_rank); --e) {
    if (r.out_dims[e] == 1) continue;
    return (a_columns ? r.out_strides_a[e] : r.out_strides_b[e]) == 0;
  }
  return false;
}

}  // namespace

int64_t output_cost(const MatmulRecord& r) {
  const int32_t d = innermost_live(r.out_rank, r.out_dims);
  const int64_t k = r.reduce_size > 0 ? r.reduce_size : 0;
  const bool dot = d >= 0 && r.out_strides_a[d] != 0 && r.out_strides_b[d] != 0;
  return d >= 0 && !dot && has_rows(r, d) ? k / 2 : k;
}

int32_t suggested_batch(const MatmulRecord& r, int32_t workers) {
  const int32_t d = innermost_live(r.out_rank, r.out_dims);
  if (d < 0) return 0;
  // Each range of a matrix product packs the column operand's panels again
  // for its own rows, so a share of at least a row is one range of whole
  // rows.
  if (has_rows(r, d)) return row_share_batch(r, d, workers);
  if (r.out_strides_a[d] != 0 || r.out_strides_b[d] != 1) return 0;
  if (!walks_across(r.reduce_rank, r.reduce_dims, r.reduce_strides_b)) return 0;
  return stripe_batch(output_count(r.out_rank, r.out_dims), workers);
}

int32_t suggested_batch(const ReduceSumRecord& r, int32_t workers) {
  const int32_t d = innermost_live(r.out_rank, r.out_dims);
  if (d < 0) return 0;
  if (r.out_strides[d] != 1) {
    // Sums along rows: a range runs the whole length of its rows' chains of
    // adds, kRowsPerVector rows side by side in each vector and two vectors
    // at a time, so a range of fewer rows takes as long as one of that many.
    // Ranges are whole vectors of rows: one vector where a worker's share is
    // no more, else a few ranges per worker of whole pairs of vectors.
    if (walks_across(r.reduce_rank, r.reduce_dims, r.reduce_strides)) return 0;
    const int64_t outputs = output_count(r.out_rank, r.out_dims);
    const int64_t share = (outputs + (workers < 1 ? 1 : workers) - 1) / (workers < 1 ? 1 : workers);
    const int64_t quarter = (share + 3) / 4;
    const int64_t batch = share <= kRowsPerVector ? kRowsPerVector
                                                  : (quarter + kSideBySideRows - 1) / kSideBySideRows * kSideBySideRows;
    return static_cast<int32_t>(batch < outputs ? batch : (outputs > 0 ? outputs : 1));
  }
  if (!walks_across(r.reduce_rank, r.reduce_dims, r.reduce_strides)) return 0;
  return stripe_batch(output_count(r.out_rank, r.out_dims), workers);
}

}  // namespace tk::host
