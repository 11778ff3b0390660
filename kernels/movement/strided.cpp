// Copies between a dense tensor and a strided view of another: expand (with
// broadcast and tiling), strided slices and their assignment, strided copies
// (transposes) and block copies for concatenation and splitting. Elements are
// moved as 32-bit patterns; index arithmetic is signed 32-bit and wraps.
//
// Each range is decomposed into axis counters once and then walked like an
// odometer, a run along the innermost axis at a time: unit-step runs become
// block copies, other steps gathers. A transpose (an output row read with a
// large step while the next output axis has step 1) goes through 8 x 8 blocks
// transposed in registers, up to 64 output rows at a time, so that each
// input cache line is used whole while it is in cache; so does a
// permutation that moves the input's contiguous axis further out, with the
// output rows of one pass one or more output axes apart. Jobs with a large
// output store past the caches (kernels/common/streaming.h).
#include "kernels/common/odometer.h"
#include "kernels/movement/index_math.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

using namespace movement;

using common::min32;

// Counters of a dense index over a view's axes (entry 0 innermost) and the
// wrapped sum of counter x stride. The counters are those of the view
// mapping, so the outermost axis wraps too.
struct ViewCursor : common::Odometer {
  int32_t strides[kMaxRank];
  int32_t offset;

  // Splits dense index j; false when an extent in use is not positive (no
  // such view addresses anything). A rank of 0 or 1 uses axis 0 alone.
  bool start(const int32_t* d, const int32_t* s, int32_t r, int32_t j) {
    const int32_t axes = common::axes_in_use(r);
    for (int k = 0; k < axes; ++k) {
      if (d[k] <= 0) return false;
      strides[k] = s[k];
    }
    offset = 0;
    common::StridedOffset follow = follower();
    Odometer::start(d, axes, j, follow);
    return true;
  }

  // What keeps `offset` in step with the counters.
  common::StridedOffset follower() { return {dims, strides, offset}; }
};

inline uint32_t* words(void* p) { return static_cast<uint32_t*>(p); }
inline const uint32_t* words(const void* p) { return static_cast<const uint32_t*>(p); }

// ---- expand_b32 -----------------------------------------------------------------

// The per-element definition, for records whose output strides are not the
// dense strides of the output extents (no host builds them, but they are
// still followed exactly).
void expand_elementwise(const ExpandRecord& r, int32_t rank, int32_t begin, int32_t end) {
  const uint32_t* in = words(r.input);
  uint32_t* out = words(r.output);
  for (int32_t i = begin; i < end; ++i) {
    int32_t index = 0;
    for (int d = kMaxRank - 1; d >= kMaxRank - rank; --d) {
      const int32_t c = rem32(quot32(i, r.strides_o[d]), r.dims_o[d]);
      index = wrapping_add(index, wrapping_mul(rem32(c, r.dims_x[d]), r.strides_x[d]));
    }
    out[i] = *element_at(in, index);
  }
}

// out[t], t < m, from input coordinates e0, e0 + 1, ... along the innermost
// axis (wrapping at x0, the input extent), at `outer` plus e x step.
void expand_row(uint32_t* out, const uint32_t* in, int32_t outer, int32_t e0, int32_t x0, int32_t step,
                int32_t m, bool stream) {
  if (x0 == 1 || step == 0) {
    bulk_fill(out, *element_at(in, outer), static_cast<size_t>(m), stream);
    return;
  }
  for (int32_t t = 0; t < m;) {
    const int32_t len = min32(m - t, x0 - e0);
    const int32_t first = wrapping_add(outer, wrapping_mul(e0, step));
    if (step == 1)
      bulk_copy(out + t, element_at(in, first), static_cast<size_t>(len), stream);
    else
      copy_row_from_strided(out + t, in, first, step, len);
    t += len;
    e0 = 0;
  }
}

void expand_range(const ExpandRecord& r, int32_t begin, int32_t end) {
  uint32_t* out = words(r.output);
  const uint32_t* in = words(r.input);
  if (r.rank <= 0) {
    // The record gives no extent; the range is what is known of the output.
    const bool stream = common::stream_elements(0, end - begin);
    bulk_fill(out + begin, in[0], static_cast<size_t>(end - begin), stream);
    if (stream) simd::stream_fence();
    return;
  }
  const int32_t rank = r.rank > kMaxRank ? kMaxRank : r.rank;
  const bool stream = common::stream_elements(common::extent_product(r.dims_o + kMaxRank - rank, rank), end - begin);
  // Innermost first from here on.
  int32_t dims[kMaxRank], dense[kMaxRank];
  common::DenseBroadcast x;
  x.load(r.dims_x, r.strides_x, rank);
  bool regular = true;
  for (int k = 0; k < rank; ++k) {
    dims[k] = r.dims_o[kMaxRank - 1 - k];
    dense[k] = r.strides_o[kMaxRank - 1 - k];
    regular &= dims[k] > 0 && x.dims[k] > 0;
    regular &= k == 0 ? dense[0] == 1 : int64_t{dense[k]} == int64_t{dense[k - 1]} * dims[k - 1];
  }
  if (!regular) return expand_elementwise(r, rank, begin, end);

  // With dense output strides the output coordinates of i + 1 are those of i
  // counted on by one, and the input coordinate along each axis counts with
  // them, wrapping at its own extent.
  common::Odometer o;
  o.start(dims, rank, begin, x);
  common::for_each_run(o, begin, end, [&](int32_t j, int32_t m) {
    expand_row(out + j, in, x.outer, x.coordinate[0], x.dims[0], x.strides[0], m, stream);
  }, x);
  if (stream) simd::stream_fence();
}

// ---- strided_slice_b32, strided_slice_assign_b32 ---------------------------------

// Walks view positions [begin, end) in runs along the innermost view axis:
// run(j, first, step, m, stream) for the m positions from j, which are the
// elements first, first + step, ... of the viewed tensor. Both slice kernels
// move these runs, one out of the view and one into it.
template <typename Run>
void for_each_view_run(const StridedSliceRecord& r, int32_t begin, int32_t end, Run&& run) {
  ViewCursor v;
  if (!v.start(r.view_dims, r.view_strides, r.rank, begin)) return;
  const bool stream = common::stream_elements(common::extent_product(v.dims, v.rank), end - begin);
  common::StridedOffset follow = v.follower();
  common::for_each_run(v, begin, end, [&](int32_t j, int32_t m) {
    run(j, wrapping_add(r.view_offset, v.offset), v.strides[0], m, stream);
  }, follow);
  if (stream) simd::stream_fence();
}

void slice_range(const StridedSliceRecord& r, int32_t begin, int32_t end) {
  uint32_t* out = words(r.output);
  const uint32_t* in = words(r.input);
  for_each_view_run(r, begin, end, [&](int32_t j, int32_t first, int32_t step, int32_t m, bool stream) {
    if (step == 1)
      checked_copy(element_at(out, j), element_at(in, first), static_cast<size_t>(m), stream);
    else
      copy_row_from_strided(out + j, in, first, step, m);
  });
}

void slice_assign_range(const StridedSliceRecord& r, int32_t begin, int32_t end) {
  uint32_t* out = words(r.output);
  const uint32_t* in = words(r.input);
  for_each_view_run(r, begin, end, [&](int32_t j, int32_t first, int32_t step, int32_t m, bool stream) {
    if (step == 1)
      checked_copy(element_at(out, first), element_at(in, j), static_cast<size_t>(m), stream);
    else
      copy_row_to_strided(out, in + j, first, step, m);
  });
}

// ---- strided_copy_b32 -------------------------------------------------------------

// Output rows transposed together: each pass over 16 output columns reads
// this many consecutive elements (four lines) of 16 input rows and uses
// them whole, so every input line is fetched once; all 64 lines of the next
// pass are asked for while one is moved (transpose_rows), and the output
// lines written between two visits of an output row stay few.
constexpr int32_t kTransposeRows = 64;
// A permutation's output rows transposed together (see permute_rows): each
// pass reads this many consecutive elements of each input row, and the next
// pass the elements that follow them in the input, a full line each.
constexpr int32_t kPermuteRows = 64;
constexpr int32_t kLineElements = 16;  // 4-byte elements in a 64-byte cache line
// Passes of at least this many rows put their blocks on the input's 32-byte
// grid (see transpose_rows).
constexpr int32_t kGridRows = 32;

// The 8 x 8 block at output rows r0 .. r0 + 7, columns i .. i + 7: output
// (r, i + c) = input[column + c * step + r], column = offset + i * step.
// Unless `whole`, only the rows set in `valid_rows` are read; the others come out 0.
template <bool whole>
inline void transpose_block(simd::i32x8 block[8], const int32_t* src, int32_t column, int32_t step, int32_t r0,
                            simd::i32x8 valid_rows) {
  for (int c = 0; c < simd::kLanes; ++c) {
    const int32_t* p = element_at(src, wrapping_add(column, wrapping_add(wrapping_mul(c, step), r0)));
    block[c] = whole ? simd::load(p) : simd::load_masked(p, valid_rows);
  }
  simd::transpose8x8(block);
}

// A lead of rows known to be 0 at compile time.
struct NoLead {
  constexpr operator int32_t() const { return 0; }
};

// Stores columns [lo, hi) of the 8 columns i .. i + 7 held in v.
inline void store_columns(int32_t* row, int32_t i, simd::i32x8 v, int32_t lo, int32_t hi, bool stream) {
  if (i >= lo && i + simd::kLanes <= hi) return stream ? simd::store_stream(row + i, v) : simd::store(row + i, v);
  alignas(32) int32_t columns[simd::kLanes];
  simd::store(columns, v);
  for (int32_t c = lo > i ? lo : i; c < hi && c < i + simd::kLanes; ++c) row[c] = columns[c - i];
}

// Output rows 0 .. rows - 1 of `width` elements, `pitch` elements apart
// from `out` on, row 0 from column `first_lo` on and the last row up to
// column `last_hi`: output (r, i) is input[offset + r + i * step], i.e. rows
// are consecutive in the input and columns `step` apart. Pairs of 8 x 8
// blocks side by side are transposed in registers and stored as whole
// 16-element stretches of each output row, so that no output cache line is
// left half written for a later pass (with power-of-two row lengths those
// lines share one cache set and would be evicted in between). The blocks of
// rows sit on the input's 32-byte grid where the step keeps every column on
// it: each load is then one aligned vector, the first and last partly
// masked. The last width mod 8 columns are gathered.
//
// With kWhole all `width` columns are written and streamed stores fenced.
// Otherwise only the columns [part.begin, part.end), and while their last
// strip is moved the first strip of the rows at offset + part.next_delta
// (the caller's next call, when not 0) is fetched; the caller fences. Each
// form is its own function: inlined into its caller, the loop of either
// lost a sixth of its speed.
struct Columns {
  int32_t begin, end, next_delta;
};
template <bool kWhole>
[[gnu::noinline]] void transpose_rows(uint32_t* out, size_t pitch, const uint32_t* in, int32_t offset, int32_t step, int32_t width,
                    int32_t rows, int32_t first_lo, int32_t last_hi, bool stream_job, Columns part) {
  const Columns cols = kWhole ? Columns{0, width, 0} : part;
  int32_t* dst = reinterpret_cast<int32_t*>(out);
  const int32_t* src = reinterpret_cast<const int32_t*>(in);
  // A streaming job stores whole vectors past the caches when every row
  // starts 32-byte aligned and has no columns left over: each output line
  // is then written whole in one pass and not read again.
  const bool stream = stream_job && width % simd::kLanes == 0 && pitch % simd::kLanes == 0 &&
                      common::aligned_head(out) == 0;
  // Rows before row 0 in the first block: the input elements from the
  // 32-byte boundary below row 0's. Fewer rows than a few blocks keep
  // blocks from row 0, where the grid would add a block to each strip.
  const auto* row0 = element_at(src, offset);
  const int32_t row_lead = rows >= kGridRows && step % simd::kLanes == 0 && reinterpret_cast<uintptr_t>(row0) % 4 == 0
                               ? static_cast<int32_t>((simd::kLanes - common::aligned_head(row0)) % simd::kLanes)
                               : 0;
  auto lo_of = [&](int32_t r) { return r == 0 ? first_lo : 0; };
  auto hi_of = [&](int32_t r) { return r == rows - 1 ? last_hi : width; };
  // `lead` is a run-time count or NoLead, with which the common aligned
  // case compiles to the loop without the masked first block.
  auto strip = [&](int32_t i, int32_t blocks, auto lead) {
    const int32_t left = wrapping_add(offset, wrapping_mul(i, step));
    const int32_t right = wrapping_add(left, wrapping_mul(simd::kLanes, step));
    // The rows of the next strip, up to eight lines each: with short rows
    // the processor's own prefetcher has too little of each row to follow.
    const bool next_strip = i + 4 * simd::kLanes <= cols.end;
    if (next_strip || cols.next_delta != 0) {
      const int32_t ahead = next_strip ? wrapping_add(left, wrapping_mul(2 * simd::kLanes, step))
                                       : wrapping_add(wrapping_add(offset, cols.next_delta), wrapping_mul(cols.begin, step));
      for (int c = 0; c < 2 * simd::kLanes; ++c)
        for (int32_t e = -lead; e < rows && e < 8 * kLineElements; e += kLineElements)
          simd::prefetch(element_at(src, wrapping_add(ahead, wrapping_add(wrapping_mul(c, step), e))));
    }
    for (int32_t r0 = -lead; r0 < rows; r0 += simd::kLanes) {
      const int32_t lo = r0 < 0 ? -r0 : 0, hi = min32(simd::kLanes, rows - r0);
      simd::i32x8 a[simd::kLanes], b[simd::kLanes];
      if (lo == 0 && hi == simd::kLanes) {
        transpose_block<true>(a, src, left, step, r0, simd::splat(0));
        if (blocks == 2) transpose_block<true>(b, src, right, step, r0, simd::splat(0));
      } else {
        const simd::i32x8 valid_rows = simd::and_not(simd::first_lanes(lo), simd::first_lanes(hi));
        transpose_block<false>(a, src, left, step, r0, valid_rows);
        if (blocks == 2) transpose_block<false>(b, src, right, step, r0, valid_rows);
      }
      for (int32_t t = lo; t < hi; ++t) {
        const int32_t r = r0 + t;
        int32_t* row = dst + static_cast<size_t>(r) * pitch;
        const int32_t c_lo = lo_of(r), c_hi = hi_of(r);
        store_columns(row, i, a[t], c_lo, c_hi, stream);
        if (blocks == 2) store_columns(row, i + simd::kLanes, b[t], c_lo, c_hi, stream);
      }
    }
  };
  int32_t i = cols.begin;
  auto strips = [&](auto lead) {
    for (; i + 2 * simd::kLanes <= cols.end; i += 2 * simd::kLanes) strip(i, 2, lead);
    if (i + simd::kLanes <= cols.end) strip(i, 1, lead), i += simd::kLanes;
  };
  if (row_lead == 0)
    strips(NoLead{});
  else
    strips(row_lead);
  if (kWhole && stream) simd::stream_fence();
  if (i == cols.end) return;
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t lo = lo_of(r) > i ? lo_of(r) : i, hi = hi_of(r) < cols.end ? hi_of(r) : cols.end;
    if (hi > lo)
      copy_row_from_strided(out + static_cast<size_t>(r) * pitch + lo, in,
                            wrapping_add(offset, wrapping_add(r, wrapping_mul(lo, step))), step, hi - lo);
  }
}

// The view axis m > 1 along which the input is contiguous while output rows
// read with a step, or 0: a permutation that moves the input's innermost
// axis to the output's axis m (with axes 1 .. m - 1 between them in the
// output). Axis 1 itself is the plain transpose above.
int32_t permuted_axis(const ViewCursor& v) {
  if (v.dims[0] < simd::kLanes || v.strides[0] == 1) return 0;
  for (int32_t k = 2; k < v.rank; ++k)
    if (v.strides[k] == 1) return k;
  return 0;
}

// Whole output rows [row_begin, row_end) of a view with a permuted axis m
// (the view's extents and steps in v). With M rows for each step along
// axis m (the product of the extents of axes 1 .. m - 1), output row
// (a, c, t) -- block a of the axes above m, c along axis m, t over the
// axes between -- is transposed together with the rows of the next values
// of c, which read the next elements of the same input rows: for each t,
// the rows c in the range form one stretch, M rows apart in the output.
void permute_rows(const ViewCursor& v, int32_t m, uint32_t* out, const uint32_t* in, int64_t row_begin,
                  int64_t row_end, bool stream) {
  const int32_t width = v.dims[0], step = v.strides[0];
  int64_t between = 1;  // M
  for (int32_t k = 1; k < m; ++k) between *= v.dims[k];
  const int64_t block_rows = between * v.dims[m];
  for (int64_t a = row_begin / block_rows; a * block_rows < row_end; ++a) {
    const int64_t x0 = row_begin > a * block_rows ? row_begin - a * block_rows : 0;
    const int64_t x1 = row_end - a * block_rows < block_rows ? row_end - a * block_rows : block_rows;
    int32_t above = 0;
    int64_t q = a;
    for (int32_t k = m + 1; k < v.rank; ++k) {
      above = wrapping_add(above, wrapping_mul(static_cast<int32_t>(q % v.dims[k]), v.strides[k]));
      q /= v.dims[k];
    }
    // Stretches of kPermuteRows values of c, each over every t: the rows
    // written are then continued by the next t's, and each input line read
    // is used whole. The stretches lie on a grid of c from 0, whatever the
    // range, so that ranges cutting a stretch share its lines.
    const int64_t c_lo = x0 / between, c_hi = (x1 + between - 1) / between;
    // Within a stretch, a strip of columns at a time over every t: the
    // input lines of one t (all columns of one strip, the same rows)
    // differ only in the far-apart column steps and, with power-of-two
    // shapes, share a few cache sets; the next t's lie in other sets, so
    // they are fetched while this t's are moved.
    const int32_t chunk = between > 1 ? 2 * simd::kLanes : width;
    for (int64_t c0 = c_lo - c_lo % kPermuteRows; c0 < c_hi; c0 += kPermuteRows) {
      for (int32_t cb = 0; cb < width; cb += chunk) {
        const int32_t ce = width - cb > chunk ? cb + chunk : width;
        int32_t count[kMaxRank] = {};
        int32_t middle = 0;
        for (int64_t t = 0; t < between; ++t) {
          const int32_t here = middle;
          for (int32_t k = 1; k < m; ++k) {
            middle = wrapping_add(middle, v.strides[k]);
            if (++count[k] < v.dims[k]) break;
            middle = wrapping_sub(middle, wrapping_mul(v.dims[k], v.strides[k]));
            count[k] = 0;
          }
          // The c in [c0, c0 + kPermuteRows) with a * block_rows + c * M + t
          // in [row_begin, row_end).
          int64_t lo = x0 <= t ? 0 : (x0 - t + between - 1) / between;
          int64_t hi = x1 <= t ? 0 : (x1 - t + between - 1) / between;
          lo = lo > c0 ? lo : c0;
          hi = hi < c0 + kPermuteRows ? hi : c0 + kPermuteRows;
          if (hi > lo) {
            const size_t first_row = static_cast<size_t>(a * block_rows + lo * between + t);
            const Columns cols{cb, ce, t + 1 < between ? wrapping_sub(middle, here) : 0};
            transpose_rows<false>(out + first_row * static_cast<size_t>(width), static_cast<size_t>(between * width), in,
                           wrapping_add(wrapping_add(above, here), static_cast<int32_t>(lo)), step, width,
                           static_cast<int32_t>(hi - lo), 0, width, stream, cols);
          }
        }
        if (stream) simd::stream_fence();
      }
    }
  }
}

void strided_copy_range(const StridedCopyRecord& r, int32_t begin, int32_t end) {
  ViewCursor v;
  if (!v.start(r.view_dims, r.view_strides, r.rank, begin)) return;
  uint32_t* out = words(r.output);
  const uint32_t* in = words(r.input);
  const int32_t width = v.dims[0], step = v.strides[0];
  const bool stream = common::stream_elements(common::extent_product(v.dims, v.rank), end - begin);
  // A transpose: output rows read with a step, the next axis with step 1.
  if (v.rank >= 2 && v.strides[1] == 1 && width >= simd::kLanes && step != 1) {
    for (int32_t j = begin; j < end;) {
      // Rows from the one holding j, to the end of axis 1, of the range or
      // of a group, whichever comes first; the range may start and end
      // inside a row. Groups lie on a grid of axis 1 from 0, whatever the
      // range: a group's input stretch then starts and ends on whole lines,
      // which no other group of the range reads again.
      const int32_t h = v.count[0];
      const int64_t span = int64_t{h} + (end - j);
      const int64_t rows_in_range = (span + width - 1) / width;
      const int32_t group_left = min32(kTransposeRows - v.count[1] % kTransposeRows, v.dims[1] - v.count[1]);
      const int32_t rows = static_cast<int32_t>(rows_in_range < group_left ? rows_in_range : group_left);
      const int32_t last_hi = rows == rows_in_range ? static_cast<int32_t>(span - int64_t{rows - 1} * width) : width;
      const int32_t row_offset = wrapping_sub(v.offset, wrapping_mul(h, step));
      transpose_rows<true>(out + (j - h), static_cast<size_t>(width), in, row_offset, step, width, rows, h, last_hi,
                           stream, Columns{});
      const int32_t done = (rows - 1) * width + last_hi - h;
      j += done;
      if (j < end && !v.start(r.view_dims, r.view_strides, r.rank, j)) return;
    }
    return;
  }
  // Runs along axis 0 from j to `stop`, copied or gathered one by one.
  auto runs = [&](int32_t j, int32_t stop) {
    common::StridedOffset follow = v.follower();
    common::for_each_run(v, j, stop, [&](int32_t at, int32_t m) {
      if (step == 1)
        bulk_copy(out + at, element_at(in, v.offset), static_cast<size_t>(m), stream);
      else
        copy_row_from_strided(out + at, in, v.offset, step, m);
    }, follow);
  };
  if (const int32_t m = permuted_axis(v); m != 0) {
    // The whole rows of the range go through the transposes; the parts of
    // rows at its two ends are gathered.
    const int32_t first_whole = v.count[0] == 0 ? begin : min32(end, begin + (width - v.count[0]));
    const int32_t last_whole = first_whole + (end - first_whole) / width * width;
    runs(begin, first_whole);
    if (last_whole > first_whole) {
      permute_rows(v, m, out, in, first_whole / width, last_whole / width, stream);
      if (last_whole < end && !v.start(r.view_dims, r.view_strides, r.rank, last_whole)) return;
    }
    runs(last_whole, end);
  } else {
    runs(begin, end);
  }
  if (stream) simd::stream_fence();
}

// ---- copy_blocks_b32 --------------------------------------------------------------

void copy_blocks_range(const CopyBlocksRecord& r, int32_t begin, int32_t end) {
  const int32_t bytes = static_cast<int32_t>(static_cast<uint32_t>(r.block_length) * 4u);
  if (bytes <= 0) return;
  uint32_t* out = words(r.output);
  const uint32_t* in = words(r.input);
  // The block count is the index space, not in the record: the range's
  // blocks are what is known of the output.
  const bool stream = common::stream_elements(0, int64_t{end - begin} * (bytes / 4));
  for (int32_t b = begin; b < end; ++b) {
    checked_copy(element_at(out, wrapping_add(r.output_offset, wrapping_mul(b, r.output_stride))),
                 element_at(in, wrapping_add(r.input_offset, wrapping_mul(b, r.input_stride))),
                 static_cast<size_t>(bytes) / 4, stream);
  }
  if (stream) simd::stream_fence();
}

}  // namespace

TK_PARALLEL_FOR_BODY(expand_b32, ExpandRecord, expand_range)
TK_PARALLEL_FOR_BODY(strided_slice_b32, StridedSliceRecord, slice_range)
TK_PARALLEL_FOR_BODY(strided_slice_assign_b32, StridedSliceRecord, slice_assign_range)
TK_PARALLEL_FOR_BODY(strided_copy_b32, StridedCopyRecord, strided_copy_range)
TK_PARALLEL_FOR_BODY(copy_blocks_b32, CopyBlocksRecord, copy_blocks_range)

}  // namespace tk::kernels
