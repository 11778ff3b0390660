// Building the job records of the gather and scatter kernels from tensor
// shapes as a user writes them (outermost axis first, numpy conventions).
//
//   gather along an axis        numpy.take(x, indices, axis)           gather_b32
//   gather elements             numpy.take_along_axis(x, indices, axis) gather_elements[_flat]_b32
//   gather by index tuples      x[tuple] after batch_dims batch axes    gather_nd_b32
//   scatter elements            out[..., indices[i], ...] op= updates[i] scatter_elements[_flat]_*
//   scatter by index tuples     out[tuple] op= slice                    scatter_nd_*
//
// An axis may be negative (counted from the end). Index values are not
// looked at: negative values along an axis of extent n mean v + n in the
// kernels. Every builder throws std::invalid_argument for shapes that do not
// fit together or need more than 8 axes.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

#include "tk/records.h"
#include "tk_host/broadcast.h"

namespace tk::host {

// Dense element strides of a shape, outermost first (innermost 1).
Shape dense_strides(std::span<const int32_t> shape);

// ---- gather ---------------------------------------------------------------------

// numpy.take: output shape x[:axis] + index_shape + x[axis+1:].
Shape gather_shape(std::span<const int32_t> x_shape, int axis, std::span<const int32_t> index_shape);
// The record for numpy.take(x, indices, axis) with indices of any shape
// (read as a flat list). The range covers element_count(gather_shape(...)).
GatherRecord make_gather_record(const void* input, std::span<const int32_t> x_shape, int axis,
                                const int32_t* indices, std::span<const int32_t> index_shape, void* output);

// numpy.take_along_axis with indices of the input's rank whose extents are at
// most the input's off the axis; the output has the shape of the indices.
// `x_strides` (element strides, outermost first; empty for a dense input)
// allows an input that is a view; its innermost stride must be 1 unless the
// axis is the innermost one.
GatherElementsRecord make_gather_elements_record(const void* input, std::span<const int32_t> x_shape, int axis,
                                                 const int32_t* indices, std::span<const int32_t> index_shape,
                                                 void* output, std::span<const int32_t> x_strides = {});
// The same with the (outer, axis, inner) views, for an input and indices
// whose extents are equal off the axis.
GatherElementsFlatRecord make_gather_elements_flat_record(const void* input, std::span<const int32_t> x_shape,
                                                          int axis, const int32_t* indices,
                                                          std::span<const int32_t> index_shape, void* output);

// Tuples of index_shape.back() coordinates after batch_dims leading axes
// shared by x and the indices: output shape index_shape[:-1] +
// x[batch_dims + depth:].
Shape gather_nd_shape(std::span<const int32_t> x_shape, std::span<const int32_t> index_shape, int batch_dims);
GatherNdRecord make_gather_nd_record(const void* input, std::span<const int32_t> x_shape, const int32_t* indices,
                                     std::span<const int32_t> index_shape, int batch_dims, void* output);

// ---- scatter --------------------------------------------------------------------

// Updates (and indices) of the output's rank whose extents are at most the
// output's off the axis; update i goes to the output element with its
// coordinates, the one along the axis replaced by its index. The range
// covers element_count(update_shape).
ScatterElementsRecord make_scatter_elements_record(void* output, std::span<const int32_t> output_shape, int axis,
                                                   const int32_t* indices, const void* updates,
                                                   std::span<const int32_t> update_shape,
                                                   ScatterReduction reduction);
// The same with the (outer, axis, inner) views, for updates whose extents
// equal the output's off the axis.
ScatterElementsFlatRecord make_scatter_elements_flat_record(void* output, std::span<const int32_t> output_shape,
                                                            int axis, const int32_t* indices, const void* updates,
                                                            std::span<const int32_t> update_shape,
                                                            ScatterReduction reduction);

// Tuples of index_shape.back() leading output coordinates, each placing one
// slice of the output's remaining axes: the updates have the shape
// index_shape[:-1] + output[depth:], and the range covers their count.
Shape scatter_nd_update_shape(std::span<const int32_t> output_shape, std::span<const int32_t> index_shape);
ScatterNdRecord make_scatter_nd_record(void* output, std::span<const int32_t> output_shape, const int32_t* indices,
                                       std::span<const int32_t> index_shape, const void* updates,
                                       ScatterReduction reduction);

}  // namespace tk::host
