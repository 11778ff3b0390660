// Record builders of the movement kernels.
#include "tk_host/movement.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>

#include "shape_util.h"

namespace tk::host {
namespace {

using detail::reject;

// Builders compute products and strides in 64 bits and narrow them here when storing them, so an
// oversized value is rejected instead of wrapping. `what` names the value in the message.
int32_t to_int32(int64_t v, const char* what) {
  if (v < INT32_MIN || v > INT32_MAX) reject(std::string(what) + " does not fit in 32 bits");
  return static_cast<int32_t>(v);
}

int32_t count_of(std::span<const int32_t> shape) { return to_int32(element_count(shape), "element count"); }

// Dense row-major strides of a shape, outermost first.
std::vector<int64_t> dense_strides(std::span<const int32_t> shape) {
  // Filled from the last axis outward: shape {2, 3, 4} gives {12, 4, 1}. A zero extent makes the
  // strides of the axes outside it 0, and an empty shape gives an empty vector.
  std::vector<int64_t> s(shape.size());
  int64_t stride = 1;
  for (size_t k = shape.size(); k-- > 0;) {
    s[k] = stride;
    stride *= shape[k];
  }
  return s;
}

// An axis of a view, innermost first: extent and element stride.
struct ViewAxis {
  int64_t extent, stride;
};

// Drops extent-1 axes and merges an axis into the one below when the view
// steps through both with one stride.
std::vector<ViewAxis> merge_view(std::vector<ViewAxis> axes) {
  std::vector<ViewAxis> merged;
  for (const ViewAxis& a : axes) {
    if (a.extent == 1) continue;
    // Axes must arrive innermost first, so merged.back() is the next axis inward. The test holds
    // when a step outward lands where the inner axis would have continued: {4, 1}, {3, 4}, {2, 12}
    // fold to {12, 1} and then {24, 1}. Reversed axes fold as well: {4, -1}, {3, -4} becomes {12,
    // -1}.
    if (!merged.empty() && a.stride == merged.back().stride * merged.back().extent) {
      merged.back().extent *= a.extent;
      continue;
    }
    merged.push_back(a);
  }
  // A scalar, or a view of extent-1 axes alone, still yields one axis, so the rank of a view
  // record is at least 1.
  if (merged.empty()) merged.push_back({1, 1});
  // The limit applies after merging, so a tensor of higher rank is accepted if its view folds to 8
  // axes or fewer.
  if (merged.size() > kMaxRank) reject("view needs more than 8 axes");
  return merged;
}

template <typename Record>
void fill_view(Record& r, const std::vector<ViewAxis>& axes) {
  // Entry 0 is the innermost axis here, the reverse of put_right_aligned. Entries past the rank
  // get extent 1 and stride 0, so they add nothing to the element count or the address.
  for (int k = 0; k < kMaxRank; ++k) {
    r.view_dims[k] = k < static_cast<int>(axes.size()) ? to_int32(axes[k].extent, "extent") : 1;
    r.view_strides[k] = k < static_cast<int>(axes.size()) ? to_int32(axes[k].stride, "stride") : 0;
  }
  r.rank = static_cast<int32_t>(axes.size());
}

// Start, length and step of one sliced axis of extent n, as Python's
// slice.indices gives them.
struct SliceSpan {
  int64_t start, length, step;
};

SliceSpan resolve(const SliceAxis& a, int64_t n) {
  if (a.step == 0) reject("slice step 0");
  const int64_t step = a.step;
  // The range a bound is clamped to. Walking backwards, the stop lies one before the last index
  // taken, so -1 has to be a legal value to reach index 0.
  const int64_t lower = step > 0 ? 0 : -1, upper = step > 0 ? n : n - 1;
  auto bound = [&](std::optional<int64_t> v, int64_t fallback) {
    if (!v) return fallback;
    int64_t x = *v;
    // A negative bound counts from the end and after adding n can only be too low; a non-negative
    // one can only be too high. One clamp per case is therefore enough.
    if (x < 0) return std::max(x + n, lower);
    return std::min(x, upper);
  };
  const int64_t start = bound(a.start, step > 0 ? lower : upper);
  // The fallback skips the adding of n, so an omitted stop with a negative step stays at -1,
  // whereas an explicit -1 means n - 1.
  const int64_t stop = bound(a.stop, step > 0 ? upper : lower);
  int64_t length = 0;
  if (step > 0 && stop > start) length = (stop - start + step - 1) / step;
  // Both lengths are quotients rounded up. With n = 5, step -2 and no bounds, start is 4 and stop
  // is -1, so the length is (4 + 1 + 2 - 1) / 2 = 3: indexes 4, 2 and 0. A stop that does not lie
  // beyond the start leaves the length at 0.
  if (step < 0 && start > stop) length = (start - stop - step - 1) / -step;
  return {start, length, step};
}

// The view of a slice in the sliced tensor and the slice's shape.
MovementJob<StridedSliceRecord> slice_view(std::span<const int32_t> shape, std::span<const SliceAxis> axes) {
  if (axes.size() > shape.size()) reject("more slice axes than tensor axes");
  const std::vector<int64_t> strides = dense_strides(shape);
  MovementJob<StridedSliceRecord> job{};
  int64_t offset = 0;
  std::vector<ViewAxis> view;
  Shape result(shape.size());
  for (size_t k = shape.size(); k-- > 0;) {
    // Axes beyond the given slices are taken whole. The loop runs from the last axis because
    // merge_view expects the innermost one first.
    const SliceSpan s = k < axes.size() ? resolve(axes[k], shape[k]) : SliceSpan{0, shape[k], 1};
    result[k] = static_cast<int32_t>(s.length);
    // For an empty span the start may lie outside the axis, for example at n, so it must not move
    // the offset.
    if (s.length > 0) offset += s.start * strides[k];
    // A view stride is the slice step times the tensor's own stride. For shape {4, 5} sliced as
    // [1:3, ::-1] the axes are {5, -1} and {2, 5}, and the offset is 4 + 1 * 5 = 9, the last
    // element of row 1.
    view.push_back({s.length, s.step * strides[k]});
  }
  job.shape = result;
  job.count = count_of(result);
  fill_view(job.record, merge_view(view));
  job.record.view_offset = job.count == 0 ? 0 : to_int32(offset, "offset");
  return job;
}

// Per output axis of an expand-like record, innermost first: output extent,
// operand extent and operand element stride (0 where broadcast).
struct BroadcastAxis {
  int64_t extent;
  std::vector<int64_t> dims, strides;  // one entry per operand
};

std::vector<BroadcastAxis> broadcast_axes(std::span<const int32_t> output,
                                          std::span<const std::span<const int32_t>> operands, bool allow_tiling) {
  std::vector<BroadcastAxis> axes;
  std::vector<std::vector<int64_t>> strides;
  for (auto op : operands) strides.push_back(dense_strides(op));
  for (size_t k = 0; k < output.size(); ++k) {
    BroadcastAxis a{output[output.size() - 1 - k], {}, {}};
    for (size_t o = 0; o < operands.size(); ++o) {
      const auto op = operands[o];
      if (op.size() > output.size()) reject("operand has more axes than the output");
      // Shapes are aligned at their last axes; k counts from there, and an operand that has run
      // out of axes counts as extent 1.
      const int64_t x = k < op.size() ? op[op.size() - 1 - k] : 1;
      // With tiling allowed, an operand extent may also divide the output extent, as 3 does 6. The
      // x > 0 test comes first because it guards the modulo against a zero divisor.
      const bool fits = x == a.extent || x == 1 || (allow_tiling && x > 0 && a.extent % x == 0);
      if (!fits) reject("operand shape does not broadcast to the output shape");
      a.dims.push_back(x);
      a.strides.push_back(x == 1 ? 0 : strides[o][op.size() - 1 - k]);
    }
    axes.push_back(a);
  }
  // Drop extent-1 axes and merge an axis into the one below when every
  // operand walks both as one axis: broadcast along both, or whole along the
  // lower one and repeated (or contiguous) along the upper one.
  std::vector<BroadcastAxis> merged;
  for (const BroadcastAxis& a : axes) {
    if (a.extent == 1) continue;
    if (!merged.empty()) {
      BroadcastAxis& low = merged.back();
      bool can = true;
      for (size_t o = 0; o < operands.size(); ++o) {
        const bool both_held = low.dims[o] == 1 && a.dims[o] == 1;
        // The operand must cover the lower axis fully before its upper axis can join it. Expanding
        // {3} to {2, 3} with tiling gives one axis of output extent 6 and operand extent 3.
        // Without tiling such a repeat stays a separate axis, since a merged operand extent must
        // then be 1 or the full output extent.
        const bool whole_below = low.dims[o] == low.extent &&
                                 ((allow_tiling && a.dims[o] == 1) ||
                                  (a.strides[o] == low.strides[o] * low.extent && (allow_tiling || a.dims[o] == a.extent)));
        // The axes are shared by all operands, so a single one that cannot merge keeps them apart
        // for the rest.
        can &= both_held || whole_below;
      }
      if (can) {
        // An operand held along both axes keeps extent 1 and stride 0. For the others the extents
        // multiply, while the stride of the lower axis stays valid for the merged one.
        for (size_t o = 0; o < operands.size(); ++o)
          if (low.dims[o] != 1 || a.dims[o] != 1) low.dims[o] = low.extent * a.dims[o];
        // Must follow the loop above, which still multiplies by the lower axis's old extent.
        low.extent *= a.extent;
        continue;
      }
    }
    merged.push_back(a);
  }
  // Unlike merge_view, this can return no axes at all: an output whose extents are all 1 gives
  // rank 0, and the record arrays then keep their fill values.
  if (merged.size() > kMaxRank) reject("more than 8 axes after merging");
  return merged;
}

// Right-aligned arrays: entry 7 innermost.
void put_right_aligned(int32_t (&dims)[kMaxRank], int32_t (&strides)[kMaxRank], const std::vector<BroadcastAxis>& axes,
                       size_t operand) {
  for (int k = 0; k < kMaxRank; ++k) {
    dims[k] = 1;
    strides[k] = 0;
  }
  for (size_t k = 0; k < axes.size(); ++k) {
    // SIZE_MAX as the operand selects the output extents. Strides are then left at 0 for
    // put_output to fill in.
    dims[kMaxRank - 1 - k] = to_int32(operand == SIZE_MAX ? axes[k].extent : axes[k].dims[operand], "extent");
    strides[kMaxRank - 1 - k] = operand == SIZE_MAX ? 0 : to_int32(axes[k].strides[operand], "stride");
  }
}

void put_output(int32_t (&dims)[kMaxRank], int32_t (&strides)[kMaxRank], const std::vector<BroadcastAxis>& axes) {
  put_right_aligned(dims, strides, axes, SIZE_MAX);
  // The output is written densely, so its strides are running products of the merged extents:
  // extents 3 and 2, innermost first, give stride 1 in entry 7 and 3 in entry 6.
  int64_t stride = 1;
  for (size_t k = 0; k < axes.size(); ++k) {
    strides[kMaxRank - 1 - k] = to_int32(stride, "stride");
    stride *= axes[k].extent;
  }
}

// Maps a negative axis to its position from the end: with rank 3, -1 becomes 2, while 3 and -4 are
// rejected. Rank 0 has no valid axis.
int normalize_axis(int axis, size_t rank) {
  const int r = static_cast<int>(rank);
  if (axis < -r || axis >= r) reject("axis out of range");
  return axis < 0 ? axis + r : axis;
}

// Multiplies the extents in the half-open range [from, to). An empty range gives 1, which is what
// the block counts need when the axis is the outermost one.
int64_t product(std::span<const int32_t> s, size_t from, size_t to) {
  int64_t p = 1;
  for (size_t k = from; k < to; ++k) p *= s[k];
  return p;
}

}  // namespace

MovementJob<StridedSliceRecord> make_slice(const void* input, std::span<const int32_t> input_shape, void* output,
                                           std::span<const SliceAxis> axes) {
  MovementJob<StridedSliceRecord> job = slice_view(input_shape, axes);
  job.record.input = input;
  job.record.output = output;
  return job;
}

// The view describes the target here, whereas in make_slice it describes the input. Shape and
// count are those of the slice, and so of the values to be written.
MovementJob<StridedSliceRecord> make_slice_assign(void* target, std::span<const int32_t> target_shape,
                                                  const void* values, std::span<const SliceAxis> axes) {
  MovementJob<StridedSliceRecord> job = slice_view(target_shape, axes);
  job.record.input = values;
  job.record.output = target;
  return job;
}

MovementJob<StridedCopyRecord> make_transpose(const void* input, std::span<const int32_t> input_shape, void* output,
                                              std::span<const int32_t> permutation) {
  if (permutation.size() != input_shape.size()) reject("permutation length differs from the rank");
  std::vector<bool> seen(input_shape.size());
  for (int32_t p : permutation) {
    // The range test has to precede the lookup in seen. With the lengths equal, the absence of
    // repeats is enough to prove that each axis occurs once.
    if (p < 0 || p >= static_cast<int32_t>(input_shape.size()) || seen[p]) reject("not a permutation");
    seen[p] = true;
  }
  const std::vector<int64_t> strides = dense_strides(input_shape);
  MovementJob<StridedCopyRecord> job{};
  job.shape.resize(permutation.size());
  std::vector<ViewAxis> view;
  for (size_t k = permutation.size(); k-- > 0;) {
    job.shape[k] = input_shape[permutation[k]];
    // Output axis k walks input axis permutation[k] with that axis's stride. Shape {2, 3} with
    // permutation {1, 0} gives the view {2, 3}, {3, 1}, which cannot merge; an identity
    // permutation folds to a single axis.
    view.push_back({input_shape[permutation[k]], strides[permutation[k]]});
  }
  job.count = count_of(job.shape);
  job.record.input = input;
  job.record.output = output;
  fill_view(job.record, merge_view(view));
  return job;
}

int32_t suggested_batch(const StridedCopyRecord& r, int32_t workers) {
  // The kernel moves a transpose or permutation through register
  // transposes whose rows are consecutive input elements along the view
  // axis m with step 1; a 64-byte input line holds 16 of them. A range
  // that holds 16 consecutive values of that axis for every position of
  // the axes inside it reads each of its input lines whole; one that cuts
  // them reads lines that another range reads again.
  constexpr int64_t kLineElements = 16;
  const int32_t rank = std::clamp(r.rank, 1, 8);
  if (rank < 2 || r.view_dims[0] < 8 || r.view_strides[0] == 1) return 0;
  int32_t m = 0;
  for (int32_t k = 1; k < rank && m == 0; ++k)
    if (r.view_strides[k] == 1) m = k;
  if (m == 0 || r.view_dims[m] % kLineElements != 0) return 0;
  int64_t inside = 1, total = 1;
  for (int32_t k = 0; k < rank; ++k) {
    if (r.view_dims[k] <= 0) return 0;
    if (k < m) inside *= r.view_dims[k];
    total *= r.view_dims[k];
  }
  const int64_t unit = inside * kLineElements;
  const int64_t units = total / unit;
  if (workers < 1) workers = 1;
  // About four batches a worker, as the pool's own batches, so that
  // stealing stays possible, but never less than a unit.
  const int64_t per_batch = std::max<int64_t>(1, (units + 4 * int64_t{workers} - 1) / (4 * int64_t{workers}));
  return static_cast<int32_t>(std::min(total, per_batch * unit));
}

MovementJob<ExpandRecord> make_expand(const void* input, std::span<const int32_t> input_shape, void* output,
                                      std::span<const int32_t> output_shape) {
  const std::span<const int32_t> operands[] = {input_shape};
  const std::vector<BroadcastAxis> axes = broadcast_axes(output_shape, operands, true);
  MovementJob<ExpandRecord> job{};
  job.shape.assign(output_shape.begin(), output_shape.end());
  job.count = count_of(output_shape);
  job.record.rank = static_cast<int32_t>(axes.size());
  put_output(job.record.dims_o, job.record.strides_o, axes);
  put_right_aligned(job.record.dims_x, job.record.strides_x, axes, 0);
  job.record.input = input;
  job.record.output = output;
  return job;
}

MovementJob<ExpandRecord> make_tile(const void* input, std::span<const int32_t> input_shape, void* output,
                                    std::span<const int32_t> reps) {
  const size_t rank = std::max(input_shape.size(), reps.size());
  // Both shapes are padded with leading 1s to a common rank, which turns tiling into an expand.
  // Input {2, 3} with reps {2, 1} becomes {2, 3} to {4, 3}, and make_expand folds that to output
  // extent 12 over operand extent 6.
  Shape in(rank, 1), out(rank, 1);
  for (size_t k = 0; k < rank; ++k) {
    const int32_t x = k < input_shape.size() ? input_shape[input_shape.size() - 1 - k] : 1;
    const int32_t r = k < reps.size() ? reps[reps.size() - 1 - k] : 1;
    in[rank - 1 - k] = x;
    out[rank - 1 - k] = to_int32(int64_t{x} * r, "extent");
  }
  return make_expand(input, in, output, out);
}

std::vector<MovementJob<CopyBlocksRecord>> make_concat(std::span<const TensorRef> inputs, void* output, int axis) {
  if (inputs.empty()) reject("nothing to concatenate");
  const Shape& first = inputs[0].shape;
  const int a = normalize_axis(axis, first.size());
  Shape result = first;
  // The axis extent is summed from 0 over all inputs, the first included; the other extents must
  // match the first input's.
  result[a] = 0;
  for (const TensorRef& t : inputs) {
    if (t.shape.size() != first.size()) reject("ranks differ");
    for (size_t k = 0; k < first.size(); ++k)
      if (static_cast<int>(k) != a && t.shape[k] != first[k]) reject("extents differ off the axis");
    result[a] = to_int32(int64_t{result[a]} + t.shape[a], "extent");
  }
  const int32_t blocks = to_int32(product(first, 0, a), "block count");
  const int32_t row = to_int32(product(result, a, result.size()), "row length");
  std::vector<MovementJob<CopyBlocksRecord>> jobs;
  int64_t column = 0;
  for (const TensorRef& t : inputs) {
    const int32_t length = to_int32(product(t.shape, a, t.shape.size()), "block length");
    MovementJob<CopyBlocksRecord> job{};
    // In order: the input's row length, the output's row length, the start column in each, and the
    // elements per block. Joining {2, 3} and {2, 5} on axis 1 gives 2 blocks in rows of 8; the
    // second input copies 5 elements to column 3.
    job.record = {t.data, output, length, row, 0, to_int32(column, "offset"), length};
    job.shape = result;
    job.count = blocks;
    jobs.push_back(job);
    column += length;
  }
  return jobs;
}

std::vector<MovementJob<CopyBlocksRecord>> make_split(const void* input, std::span<const int32_t> input_shape,
                                                      std::span<void* const> outputs, int axis,
                                                      std::span<const int32_t> extents) {
  const int a = normalize_axis(axis, input_shape.size());
  if (outputs.size() != extents.size()) reject("one output per piece");
  // Summed in 64 bits so that the total cannot wrap into a false match. The axis was validated
  // above, which makes the index legal.
  if (std::accumulate(extents.begin(), extents.end(), int64_t{0}) != input_shape[a]) reject("pieces do not add up");
  const int32_t blocks = to_int32(product(input_shape, 0, a), "block count");
  const int64_t inner = product(input_shape, a + 1, input_shape.size());
  const int32_t row = to_int32(product(input_shape, a, input_shape.size()), "row length");
  std::vector<MovementJob<CopyBlocksRecord>> jobs;
  int64_t column = 0;
  for (size_t i = 0; i < outputs.size(); ++i) {
    const int32_t length = to_int32(extents[i] * inner, "block length");
    MovementJob<CopyBlocksRecord> job{};
    // The mirror of make_concat: the long row and the moving column belong to the input, and a
    // piece is packed from column 0 of its own output.
    job.record = {input, outputs[i], row, length, to_int32(column, "offset"), 0, length};
    job.shape.assign(input_shape.begin(), input_shape.end());
    job.shape[a] = extents[i];
    job.count = blocks;
    jobs.push_back(job);
    column += length;
  }
  return jobs;
}

MovementJob<WhereRecord> make_where(const int32_t* condition, std::span<const int32_t> condition_shape, const void* a,
                                    std::span<const int32_t> a_shape, const void* b, std::span<const int32_t> b_shape,
                                    void* output) {
  const Shape shape = broadcast_shapes(broadcast_shapes(condition_shape, a_shape), b_shape);
  // The order here fixes the operand indexes 0, 1 and 2 passed to put_right_aligned below.
  const std::span<const int32_t> operands[] = {condition_shape, a_shape, b_shape};
  const std::vector<BroadcastAxis> axes = broadcast_axes(shape, operands, false);
  MovementJob<WhereRecord> job{};
  job.shape = shape;
  job.count = count_of(shape);
  job.record.rank = static_cast<int32_t>(axes.size());
  put_output(job.record.dims_o, job.record.strides_o, axes);
  put_right_aligned(job.record.dims_c, job.record.strides_c, axes, 0);
  put_right_aligned(job.record.dims_a, job.record.strides_a, axes, 1);
  put_right_aligned(job.record.dims_b, job.record.strides_b, axes, 2);
  job.record.condition = condition;
  job.record.a = a;
  job.record.b = b;
  job.record.output = output;
  return job;
}

MovementJob<OneHotRecord> make_one_hot(const int32_t* indices, std::span<const int32_t> indices_shape, void* output,
                                       int32_t depth, int axis, uint32_t on_value, uint32_t off_value) {
  // The depth axis is inserted, so the valid range is that of the output rank, one more than the
  // indices have; -1 puts it last.
  const int a = normalize_axis(axis, indices_shape.size() + 1);
  MovementJob<OneHotRecord> job{};
  job.shape.assign(indices_shape.begin(), indices_shape.end());
  job.shape.insert(job.shape.begin() + a, depth);
  job.count = count_of(job.shape);
  job.record.indices = indices;
  job.record.output = output;
  job.record.on_value = on_value;
  job.record.off_value = off_value;
  // Elements inside the new axis: indices {4, 5} with axis 1 and depth 10 give shape {4, 10, 5}
  // and an inner size of 5.
  job.record.inner_size = to_int32(product(indices_shape, a, indices_shape.size()), "inner size");
  job.record.depth = depth;
  job.record.wrap_extent = depth;
  return job;
}

MovementJob<TriangleRecord> make_triangle(const void* input, std::span<const int32_t> shape, void* output,
                                          int32_t diagonal) {
  if (shape.size() < 2) reject("a triangle needs two axes");
  MovementJob<TriangleRecord> job{};
  job.shape.assign(shape.begin(), shape.end());
  // The job counts rows over all leading axes, not elements: shape {2, 3, 4} gives 6 rows of 4, in
  // matrices of 3 rows.
  job.count = to_int32(product(shape, 0, shape.size() - 1), "row count");
  job.record = {input, output, shape.back(), shape[shape.size() - 2], diagonal};
  return job;
}

}  // namespace tk::host
