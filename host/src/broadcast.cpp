// Broadcast record builder.
#include "tk_host/broadcast.h"

#include <algorithm>
#include <string>

#include "shape_util.h"

namespace tk::host {
namespace {

[[noreturn]] void clash(std::span<const int32_t> a, std::span<const int32_t> b) {
  detail::reject("shapes " + detail::shape_text(a) + " and " + detail::shape_text(b) + " do not broadcast");
}

// Extent of `shape` at output axis k counted from the innermost (k = 0),
// 1 where the shape has fewer axes.
int32_t extent_from_inner(std::span<const int32_t> shape, size_t k) {
  return k < shape.size() ? shape[shape.size() - 1 - k] : 1;
}

}  // namespace

Shape broadcast_shapes(std::span<const int32_t> a, std::span<const int32_t> b) {
  const size_t rank = std::max(a.size(), b.size());
  Shape out(rank);
  for (size_t k = 0; k < rank; ++k) {
    const int32_t x = extent_from_inner(a, k), y = extent_from_inner(b, k);
    if (x != y && x != 1 && y != 1) clash(a, b);
    out[rank - 1 - k] = x == 1 ? y : x;
  }
  return out;
}

int64_t element_count(std::span<const int32_t> shape) {
  int64_t n = 1;
  for (int32_t e : shape) n *= e;
  return n;
}

OperandWalk make_walk(std::span<const int32_t> output, std::span<const int32_t> operand, WalkOptions options) {
  if (operand.size() > output.size()) clash(output, operand);
  // Per output axis, innermost first: extent and the operand's plain stride
  // (0 where it is broadcast).
  std::vector<int32_t> extents, strides;
  int64_t stride = 1;
  for (size_t k = 0; k < output.size(); ++k) {
    const int32_t out_extent = extent_from_inner(output, k);
    const int32_t op_extent = extent_from_inner(operand, k);
    if (op_extent != out_extent && op_extent != 1) clash(output, operand);
    const int32_t s = (op_extent == 1) ? 0 : static_cast<int32_t>(stride);
    stride *= op_extent;
    if (options.merge_axes) {
      if (out_extent == 1) continue;  // contributes nothing to the index
      // Merge with the axis below when the operand moves through both in one
      // stride pattern: both broadcast, or contiguous across the boundary.
      if (!extents.empty()) {
        const int32_t below_extent = extents.back(), below_stride = strides.back();
        const bool both_held = s == 0 && below_stride == 0;
        const bool contiguous = below_stride != 0 && s == static_cast<int64_t>(below_stride) * below_extent;
        if (both_held || contiguous) {
          extents.back() = below_extent * out_extent;
          continue;
        }
      }
    }
    extents.push_back(out_extent);
    strides.push_back(s);
  }
  if (extents.empty()) {  // a single output element
    extents.push_back(1);
    strides.push_back(0);
  }
  if (extents.size() > static_cast<size_t>(kMaxRank))
    throw std::invalid_argument("broadcast needs " + std::to_string(extents.size()) +
                                " axes; the kernels take at most 8");
  OperandWalk walk{};
  walk.rank = static_cast<int32_t>(extents.size());
  for (size_t k = 0; k < extents.size(); ++k) {
    walk.dims[k] = extents[k];
    // Carry step: the change of offset when axis k rises by one while the
    // axes below go back to 0.
    walk.strides[k] = k == 0 ? strides[0]
                             : static_cast<int32_t>(static_cast<int64_t>(strides[k]) -
                                                    static_cast<int64_t>(extents[k - 1]) * strides[k - 1]);
  }
  // The innermost step is the stride flag: streamed (1) or held (0).
  if (walk.strides[0] != 0 && walk.strides[0] != 1)
    throw std::logic_error("innermost operand stride must be 0 or 1");
  return walk;
}

BroadcastRecord make_broadcast_record(const void* a, std::span<const int32_t> a_shape, const void* b,
                                      std::span<const int32_t> b_shape, void* output,
                                      std::span<const int32_t> output_shape, WalkOptions options) {
  return BroadcastRecord{a, b, output, make_walk(output_shape, a_shape, options),
                         make_walk(output_shape, b_shape, options)};
}

LinearCombinationRecord make_linear_combination_record(const float* a, std::span<const int32_t> a_shape,
                                                       const float* b, std::span<const int32_t> b_shape,
                                                       float* output, std::span<const int32_t> output_shape,
                                                       float coef_a, float coef_b, WalkOptions options) {
  const BroadcastRecord plain = make_broadcast_record(a, a_shape, b, b_shape, output, output_shape, options);
  return LinearCombinationRecord{a, b, output, coef_a, coef_b, plain.walk_a, plain.walk_b};
}

}  // namespace tk::host
