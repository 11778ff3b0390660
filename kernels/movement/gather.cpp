// The gather kernels: elements of an input tensor read at positions given by
// an int32 index tensor and written, bit for bit, to a dense output.
//
//   gather_b32                whole slices along one axis, as block copies
//   gather_elements_flat_b32  one element along one axis, (outer, axis, inner) views
//   gather_elements_b32       one element along one axis, rank up to 8
//   gather_nd_b32             sub-tensors addressed by index tuples after batch axes
//
// All index arithmetic is wrapping signed 32-bit; the element index is then
// widened with its sign to form an address. A negative index v along an
// axis of extent n stands for v + n, applied once; nothing is range-checked.
// These kernels only move 32-bit patterns, so whichever path computes an
// element (vector body, partial vector or the plain loop) gives the same bits.
#include "kernels/common/bytes.h"
#include "kernels/movement/gather_scatter_index.h"
#include "kernels/simd/vector.h"
#include "kernels/simd/scalar.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

using simd::i32x8;
using simd::wrapping_add;
using simd::wrapping_mul;
using movement::clamp_rank;
using movement::element_offset;
using movement::for_each_innermost_run;
using movement::quot32;
using movement::rank_axis;
using movement::RankAxis;
using movement::rem32;
using movement::wrap_index;

inline i32x8 wrap_index(i32x8 v, i32x8 n) {
  return simd::add(v, simd::bit_and(simd::gt(simd::zero_i32(), v), n));
}

// base + 4 * index as a plain address, the index widened with its sign.
inline uintptr_t element_address(const void* base, int32_t index) {
  return reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(static_cast<int64_t>(index) * 4);
}

// Whether base + 4 * p is the null address for some p in [begin, end).
inline bool null_within(const void* base, int64_t begin, int64_t end) {
  const auto a = static_cast<int64_t>(reinterpret_cast<uintptr_t>(base));
  if (a % 4 != 0) return false;
  const int64_t p = -(a / 4);
  return p >= begin && p < end;
}

// Whether base + 4 * index is null for some int32 index.
inline bool null_for_some_index(const void* base) { return null_within(base, INT32_MIN, int64_t{INT32_MAX} + 1); }

// Copies n elements, n > 0. Runs shorter than a vector stay inline; longer
// ones go to the byte copy.
inline void copy_run(int32_t* dst, const int32_t* src, int32_t n) {
  if (n < simd::kLanes) {
    simd::with_count(n, [&](auto c) { simd::store_first<c.value>(dst, simd::load_first<c.value>(src)); });
  } else if (n == simd::kLanes) {
    simd::store(dst, simd::load(src));
  } else {
    common::byte_copy(dst, src, static_cast<size_t>(n) * 4);
  }
}

// How far ahead the gathers ask for the lines they will read: in elements
// for single elements, in slices for slice copies (of slices up to
// kSliceLinesAhead lines; longer ones stream well without).
constexpr int32_t kElementsAhead = 64;
constexpr int32_t kSlicesAhead = 8;
constexpr int32_t kSliceLinesAhead = 8;

// out[k] = data[base + wrap(idx[k], n)] for k < len: eight at a time, the
// last partial vector through the same code with masked lanes.
inline void gather_lanes(int32_t* out, const int32_t* data, const int32_t* idx, int32_t len, int32_t base,
                         int32_t n) {
  const i32x8 vn = simd::splat(n), vbase = simd::splat(base);
  int32_t k = 0;
  // Random elements are a cache miss each: the lines of the lanes a few
  // vectors ahead are asked for early, so that many misses are in flight.
  for (; k + simd::kLanes + kElementsAhead <= len; k += simd::kLanes) {
    simd::prefetch_lanes(data, simd::add(vbase, wrap_index(simd::load(idx + k + kElementsAhead), vn)));
    const i32x8 at = simd::add(vbase, wrap_index(simd::load(idx + k), vn));
    simd::store(out + k, simd::gather(data, at));
  }
  for (; k + simd::kLanes <= len; k += simd::kLanes) {
    const i32x8 at = simd::add(vbase, wrap_index(simd::load(idx + k), vn));
    simd::store(out + k, simd::gather(data, at));
  }
  simd::with_count(len - k, [&](auto c) {
    const i32x8 at = simd::add(vbase, wrap_index(simd::load_first<c.value>(idx + k), vn));
    simd::store_first<c.value>(out + k, simd::gather_masked(data, at, simd::first_lanes(c.value)));
  });
}

// out[k] = data[base + k * step + wrap(idx[k], n) * stride] for k < len, the
// run of one innermost row of an element-wise gather (step 1 where the
// position after the axis advances with k, 0 where it stays).
inline void gather_elementwise_row(int32_t* out, const int32_t* data, const int32_t* idx, int32_t len, int32_t base,
                                   int32_t step, int32_t n, int32_t stride) {
  const i32x8 vn = simd::splat(n), vstride = simd::splat(stride);
  const i32x8 block_step = simd::splat(wrapping_mul(step, simd::kLanes));
  i32x8 at_row = simd::add(simd::splat(base), simd::mul_lo(simd::lane_index(), simd::splat(step)));
  int32_t k = 0;
  for (; k + simd::kLanes <= len; k += simd::kLanes) {
    const i32x8 at = simd::add(at_row, simd::mul_lo(wrap_index(simd::load(idx + k), vn), vstride));
    simd::store(out + k, simd::gather(data, at));
    at_row = simd::add(at_row, block_step);
  }
  simd::with_count(len - k, [&](auto c) {
    const i32x8 at = simd::add(at_row, simd::mul_lo(wrap_index(simd::load_first<c.value>(idx + k), vn), vstride));
    simd::store_first<c.value>(out + k, simd::gather_masked(data, at, simd::first_lanes(c.value)));
  });
}

// out[k] = data[base + wrap(idx[k], n)] for k < len: a gather along the
// innermost axis, its row's lines asked for by the run before (see
// NextRowFetch). The lanes are read one load each, which on cores with a
// microcoded gather instruction is the faster way.
inline void gather_along_row(int32_t* out, const int32_t* data, const int32_t* idx, int32_t len, int32_t base,
                             int32_t n, uintptr_t next_row) {
  const i32x8 vn = simd::splat(n), vbase = simd::splat(base);
  movement::NextRowFetch fetch = movement::next_row_fetch(next_row, n, len, simd::kLanes);
  int32_t k = 0;
  for (; k + simd::kLanes <= len; k += simd::kLanes) {
    movement::fetch_next(fetch);
    simd::store(out + k, simd::gather_by_loads(data, simd::add(vbase, wrap_index(simd::load(idx + k), vn))));
  }
  simd::with_count(len - k, [&](auto c) {
    const i32x8 at = simd::add(vbase, wrap_index(simd::load_first<c.value>(idx + k), vn));
    simd::store_first<c.value>(out + k, simd::gather_masked(data, at, simd::first_lanes(c.value)));
  });
}

// ---- gather_b32 -----------------------------------------------------------------

// Output index i = (o * index_count + j) * inner_size + q. Each run copies
// the rest of one slice; its destination is tested, then its index read and
// its source tested, so an abort leaves exactly the earlier runs written.
void gather_range(const GatherRecord& r, int32_t begin, int32_t end) {
  const int32_t inner = r.inner_size, count = r.index_count;
  if (inner <= 0 || count <= 0) return;  // an empty output: no index is valid
  int32_t q = begin % inner;
  const int32_t slice = begin / inner;
  int32_t j = slice % count;
  int32_t o = slice / count;
  auto* out = static_cast<int32_t*>(r.output);
  const auto* in = static_cast<const int32_t*>(r.input);

  // Single elements: eight indices at a time through the vector gather, as
  // long as no address of the range can be null (only then is a test due).
  if (inner == 1 && !null_within(r.output, begin, end) && !null_for_some_index(r.input)) {
    for (int32_t p = begin; p < end;) {
      const int32_t len = end - p < count - j ? end - p : count - j;
      gather_lanes(out + p, in, r.indices + j, len, wrapping_mul(o, r.axis_dim_x), r.axis_dim_x);
      p += len;
      j = 0;
      ++o;
    }
    return;
  }

  for (int32_t p = begin; p < end;) {
    const int32_t run = end - p < inner - q ? end - p : inner - q;
    const uintptr_t dst = element_address(r.output, p);
    if (dst == 0) runtime::raise(kArgumentNullException, "destination");
    const int32_t v = wrap_index(r.indices[j], r.axis_dim_x);
    const int32_t from = wrapping_add(wrapping_mul(wrapping_add(wrapping_mul(o, r.axis_dim_x), v), inner), q);
    const uintptr_t src = element_address(r.input, from);
    if (src == 0) runtime::raise(kArgumentNullException, "source");
    if (j + kSlicesAhead < count && inner <= kSliceLinesAhead * 16) {
      const int32_t ahead = wrap_index(r.indices[j + kSlicesAhead], r.axis_dim_x);
      const uintptr_t next =
          element_address(r.input, wrapping_mul(wrapping_add(wrapping_mul(o, r.axis_dim_x), ahead), inner));
      for (int32_t line = 0; line < inner; line += 16) simd::prefetch(reinterpret_cast<const void*>(next + 4u * line));
    }
    copy_run(reinterpret_cast<int32_t*>(dst), reinterpret_cast<const int32_t*>(src), run);
    p += run;
    q = 0;
    if (++j == count) {
      j = 0;
      ++o;
    }
  }
}

// ---- gather_elements_flat_b32 -----------------------------------------------

// output[i] = input[((i / outer_stride_o) * axis_dim_x + v') * inner_size_x
//                   + i mod inner_size_o], signed. The two quotients are
// formed lane by lane with the exact vector division, so there is no
// per-element branch and every lane follows the definition.
void gather_elements_flat_range(const GatherElementsFlatRecord& r, int32_t begin, int32_t end) {
  if (r.outer_stride_o == 0 || r.inner_size_o == 0) return;  // an empty output
  const i32x8 outer_stride = simd::splat(r.outer_stride_o), inner_o = simd::splat(r.inner_size_o);
  const i32x8 axis_dim = simd::splat(r.axis_dim_x), inner_x = simd::splat(r.inner_size_x);
  const auto* in = static_cast<const int32_t*>(r.input);
  auto* out = static_cast<int32_t*>(r.output);
  auto source = [&](i32x8 i, i32x8 v) {
    const i32x8 outer = simd::div_trunc_nonzero(i, outer_stride);
    const i32x8 within = simd::sub(i, simd::mul_lo(simd::div_trunc_nonzero(i, inner_o), inner_o));
    return simd::add(simd::mul_lo(simd::add(simd::mul_lo(outer, axis_dim), wrap_index(v, axis_dim)), inner_x),
                     within);
  };
  // With positive divisors and the position after the axis either always 0
  // or advancing over at least a vector, the output goes in runs of one
  // outer position and consecutive positions: one division per run.
  const int32_t iso = r.inner_size_o, osto = r.outer_stride_o;
  if (osto > 0 && iso > 0 && (iso == 1 || iso >= simd::kLanes)) {
    movement::for_each_flat_run(osto, iso, begin, end, [&](int32_t i, int32_t len, int32_t outer, int32_t q) {
      const int32_t base = wrapping_add(wrapping_mul(wrapping_mul(outer, r.axis_dim_x), r.inner_size_x), q);
      if (iso == 1 && r.inner_size_x == 1) {
        const int32_t next = wrapping_add(base, r.axis_dim_x);
        gather_along_row(out + i, in, r.indices + i, len, base, r.axis_dim_x, element_address(in, next));
      } else {
        gather_elementwise_row(out + i, in, r.indices + i, len, base, iso > 1 ? 1 : 0, r.axis_dim_x, r.inner_size_x);
      }
    });
    return;
  }
  int32_t p = begin;
  for (; end - p >= simd::kLanes; p += simd::kLanes) {
    const i32x8 at = source(simd::add(simd::splat(p), simd::lane_index()), simd::load(r.indices + p));
    simd::store(out + p, simd::gather(in, at));
  }
  simd::with_count(end - p, [&](auto c) {
    const i32x8 at =
        source(simd::add(simd::splat(p), simd::lane_index()), simd::load_first<c.value>(r.indices + p));
    simd::store_first<c.value>(out + p, simd::gather_masked(in, at, simd::first_lanes(c.value)));
  });
}

// ---- gather_elements_b32 -----------------------------------------------------

void gather_elements_range(const GatherElementsRecord& r, int32_t begin, int32_t end) {
  const RankAxis ra = rank_axis(r.rank, r.axis);
  const auto* in = static_cast<const int32_t*>(r.input);
  auto* out = static_cast<int32_t*>(r.output);
  if (for_each_innermost_run(r.strides_o, r.strides_x, ra, begin, end,
                             [&](int32_t i, int32_t len, int32_t base, int32_t step) {
                               if (step == 0 && r.strides_x[ra.axis] == 1 && ra.rank >= 2) {
                                 const int32_t next = wrapping_add(base, r.strides_x[ra.rank - 2]);
                                 gather_along_row(out + i, in, r.indices + i, len, base, r.axis_dim_x,
                                                  element_address(in, next));
                               } else {
                                 gather_elementwise_row(out + i, in, r.indices + i, len, base, step, r.axis_dim_x,
                                                        r.strides_x[ra.axis]);
                               }
                             }))
    return;
  for (int32_t i = begin; i < end; ++i)
    out[i] = in[element_offset(r.strides_o, r.strides_x, ra, static_cast<uint32_t>(i),
                               wrap_index(r.indices[i], r.axis_dim_x))];
}

// ---- gather_nd_b32 -----------------------------------------------------------

inline bool in_slots(int32_t s) { return s >= 0 && s < kMaxRank; }

// Coordinate of output index i along right-aligned slot s.
inline int32_t output_coordinate(const GatherNdShape& o, int32_t s, int32_t i) {
  return rem32(quot32(i, o.strides[s]), o.dims[s]);
}

// The input element offset of output index i, by the definition. Terms whose
// slot would fall outside the records' arrays (impossible ranks, batch axes
// or depths) are left out, so that nothing outside the record is read.
int32_t nd_offset(const GatherNdRecord& r, int32_t i) {
  const int32_t ro = clamp_rank(r.shape_o.rank), rx = clamp_rank(r.shape_x.rank), ri = clamp_rank(r.shape_i.rank);
  // Position of the tuple: the output coordinates of the index axes.
  int32_t p = 0;
  for (int32_t t = 0; t <= ri - 2; ++t) {
    const int32_t so = kMaxRank - ro + t, si = kMaxRank - ri + t;
    if (in_slots(so)) p = wrapping_add(p, wrapping_mul(output_coordinate(r.shape_o, so, i), r.shape_i.strides[si]));
  }
  int32_t offset = 0;
  for (int32_t t = 0; t < r.batch_dims && t < kMaxRank; ++t) {
    const int32_t so = kMaxRank - ro + t, sx = kMaxRank - rx + t;
    if (in_slots(so) && in_slots(sx))
      offset = wrapping_add(offset, wrapping_mul(output_coordinate(r.shape_o, so, i), r.shape_x.strides[sx]));
  }
  // The tuple's components, a wrapping sum in any order.
  const int32_t* tuple = r.indices + p;
  for (int32_t m = 0; m < r.index_depth && m < kMaxRank; ++m) {
    const int32_t sx = kMaxRank - rx + r.batch_dims + m;
    if (!in_slots(sx)) continue;
    const int32_t v = wrap_index(tuple[m], r.shape_x.dims[sx]);
    offset = wrapping_add(offset, wrapping_mul(v, r.shape_x.strides[sx]));
  }
  // The trailing axes, shared slot by slot between input and output.
  const int32_t first_trailing = r.batch_dims + r.index_depth;
  for (int32_t t = first_trailing < 0 ? 0 : first_trailing; t < rx; ++t) {
    const int32_t sx = kMaxRank - rx + t;
    offset = wrapping_add(offset, wrapping_mul(output_coordinate(r.shape_o, sx, i), r.shape_x.strides[sx]));
  }
  return offset;
}

// Whether the innermost output axis is a trailing input axis along which
// consecutive output indices stay in one row: then a row of the output is
// the nd_offset of its first index plus k times the input's innermost
// stride. That holds when the output's innermost divisor is 1 and every
// other divisor the offset reads is a positive multiple of the innermost
// extent (the dense strides of a real shape), and the tuple position and
// batch terms read no coordinate of the innermost slot.
bool nd_rows(const GatherNdRecord& r) {
  const int32_t ro = clamp_rank(r.shape_o.rank), rx = clamp_rank(r.shape_x.rank), ri = clamp_rank(r.shape_i.rank);
  const int32_t first_trailing = r.batch_dims + r.index_depth;
  if (ro < 1 || rx < 1 || first_trailing < 0 || first_trailing > rx - 1) return false;
  if (r.batch_dims > kMaxRank || r.index_depth > kMaxRank) return false;
  const int32_t inner = r.shape_o.dims[kMaxRank - 1];
  if (r.shape_o.strides[kMaxRank - 1] != 1 || inner <= 0) return false;
  // Slots below the innermost that the offset reads from the output.
  int32_t lowest = kMaxRank - 1;
  auto reads = [&](int32_t s) {
    if (s < lowest && s >= 0) lowest = s;
    return s < kMaxRank - 1;
  };
  for (int32_t t = 0; t <= ri - 2; ++t)
    if (!reads(kMaxRank - ro + t)) return false;
  for (int32_t t = 0; t < r.batch_dims; ++t)
    if (!reads(kMaxRank - ro + t)) return false;
  for (int32_t t = first_trailing; t < rx - 1; ++t) reads(kMaxRank - rx + t);
  for (int32_t s = lowest; s < kMaxRank - 1; ++s)
    if (r.shape_o.strides[s] <= 0 || r.shape_o.strides[s] % inner != 0) return false;
  return true;
}

void gather_nd_range(const GatherNdRecord& r, int32_t begin, int32_t end) {
  const auto* in = static_cast<const int32_t*>(r.input);
  auto* out = static_cast<int32_t*>(r.output);
  if (!nd_rows(r)) {
    for (int32_t i = begin; i < end; ++i) out[i] = in[nd_offset(r, i)];
    return;
  }
  const int32_t inner = r.shape_o.dims[kMaxRank - 1];
  const int32_t stride = r.shape_x.strides[kMaxRank - 1];
  for (int32_t i = begin; i < end;) {
    const int32_t left_in_row = inner - i % inner;
    const int32_t len = end - i < left_in_row ? end - i : left_in_row;
    const int32_t first = nd_offset(r, i);
    if (stride == 1) {
      copy_run(out + i, in + first, len);
    } else {
      for (int32_t k = 0; k < len; ++k) out[i + k] = in[wrapping_add(first, wrapping_mul(k, stride))];
    }
    i += len;
  }
}

}  // namespace

TK_PARALLEL_FOR_BODY(gather_b32, GatherRecord, gather_range)
TK_PARALLEL_FOR_BODY(gather_elements_flat_b32, GatherElementsFlatRecord, gather_elements_flat_range)
TK_PARALLEL_FOR_BODY(gather_elements_b32, GatherElementsRecord, gather_elements_range)
TK_PARALLEL_FOR_BODY(gather_nd_b32, GatherNdRecord, gather_nd_range)

}  // namespace tk::kernels
