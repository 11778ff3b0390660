// Masks and selections: where (three broadcast operands), one-hot and the
// upper and lower triangle masks. All move 32-bit patterns without
// conversion; index arithmetic is signed 32-bit and wraps.
#include "kernels/common/odometer.h"
#include "kernels/movement/index_math.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

using namespace movement;
using simd::i32x8;

using common::min32;
inline uint32_t* words(void* p) { return static_cast<uint32_t*>(p); }
inline const uint32_t* words(const void* p) { return static_cast<const uint32_t*>(p); }

// ---- where_b32 ------------------------------------------------------------------

// One operand inside a stretch of the innermost axis: element t at
// first + t * step (step 0: held).
struct Stream {
  const int32_t* data;
  int32_t first;
  int32_t step;
};

// Lanes t0 .. t0 + 7 of a stream.
inline i32x8 load_stream(const Stream& s, int32_t t0) {
  if (s.step == 0) return simd::splat(*element_at(s.data, s.first));
  const int32_t first = wrapping_add(s.first, wrapping_mul(t0, s.step));
  if (s.step == 1) return simd::load(element_at(s.data, first));
  return simd::gather(s.data, index_ramp(first, s.step));
}

// The same where `mask` is true and 0 elsewhere; lanes that are false read
// nothing (for the lanes past the end of a stretch).
inline i32x8 load_stream(const Stream& s, int32_t t0, i32x8 mask) {
  if (s.step == 0) return simd::any(mask) ? simd::splat(*element_at(s.data, s.first)) : simd::zero_i32();
  const int32_t first = wrapping_add(s.first, wrapping_mul(t0, s.step));
  if (s.step == 1) return simd::load_masked(element_at(s.data, first), mask);
  return simd::gather_masked(s.data, index_ramp(first, s.step), mask);
}

// out[t] for t < m from a stream alone.
void copy_stream(uint32_t* out, const Stream& s, int32_t m, bool stream) {
  const uint32_t* data = reinterpret_cast<const uint32_t*>(s.data);
  if (s.step == 0)
    bulk_fill(out, *element_at(data, s.first), static_cast<size_t>(m), stream);
  else if (s.step == 1)
    bulk_copy(out, element_at(data, s.first), static_cast<size_t>(m), stream);
  else
    copy_row_from_strided(out, data, s.first, s.step, m);
}

// out[t] = c[t] != 0 ? a[t] : b[t] for t < m. Eight at a time, an operand
// is read only for a vector in which some lane chooses it: a host may pass
// an operand that no element chooses without it being touched. Within a
// vector both operands are read where the lanes choose either (they are
// elements of the operands' own shapes); the lanes past the end of the
// stretch read nothing.
void where_stretch(uint32_t* out_words, const Stream& c, const Stream& a, const Stream& b, int32_t m, bool stream) {
  if (c.step == 0) {
    copy_stream(out_words, *element_at(c.data, c.first) != 0 ? a : b, m, stream);
    return;
  }
  int32_t* out = reinterpret_cast<int32_t*>(out_words);
  // Whole vectors past the caches when they fall on 32-byte boundaries.
  stream = stream && common::aligned_head(out) == 0;
  int32_t t = 0;
  for (; t + simd::kLanes <= m; t += simd::kLanes) {
    const i32x8 is_false = simd::eq(load_stream(c, t), simd::zero_i32());
    i32x8 v;
    if (!simd::any(is_false))
      v = load_stream(a, t);
    else if (!simd::any(simd::bit_xor(is_false, simd::splat(int32_t{-1}))))
      v = load_stream(b, t);
    else
      v = simd::select(is_false, load_stream(b, t), load_stream(a, t));
    if (stream)
      simd::store_stream(out + t, v);
    else
      simd::store(out + t, v);
  }
  simd::with_count(m - t, [&](auto count) {
    const i32x8 valid = simd::first_lanes(m - t);
    const i32x8 is_false = simd::bit_and(simd::eq(load_stream(c, t, valid), simd::zero_i32()), valid);
    const i32x8 is_true = simd::and_not(is_false, valid);
    const i32x8 v = simd::select(is_true, load_stream(a, t, is_true), load_stream(b, t, is_false));
    simd::store_first<decltype(count)::value>(out + t, v);
  });
}

// The per-element definition, for records whose output strides are not the
// dense strides of the output extents.
void where_elementwise(const WhereRecord& r, int32_t rank, int32_t begin, int32_t end) {
  uint32_t* out = words(r.output);
  for (int32_t i = begin; i < end; ++i) {
    int32_t ic = 0, ia = 0, ib = 0;
    for (int d = kMaxRank - 1; d >= kMaxRank - rank; --d) {
      const int32_t c = rem32(quot32(i, r.strides_o[d]), r.dims_o[d]);
      ic = wrapping_add(ic, wrapping_mul(rem32(c, r.dims_c[d]), r.strides_c[d]));
      ia = wrapping_add(ia, wrapping_mul(rem32(c, r.dims_a[d]), r.strides_a[d]));
      ib = wrapping_add(ib, wrapping_mul(rem32(c, r.dims_b[d]), r.strides_b[d]));
    }
    out[i] = *element_at(r.condition, ic) != 0 ? *element_at(words(r.a), ia) : *element_at(words(r.b), ib);
  }
}

// One broadcast operand of where: its data and its walk along the output.
struct WhereOperand : common::DenseBroadcast {
  const int32_t* data;

  // Whether the innermost coordinate wraps inside a row (a tiled operand).
  bool streams() const { return dims[0] > 1 && strides[0] != 0; }
  Stream stream() const {
    return {data, wrapping_add(outer, wrapping_mul(coordinate[0], strides[0])), dims[0] == 1 ? 0 : strides[0]};
  }
  void advance_inner(int32_t m) {
    if (!streams()) return;
    coordinate[0] += m;
    if (coordinate[0] == dims[0]) coordinate[0] = 0;
  }
};

void where_range(const WhereRecord& r, int32_t begin, int32_t end) {
  uint32_t* out = words(r.output);
  if (r.rank <= 0) {
    const uint32_t value = r.condition[0] != 0 ? words(r.a)[0] : words(r.b)[0];
    fill_pattern32(out + begin, value, static_cast<size_t>(end - begin) * 4);
    return;
  }
  const int32_t rank = r.rank > kMaxRank ? kMaxRank : r.rank;
  int32_t dims[kMaxRank], dense[kMaxRank];
  WhereOperand ops[3];
  ops[0].load(r.dims_c, r.strides_c, rank);
  ops[1].load(r.dims_a, r.strides_a, rank);
  ops[2].load(r.dims_b, r.strides_b, rank);
  ops[0].data = r.condition;
  ops[1].data = static_cast<const int32_t*>(r.a);
  ops[2].data = static_cast<const int32_t*>(r.b);
  bool regular = true;
  for (int k = 0; k < rank; ++k) {
    dims[k] = r.dims_o[kMaxRank - 1 - k];
    dense[k] = r.strides_o[kMaxRank - 1 - k];
    regular &= dims[k] > 0 && ops[0].dims[k] > 0 && ops[1].dims[k] > 0 && ops[2].dims[k] > 0;
    regular &= k == 0 ? dense[0] == 1 : int64_t{dense[k]} == int64_t{dense[k - 1]} * dims[k - 1];
  }
  if (!regular) return where_elementwise(r, rank, begin, end);

  const bool stream = stream_elements(common::extent_product(dims, rank), end - begin);
  common::Odometer o;
  o.start(dims, rank, begin, ops[0], ops[1], ops[2]);
  common::for_each_run(o, begin, end, [&](int32_t j, int32_t m) {
    // Stretches of the row inside which no operand wraps.
    for (int32_t t = 0; t < m;) {
      int32_t len = m - t;
      for (const WhereOperand& op : ops)
        if (op.streams()) len = min32(len, op.dims[0] - op.coordinate[0]);
      where_stretch(out + j + t, ops[0].stream(), ops[1].stream(), ops[2].stream(), len, stream);
      t += len;
      for (WhereOperand& op : ops) op.advance_inner(len);
    }
  }, ops[0], ops[1], ops[2]);
  if (stream) simd::stream_fence();
}

// ---- one_hot_b32 ------------------------------------------------------------------

void one_hot_elementwise(const OneHotRecord& r, int32_t begin, int32_t end) {
  uint32_t* out = words(r.output);
  for (int32_t i = begin; i < end; ++i) {
    const int32_t q = quot32(i, r.inner_size), n = rem32(i, r.inner_size);
    const int32_t o = quot32(q, r.depth), p = rem32(q, r.depth);
    const int32_t v = wrap_index(*element_at(r.indices, wrapping_add(wrapping_mul(o, r.inner_size), n)), r.wrap_extent);
    out[i] = p == v ? r.on_value : r.off_value;
  }
}

// With inner_size 1 each stretch of a row is one fill and at most one store;
// otherwise each (outer, class) stretch of inner positions compares eight
// indexes at a time with the class.
void one_hot_range(const OneHotRecord& r, int32_t begin, int32_t end) {
  const int32_t inner = r.inner_size, depth = r.depth;
  if (inner <= 0 || depth <= 0) return one_hot_elementwise(r, begin, end);
  uint32_t* out = words(r.output);
  const int32_t q = begin / inner;
  int32_t n = begin % inner, o = q / depth, p = q % depth;
  if (inner == 1) {
    // A streaming job stores whole rows past the caches, built in registers
    // (a store into a line just streamed out would fetch it back). The
    // record gives one outer slab of the output, the range another part.
    const bool stream = stream_elements(size_t{static_cast<uint32_t>(depth)}, end - begin) && depth >= 64;
    const i32x8 on = simd::splat(static_cast<int32_t>(r.on_value));
    const i32x8 off = simd::splat(static_cast<int32_t>(r.off_value));
    for (int32_t j = begin; j < end;) {
      const int32_t m = min32(end - j, depth - p);
      const int32_t v = wrap_index(*element_at(r.indices, o), r.wrap_extent);
      if (stream && common::aligned_head(out + j) == 0 && m % simd::kLanes == 0) {
        const i32x8 target = simd::splat(wrapping_sub(v, p));
        for (int32_t t = 0; t < m; t += simd::kLanes) {
          const i32x8 at = simd::add(simd::lane_index(), simd::splat(t));
          simd::store_stream(reinterpret_cast<int32_t*>(out + j + t), simd::select(simd::eq(at, target), on, off));
        }
      } else {
        fill_pattern32(out + j, r.off_value, static_cast<size_t>(m) * 4);
        if (v >= p && v - p < m) out[j + (v - p)] = r.on_value;
      }
      j += m;
      p = 0;
      ++o;
    }
    if (stream) simd::stream_fence();
    return;
  }
  const i32x8 on = simd::splat(static_cast<int32_t>(r.on_value));
  const i32x8 off = simd::splat(static_cast<int32_t>(r.off_value));
  const i32x8 wrap = simd::splat(r.wrap_extent);
  for (int32_t j = begin; j < end;) {
    const int32_t m = min32(end - j, inner - n);
    const int32_t* idx = element_at(r.indices, wrapping_add(wrapping_mul(o, inner), n));
    int32_t* dst = reinterpret_cast<int32_t*>(out + j);
    const i32x8 cls = simd::splat(p);
    auto one_hot = [&](i32x8 v) {
      v = simd::add(v, simd::bit_and(simd::gt(simd::zero_i32(), v), wrap));
      return simd::select(simd::eq(v, cls), on, off);
    };
    int32_t t = 0;
    for (; t + simd::kLanes <= m; t += simd::kLanes) simd::store(dst + t, one_hot(simd::load(idx + t)));
    simd::with_count(m - t, [&](auto count) {
      constexpr int32_t k = decltype(count)::value;
      simd::store_first<k>(dst + t, one_hot(simd::load_first<k>(idx + t)));
    });
    j += m;
    n += m;
    if (n == inner) {
      n = 0;
      if (++p == depth) {
        p = 0;
        ++o;
      }
    }
  }
}

// ---- triangle_upper_b32, triangle_lower_b32 ----------------------------------------

// z = max(0, min(row_length, x)).
inline int32_t clamp_to_row(int32_t x, int32_t row_length) {
  const int32_t z = x < row_length ? x : row_length;
  return z > 0 ? z : 0;
}

// The parts of a row: tested, then filled or copied; in place (output ==
// input) the copied part is already there.
inline void zero_part(uint32_t* dst, int32_t count, bool stream) {
  if (dst == nullptr) runtime::raise(kArgumentNullException, "destination");
  bulk_fill(dst, 0, static_cast<size_t>(count), stream);
}
inline void copy_part(uint32_t* dst, const uint32_t* src, int32_t count, bool stream) {
  if (dst == nullptr) runtime::raise(kArgumentNullException, "destination");
  if (src == nullptr) runtime::raise(kArgumentNullException, "source");
  if (dst != src) bulk_copy(dst, src, static_cast<size_t>(count), stream);
}

// The record gives one matrix of the stack, the range its rows.
inline bool stream_rows(const TriangleRecord& r, int32_t begin, int32_t end) {
  if (r.row_length <= 0) return false;
  const int64_t row_length = r.row_length;
  return stream_elements(r.rows > 0 ? static_cast<size_t>(r.rows * row_length) : 0, (end - begin) * row_length);
}

void triangle_upper_range(const TriangleRecord& r, int32_t begin, int32_t end) {
  const int32_t length = r.row_length;
  const bool stream = stream_rows(r, begin, end);
  for (int32_t g = begin; g < end; ++g) {
    const int32_t z = clamp_to_row(wrapping_add(rem32(g, r.rows), r.diagonal), length);
    const int32_t row = wrapping_mul(g, length);
    if (z > 0) zero_part(element_at(words(r.output), row), z, stream);
    if (length - z > 0)
      copy_part(element_at(words(r.output), wrapping_add(row, z)), element_at(words(r.input), wrapping_add(row, z)),
                length - z, stream);
  }
  if (stream) simd::stream_fence();
}

void triangle_lower_range(const TriangleRecord& r, int32_t begin, int32_t end) {
  const int32_t length = r.row_length;
  const bool stream = stream_rows(r, begin, end);
  for (int32_t g = begin; g < end; ++g) {
    const int32_t z = clamp_to_row(wrapping_add(wrapping_add(rem32(g, r.rows), r.diagonal), 1), length);
    const int32_t row = wrapping_mul(g, length);
    if (z > 0) copy_part(element_at(words(r.output), row), element_at(words(r.input), row), z, stream);
    if (length - z > 0) zero_part(element_at(words(r.output), wrapping_add(row, z)), length - z, stream);
  }
  if (stream) simd::stream_fence();
}

}  // namespace

TK_PARALLEL_FOR_BODY(where_b32, WhereRecord, where_range)
TK_PARALLEL_FOR_BODY(one_hot_b32, OneHotRecord, one_hot_range)
TK_PARALLEL_FOR_BODY(triangle_upper_b32, TriangleRecord, triangle_upper_range)
TK_PARALLEL_FOR_BODY(triangle_lower_b32, TriangleRecord, triangle_lower_range)

}  // namespace tk::kernels
