// Gather and scatter record builders.
#include "tk_host/gather_scatter.h"

#include <string>

#include "shape_util.h"

namespace tk::host {
namespace {

using detail::reject;
using detail::shape_text;

// Accepts at most kMaxRank axes, no negative extent and at most INT32_MAX elements. Rank 0 passes
// as one element, and a zero extent passes as an empty tensor. The sign test has to precede the
// count, since {-2, -3} would otherwise multiply to a plausible 6.
void check_shape(std::span<const int32_t> shape, const char* what) {
  if (shape.size() > static_cast<size_t>(kMaxRank)) reject(std::string(what) + " has more than 8 axes");
  for (int32_t e : shape)
    if (e < 0) reject(std::string(what) + " " + shape_text(shape) + " has a negative extent");
  if (element_count(shape) > INT32_MAX) reject(std::string(what) + " " + shape_text(shape) + " is too large");
}

// The axis in [0, rank), from a numpy axis in [-rank, rank).
size_t normal_axis(int axis, size_t rank) {
  // With rank 3, axis -1 becomes 2, while -4 becomes -1 and is rejected. Rank 0 has no valid axis,
  // so builders that take an axis refuse scalars.
  const long a = axis < 0 ? axis + static_cast<long>(rank) : axis;
  if (a < 0 || a >= static_cast<long>(rank)) reject("axis " + std::to_string(axis) + " out of range for rank " + std::to_string(rank));
  return static_cast<size_t>(a);
}

// Multiplies the extents in the half-open range [from, to). An empty range gives 1, which is the
// inner size when the axis is the last one; {2, 3, 4} from 1 to 3 gives 12.
int32_t product(std::span<const int32_t> s, size_t from, size_t to) {
  int64_t n = 1;
  for (size_t k = from; k < to; ++k) n *= s[k];
  return static_cast<int32_t>(n);
}

// Same rank; extents of `small` at most those of `big` off the axis (or
// equal, when `equal`).
void check_along_axis(std::span<const int32_t> big, std::span<const int32_t> small, size_t axis, bool equal,
                      const char* big_name, const char* small_name) {
  if (big.size() != small.size())
    reject(std::string(small_name) + " " + shape_text(small) + " and " + big_name + " " + shape_text(big) + " differ in rank");
  for (size_t k = 0; k < big.size(); ++k) {
    // The extent along the axis is free: `small` may hold more or fewer entries there than `big`
    // has positions.
    if (k == axis) continue;
    // The flat records pass `equal` because they hold only sizes around the axis, not strides per
    // axis, so they cannot express an off-axis difference between the two shapes.
    if (equal ? small[k] != big[k] : small[k] > big[k])
      reject(std::string(small_name) + " " + shape_text(small) + " does not fit " + big_name + " " + shape_text(big) +
             " off axis " + std::to_string(axis));
  }
}

// The checks shared by the element-wise gathers and scatters: both shapes,
// the axis, and `small` (indices or updates) against `big` (the tensor
// indexed into) off the axis. Returns the axis in [0, rank).
size_t checked_element_axis(std::span<const int32_t> big, std::span<const int32_t> small, int axis, bool equal,
                            const char* big_name, const char* small_name) {
  check_shape(big, big_name);
  check_shape(small, small_name);
  // Only `big` is used to resolve the axis; the rank comparison in the next check is what makes
  // the result a valid index into `small` as well.
  const size_t a = normal_axis(axis, big.size());
  check_along_axis(big, small, a, equal, big_name, small_name);
  return a;
}

// A right-aligned shape record: rank, extents and dense strides.
GatherNdShape nd_shape(std::span<const int32_t> shape) {
  // Leading slots that the shape does not use keep extent 0, not 1, so the used entries have to be
  // found through `rank`. The slot arithmetic needs a rank of at most kMaxRank, which
  // gather_nd_shape has checked before this is called.
  GatherNdShape s{};
  s.rank = static_cast<int32_t>(shape.size());
  const Shape strides = dense_strides(shape);
  for (size_t t = 0; t < shape.size(); ++t) {
    // With eight slots, {5, 7} lands in slots 6 and 7 with strides 7 and 1.
    const size_t slot = kMaxRank - shape.size() + t;
    s.dims[slot] = shape[t];
    s.strides[slot] = strides[t];
  }
  return s;
}

}  // namespace

// Row-major strides in elements, accumulated from the innermost axis outwards: {2, 3, 4} gives
// {12, 4, 1}. A zero extent makes the strides of all axes outside it 0, and rank 0 gives an empty
// result.
Shape dense_strides(std::span<const int32_t> shape) {
  Shape strides(shape.size());
  int64_t n = 1;
  for (size_t k = shape.size(); k-- > 0;) {
    strides[k] = static_cast<int32_t>(n);
    n *= shape[k];
  }
  return strides;
}

// ---- gather ---------------------------------------------------------------------

Shape gather_shape(std::span<const int32_t> x_shape, int axis, std::span<const int32_t> index_shape) {
  // The index shape takes the place of the axis: input {5, 6, 7} with axis 1 and indices {2, 3}
  // gives {5, 2, 3, 7}. A rank-0 index shape simply removes the axis.
  const size_t a = normal_axis(axis, x_shape.size());
  Shape out(x_shape.begin(), x_shape.begin() + static_cast<std::ptrdiff_t>(a));
  out.insert(out.end(), index_shape.begin(), index_shape.end());
  out.insert(out.end(), x_shape.begin() + static_cast<std::ptrdiff_t>(a) + 1, x_shape.end());
  // Needed even for valid inputs, because the result can outgrow them: an input of 8 axes with
  // indices of 2 axes gives 9.
  check_shape(out, "gather output");
  return out;
}

GatherRecord make_gather_record(const void* input, std::span<const int32_t> x_shape, int axis,
                                const int32_t* indices, std::span<const int32_t> index_shape, void* output) {
  check_shape(x_shape, "input");
  // Called for its checks alone; the resulting shape is dropped because the record does not carry
  // it.
  gather_shape(x_shape, axis, index_shape);
  const size_t a = normal_axis(axis, x_shape.size());
  GatherRecord r{};
  r.input = input;
  r.indices = indices;
  r.output = output;
  r.axis_dim_x = x_shape[a];
  // For input {5, 6, 7} and axis 1 this is 7, the elements copied as one run per index, next to an
  // axis extent of 6.
  r.inner_size = product(x_shape, a + 1, x_shape.size());
  r.index_count = static_cast<int32_t>(element_count(index_shape));
  return r;
}

GatherElementsRecord make_gather_elements_record(const void* input, std::span<const int32_t> x_shape, int axis,
                                                 const int32_t* indices, std::span<const int32_t> index_shape,
                                                 void* output, std::span<const int32_t> x_strides) {
  // Off the axis the indices may be smaller than the input, so the two need separate strides
  // below.
  const size_t a = checked_element_axis(x_shape, index_shape, axis, false, "input", "indices");
  // Kept in a named local because `x_strides` is only a view and may point into it until the
  // record is filled.
  const Shape dense = dense_strides(x_shape);
  if (x_strides.empty()) x_strides = dense;
  if (x_strides.size() != x_shape.size()) reject("input strides " + shape_text(x_strides) + " do not match the input's rank");
  // An innermost stride other than 1 is accepted only when the gather axis is itself innermost.
  // The axis check has already ruled out rank 0, so back() has an element to read.
  if (a + 1 != x_shape.size() && x_strides.back() != 1) reject("the input's innermost stride must be 1");
  GatherElementsRecord r{};
  r.axis_dim_x = x_shape[a];
  r.axis = static_cast<int32_t>(a);
  r.rank = static_cast<int32_t>(x_shape.size());
  const Shape so = dense_strides(index_shape);
  // Entries are left-aligned, axis k in slot k, unlike the right-aligned shapes of the gather_nd
  // record.
  for (size_t k = 0; k < x_shape.size(); ++k) {
    r.strides_o[k] = so[k];
    r.strides_x[k] = x_strides[k];
  }
  r.input = input;
  r.indices = indices;
  r.output = output;
  return r;
}

GatherElementsFlatRecord make_gather_elements_flat_record(const void* input, std::span<const int32_t> x_shape,
                                                          int axis, const int32_t* indices,
                                                          std::span<const int32_t> index_shape, void* output) {
  // Passing true demands equal extents off the axis, which also makes the two inner sizes below
  // equal.
  const size_t a = checked_element_axis(x_shape, index_shape, axis, true, "input", "indices");
  GatherElementsFlatRecord r{};
  r.axis_dim_x = x_shape[a];
  r.inner_size_x = product(x_shape, a + 1, x_shape.size());
  r.inner_size_o = product(index_shape, a + 1, index_shape.size());
  // Output elements per step of the axes outside the gather axis. Input {2, 5, 3} with indices {2,
  // 4, 3} and axis 1 gives 4 * 3 = 12.
  r.outer_stride_o = index_shape[a] * r.inner_size_o;
  r.input = input;
  r.indices = indices;
  r.output = output;
  return r;
}

// The result is the index shape without its tuple axis, then the input axes that neither batch nor
// tuple consumes. Input {2, 3, 4, 5} with indices {2, 6, 2} and one batch axis gives {2, 6, 5}.
Shape gather_nd_shape(std::span<const int32_t> x_shape, std::span<const int32_t> index_shape, int batch_dims) {
  check_shape(x_shape, "input");
  check_shape(index_shape, "indices");
  if (index_shape.empty()) reject("the indices need an innermost axis of tuple components");
  // The first comparison with a size is >= because the last index axis holds the tuple components
  // and cannot be a batch axis.
  if (batch_dims < 0 || static_cast<size_t>(batch_dims) >= index_shape.size() ||
      static_cast<size_t>(batch_dims) > x_shape.size())
    reject("batch_dims " + std::to_string(batch_dims) + " out of range");
  const size_t bd = static_cast<size_t>(batch_dims);
  for (size_t k = 0; k < bd; ++k)
    if (x_shape[k] != index_shape[k]) reject("batch axes of input " + shape_text(x_shape) + " and indices " + shape_text(index_shape) + " differ");
  // A depth of 0 is allowed: each tuple then selects everything behind the batch axes.
  const int32_t depth = index_shape.back();
  if (depth < 0 || bd + static_cast<size_t>(depth) > x_shape.size())
    reject("tuples of " + std::to_string(depth) + " components do not fit input " + shape_text(x_shape));
  Shape out(index_shape.begin(), index_shape.end() - 1);
  out.insert(out.end(), x_shape.begin() + static_cast<std::ptrdiff_t>(bd) + depth, x_shape.end());
  check_shape(out, "gather_nd output");
  return out;
}

GatherNdRecord make_gather_nd_record(const void* input, std::span<const int32_t> x_shape, const int32_t* indices,
                                     std::span<const int32_t> index_shape, int batch_dims, void* output) {
  // Must run first, as it validates all three shapes that nd_shape lays out below. The index
  // values themselves are not read here.
  const Shape out = gather_nd_shape(x_shape, index_shape, batch_dims);
  GatherNdRecord r{};
  r.input = input;
  r.indices = indices;
  r.output = output;
  r.batch_dims = batch_dims;
  r.index_depth = index_shape.back();
  r.shape_o = nd_shape(out);
  r.shape_x = nd_shape(x_shape);
  r.shape_i = nd_shape(index_shape);
  return r;
}

// ---- scatter --------------------------------------------------------------------

ScatterElementsRecord make_scatter_elements_record(void* output, std::span<const int32_t> output_shape, int axis,
                                                   const int32_t* indices, const void* updates,
                                                   std::span<const int32_t> update_shape,
                                                   ScatterReduction reduction) {
  // The roles are reversed from gather: the output is the tensor indexed into, and `update_shape`
  // describes both the updates and the indices.
  const size_t a = checked_element_axis(output_shape, update_shape, axis, false, "output", "updates");
  ScatterElementsRecord r{};
  r.axis_dim_o = output_shape[a];
  r.axis = static_cast<int32_t>(a);
  r.rank = static_cast<int32_t>(output_shape.size());
  r.reduction = reduction;
  const Shape so = dense_strides(output_shape), su = dense_strides(update_shape);
  for (size_t k = 0; k < output_shape.size(); ++k) {
    r.strides_o[k] = so[k];
    r.strides_u[k] = su[k];
  }
  r.updates = updates;
  r.indices = indices;
  r.output = output;
  return r;
}

ScatterElementsFlatRecord make_scatter_elements_flat_record(void* output, std::span<const int32_t> output_shape,
                                                            int axis, const int32_t* indices, const void* updates,
                                                            std::span<const int32_t> update_shape,
                                                            ScatterReduction reduction) {
  const size_t a = checked_element_axis(output_shape, update_shape, axis, true, "output", "updates");
  ScatterElementsFlatRecord r{};
  r.axis_dim_o = output_shape[a];
  r.inner_size_u = product(update_shape, a + 1, update_shape.size());
  r.inner_size_o = product(output_shape, a + 1, output_shape.size());
  // Update elements per outer step: output {4, 6} with updates {4, 2} and axis 1 gives 2 * 1 = 2.
  r.outer_stride_u = update_shape[a] * r.inner_size_u;
  r.reduction = reduction;
  r.updates = updates;
  r.indices = indices;
  r.output = output;
  return r;
}

// One slice of the output per tuple: output {4, 5, 6} with indices {3, 2} needs updates {3, 6}.
// When the depth equals the output's rank, each tuple addresses a single element.
Shape scatter_nd_update_shape(std::span<const int32_t> output_shape, std::span<const int32_t> index_shape) {
  check_shape(output_shape, "output");
  check_shape(index_shape, "indices");
  if (index_shape.empty()) reject("the indices need an innermost axis of tuple components");
  const int32_t depth = index_shape.back();
  if (depth < 0 || static_cast<size_t>(depth) > output_shape.size())
    reject("tuples of " + std::to_string(depth) + " components do not fit output " + shape_text(output_shape));
  Shape u(index_shape.begin(), index_shape.end() - 1);
  u.insert(u.end(), output_shape.begin() + depth, output_shape.end());
  check_shape(u, "updates");
  return u;
}

ScatterNdRecord make_scatter_nd_record(void* output, std::span<const int32_t> output_shape, const int32_t* indices,
                                       std::span<const int32_t> index_shape, const void* updates,
                                       ScatterReduction reduction) {
  // Run for its checks: they bound the depth by the output's rank, and so by kMaxRank, before the
  // loop below indexes with it.
  scatter_nd_update_shape(output_shape, index_shape);
  const auto depth = static_cast<size_t>(index_shape.back());
  ScatterNdRecord r{};
  r.reduction = reduction;
  r.slice_size = product(output_shape, depth, output_shape.size());
  r.index_depth = static_cast<int32_t>(depth);
  for (size_t j = 0; j < depth; ++j) {
    // These strides count slices, not elements. For output {4, 5, 6} and depth 2 they are {5, 1}
    // with a slice size of 6, so tuple (2, 3) names slice 13, which starts at element 78.
    r.tuple_strides[j] = product(output_shape, j + 1, depth);
    r.tuple_dims[j] = output_shape[j];
  }
  r.indices = indices;
  r.updates = updates;
  r.output = output;
  return r;
}

}  // namespace tk::host
