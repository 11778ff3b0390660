// Plain references of the movement kernels, written from their definitions:
// one element (block, row) at a time, with signed 32-bit index arithmetic
// that wraps. Each writes the expected output into `expected`, indexed like
// the record's output; inputs are read through the record's pointers.
#pragma once
#include <cstdint>

#include "tk/records.h"

namespace tk::test {

// The sum is formed in uint32_t because signed overflow is undefined in C++, while unsigned
// arithmetic wraps modulo 2^32; 0x7FFFFFFF plus 1 comes back as -2^31.
inline int32_t wadd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t wmul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// A negative index addresses a word before `base`, so a negative offset or stride needs a base
// pointer with room in front of it.
inline uint32_t word_at(const void* base, int32_t index) { return static_cast<const uint32_t*>(base)[int64_t{index}]; }

inline void reference_expand(const ExpandRecord& r, int32_t n, uint32_t*, uint32_t* expected) {
  for (int32_t i = 0; i < n; ++i) {
    int32_t index = 0;
    // Axes are right-aligned in eight slots: rank 2 visits slots 7 and 6. Rank 0 leaves the index
    // at 0, so each output element reads word 0.
    if (r.rank > 0)
      for (int d = 7; d >= 8 - r.rank; --d) {
        // With dims_o 2 x 3 and strides_o 3 and 1, i = 5 gives c = 2 in slot 7 and c = 1 in slot
        // 6. The later c % dims_x broadcasts: an input extent of 1 turns each c into 0.
        const int32_t c = (i / r.strides_o[d]) % r.dims_o[d];
        index = wadd(index, wmul(c % r.dims_x[d], r.strides_x[d]));
      }
    expected[i] = word_at(r.input, index);
  }
}

// The view mapping of dense index j (without any offset).
inline int32_t view_index(const int32_t* dims, const int32_t* strides, int32_t rank, int32_t j) {
  // Rank 0 takes this path too, so dims[0] must be non-zero and strides[0] set even then.
  if (rank <= 1) return wmul(j % dims[0], strides[0]);
  int32_t index = 0, q = j;
  for (int k = 0; k < rank; ++k) {
    // Axis 0 varies fastest here. For dims {4, 3} and strides {1, 10}, j = 6 gives 6 % 4 = 2, then
    // q = 1 adds 10, so the index is 12.
    index = wadd(index, wmul(q % dims[k], strides[k]));
    q /= dims[k];
  }
  return index;
}

inline void reference_slice(const StridedSliceRecord& r, int32_t n, uint32_t*, uint32_t* expected) {
  for (int32_t j = 0; j < n; ++j)
    expected[j] = word_at(r.input, wadd(r.view_offset, view_index(r.view_dims, r.view_strides, r.rank, j)));
}

inline void reference_slice_assign(const StridedSliceRecord& r, int32_t n, uint32_t*, uint32_t* expected) {
  // Positions the view does not reach keep what `expected` already held. If two j map to one
  // position, as with a stride of 0, the larger j wins.
  for (int32_t j = 0; j < n; ++j)
    expected[int64_t{wadd(r.view_offset, view_index(r.view_dims, r.view_strides, r.rank, j))}] = word_at(r.input, j);
}

inline void reference_strided_copy(const StridedCopyRecord& r, int32_t n, uint32_t*, uint32_t* expected) {
  for (int32_t i = 0; i < n; ++i) expected[i] = word_at(r.input, view_index(r.view_dims, r.view_strides, r.rank, i));
}

inline void reference_copy_blocks(const CopyBlocksRecord& r, int32_t n, uint32_t*, uint32_t* expected) {
  // The byte length wraps as well: a block_length of 0x40000000 times 4 is 0, so nothing is
  // copied.
  if (wmul(r.block_length, 4) <= 0) return;
  for (int32_t b = 0; b < n; ++b)
    for (int32_t t = 0; t < r.block_length; ++t)
      expected[int64_t{wadd(r.output_offset, wmul(b, r.output_stride))} + t] =
          word_at(r.input, wadd(r.input_offset, wmul(b, r.input_stride)) + t);
}

inline void reference_where(const WhereRecord& r, int32_t n, uint32_t*, uint32_t* expected) {
  for (int32_t i = 0; i < n; ++i) {
    int32_t ic = 0, ia = 0, ib = 0;
    if (r.rank > 0)
      for (int d = 7; d >= 8 - r.rank; --d) {
        const int32_t c = (i / r.strides_o[d]) % r.dims_o[d];
        ic = wadd(ic, wmul(c % r.dims_c[d], r.strides_c[d]));
        ia = wadd(ia, wmul(c % r.dims_a[d], r.strides_a[d]));
        ib = wadd(ib, wmul(c % r.dims_b[d], r.strides_b[d]));
      }
    // The condition is tested as a word, so 0x80000000, the bits of a float -0, selects `a`.
    expected[i] = word_at(r.condition, ic) != 0 ? word_at(r.a, ia) : word_at(r.b, ib);
  }
}

inline void reference_one_hot(const OneHotRecord& r, int32_t n, uint32_t*, uint32_t* expected) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t q = i / r.inner_size, inner = i % r.inner_size;
    // For inner_size 2 and depth 3, i = 9 gives q = 4, inner = 1, o = 1 and p = 1, and the index
    // is read from word 1 * 2 + 1 = 3.
    const int32_t o = q / r.depth, p = q % r.depth;
    int32_t v = static_cast<int32_t>(word_at(r.indices, wadd(wmul(o, r.inner_size), inner)));
    // A negative index is wrapped once. If it is still outside [0, depth), no p equals it and that
    // whole line gets off_value.
    if (v < 0) v = wadd(v, r.wrap_extent);
    expected[i] = p == v ? r.on_value : r.off_value;
  }
}

// Element (row g, column j) keeps the input exactly when `keep` says so.
template <bool upper>
void reference_triangle(const TriangleRecord& r, int32_t n, uint32_t*, uint32_t* expected) {
  for (int32_t g = 0; g < n; ++g) {
    // The row restarts for each matrix of a batch. Being 64-bit, rho also keeps its sum with the
    // diagonal from wrapping at 32 bits.
    const int64_t rho = g % r.rows;
    for (int32_t j = 0; j < r.row_length; ++j) {
      const bool keep = upper ? j >= rho + r.diagonal : j <= rho + r.diagonal;
      const int64_t at = int64_t{g} * r.row_length + j;
      expected[at] = keep ? static_cast<const uint32_t*>(r.input)[at] : 0u;
    }
  }
}

}  // namespace tk::test
