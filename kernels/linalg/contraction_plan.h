// Bringing a matmul or reduce-sum record to its canonical form and choosing,
// from that form, the loops of gemm_microkernel.h that serve it. Kept apart
// from the kernels so that the tests can ask which layouts take which path.
//
// The canonical form of an index space (once per range, at most 8 axes):
//  - axes of extent 1 are dropped (their coordinate is 0 for every index);
//  - neighbouring axes are merged wherever the outer one continues the inner
//    one in every operand and in the index: outer divisor = inner divisor x
//    inner extent and, for each operand, outer stride = inner stride x inner
//    extent. The merged axis has the inner divisor and stride and the
//    product of the extents; its coordinate times its stride is the sum of
//    the two axes' terms, so every offset keeps its value.
//
// From the canonical output space:
//  - the innermost axis (divisor 1) is the columns of a matrix. The operand
//    that does not move along it supplies the rows (when neither moves, a);
//    the other is the column operand. When both move, every output is a
//    dot product of its own (a batch of 1 x 1 products, "dot lanes").
//  - the first axis outside it along which the column operand does not move
//    is the rows; the axes between (inner batch axes, stepping either
//    operand or both) must keep their coordinate along each row of columns
//    and repeat with every row. Without such an axis a matrix is one row.
//  - every other axis is a batch axis, stepping either operand or both with
//    any stride; its divisor must be a multiple of the block of rows, inner
//    batches and columns, so that the batch offsets are constant over it.
// From the canonical reduction space:
//  - the innermost axis (divisor 1) is the run of terms the loops sum with
//    one stride (k); when its extent is below reduce_size, the outer axes
//    (divisors multiples of the run) step the operands from one run to the
//    next, and each run resumes from the partial sums of the one before,
//    stored in float32, which changes no bit;
//  - a reduction space with no axis of extent > 1 is one run of terms at
//    offset 0.
//
// The general path, which follows the definition literally, remains for the
// records that are not such a product or sum:
//  - an index space whose innermost axis of extent > 1 has a divisor other
//    than 1 (outputs or terms repeated in groups), an outer axis whose
//    divisor is not a multiple of the matrix or the run (interleaved
//    index spaces), or an extent or divisor below 1 in an axis in use;
//  - offsets that may wrap in 32 bits: the loops form offsets in 64 bits,
//    which equal the record's wrapping ones only when no partial sum of
//    |stride| x (extent - 1) over all axes passes 2^31 - 1.
#pragma once
#include <cstdint>

#include "tk/records.h"

namespace tk::kernels::contraction {

inline constexpr int32_t kAxes = kMaxRank;

// The first array entry an index space of rank `rank` reads. Ranks outside
// 0..8 are the host's fault; they are clamped so that no entry outside the
// arrays is read.
inline int32_t first_axis(int32_t rank) { return kAxes - (rank < 0 ? 0 : (rank > kAxes ? kAxes : rank)); }

inline int64_t magnitude(int64_t v) { return v < 0 ? -v : v; }

// One axis of a canonical index space, with the strides of up to two
// operands (a, b; a reduce-sum's input is a).
struct Axis {
  int64_t dim, divisor;
  int64_t stride[2];
};

// The axes of extent > 1, innermost first, merged where they compose.
struct Space {
  int32_t count = 0;
  Axis axis[kAxes];
};

// Fills `s` from a record's arrays; false if an axis in use has an extent
// or a divisor below 1.
inline bool canonical_space(int32_t rank, const int32_t* dims, const int32_t* divisors, const int32_t* strides_a,
                            const int32_t* strides_b, Space& s) {
  s.count = 0;
  for (int32_t d = kAxes - 1; d >= first_axis(rank); --d) {
    if (dims[d] == 1) continue;
    if (dims[d] < 1 || divisors[d] < 1) return false;
    const Axis next{dims[d], divisors[d], {strides_a[d], strides_b ? strides_b[d] : 0}};
    if (s.count > 0) {
      Axis& inner = s.axis[s.count - 1];
      if (next.divisor == inner.divisor * inner.dim && next.stride[0] == inner.stride[0] * inner.dim &&
          next.stride[1] == inner.stride[1] * inner.dim) {
        inner.dim *= next.dim;
        continue;
      }
    }
    s.axis[s.count++] = next;
  }
  return true;
}

// Adds |stride| * (extent - 1) of every axis of `s` for operand `op`.
inline int64_t reach(const Space& s, int op) {
  int64_t total = 0;
  for (int32_t t = 0; t < s.count; ++t) total += magnitude(s.axis[t].stride[op]) * (s.axis[t].dim - 1);
  return total;
}

// The runs of terms of the reduction: `k` terms per run at strides k_a and
// k_b; `runs` > 1 when outer reduction axes step the operands between runs.
struct Runs {
  int64_t k = 0, runs = 1;
  int64_t k_a = 0, k_b = 0;
};

inline bool plan_runs(const Space& s, int32_t size, Runs& r) {
  if (size < 1) return false;  // no terms: the kernels fill zeros before planning
  if (s.count == 0) {
    r = {size, 1, 0, 0};
    return true;
  }
  const Axis& inner = s.axis[0];
  if (inner.divisor != 1) return false;
  r.k = inner.dim < size ? inner.dim : size;
  r.runs = (size + r.k - 1) / r.k;
  r.k_a = inner.stride[0];
  r.k_b = inner.stride[1];
  for (int32_t t = 1; t < s.count; ++t)
    if (s.axis[t].divisor % r.k != 0) return false;
  return true;
}

// Offsets cannot wrap: every partial sum of the record's offsets is within
// +-(2^31 - 1) for both operands.
inline bool within_int32(const Space& out, const Space& reduce) {
  return reach(out, 0) + reach(reduce, 0) <= 0x7fffffff && reach(out, 1) + reach(reduce, 1) <= 0x7fffffff;
}

// The main loop of a matrix: register tiles with a packed column operand,
// lanes streamed from the column operand (its columns contiguous), lanes
// fed through 8 x 8 transposes (each column's terms contiguous), lanes read
// at any stride, or dot products.
enum class Loop { tiles, stream, transposed, strided, dot };

struct MatmulPlan {
  int64_t m = 1, n = 1;  // rows and columns of each matrix
  int64_t inner = 1;     // inner batches between a row's columns and the next row
  int64_t k = 0;         // terms per output (reduce_size)
  bool rows_from_b = false;  // the row operand is b and the column operand a
  int64_t r_m = 0, r_n = 0, r_k = 0;  // strides of the row operand (r_n: dot lanes only)
  int64_t c_n = 0, c_k = 0;           // strides of the column operand
  Runs runs;
  Loop loop = Loop::tiles;
};

// The loop of one row of columns (a rectangle of one row, or dot lanes).
inline Loop row_loop(const MatmulPlan& p) {
  if (p.r_n != 0) return Loop::dot;
  if (p.c_n == 1) return Loop::stream;
  if (p.c_k == 1) return Loop::transposed;
  return Loop::tiles;
}

// Whether the batch axes (from `first` on) keep their offsets constant over
// matrices of `matrix` outputs.
inline bool batches_fit(const Space& out, int32_t first, int64_t matrix) {
  for (int32_t t = first; t < out.count; ++t)
    if (out.axis[t].divisor % matrix != 0) return false;
  return true;
}

inline bool plan_matmul(const MatmulRecord& r, MatmulPlan& p) {
  Space out, reduce;
  if (!canonical_space(r.out_rank, r.out_dims, r.out_divisors, r.out_strides_a, r.out_strides_b, out)) return false;
  if (!canonical_space(r.reduce_rank, r.reduce_dims, r.reduce_divisors, r.reduce_strides_a, r.reduce_strides_b,
                       reduce))
    return false;
  if (!within_int32(out, reduce) || !plan_runs(reduce, r.reduce_size, p.runs)) return false;
  p = MatmulPlan{.k = r.reduce_size, .runs = p.runs};
  int32_t used = 0;  // axes taken by the matrix
  if (out.count > 0) {
    const Axis& cols = out.axis[0];
    if (cols.divisor != 1) return false;
    p.n = cols.dim;
    // The column operand is the one that moves along the columns.
    p.rows_from_b = cols.stride[0] != 0 && cols.stride[1] == 0;
    const int c = p.rows_from_b ? 0 : 1;
    p.c_n = cols.stride[c];
    p.r_n = cols.stride[1 - c];
    used = 1;
    // The rows: the first axis outside the columns along which the column
    // operand does not move. The axes between them are inner batch axes
    // (heads between tokens and features, say): each must keep its
    // coordinate over a row of N outputs and repeat with every row, so that
    // row r of inner batch q is outputs r * N * inner + q * N + [0, N).
    for (int32_t t = 1; p.r_n == 0 && t < out.count; ++t) {
      const Axis& rows = out.axis[t];
      if (rows.stride[c] != 0) continue;
      bool fits = rows.divisor % p.n == 0;
      for (int32_t u = 1; u < t; ++u)
        fits = fits && out.axis[u].divisor % p.n == 0 && rows.divisor % (out.axis[u].divisor * out.axis[u].dim) == 0;
      if (fits) {
        p.m = rows.dim;
        p.r_m = rows.stride[1 - c];
        p.inner = rows.divisor / p.n;
        used = t + 1;
      }
      break;
    }
  }
  p.r_k = p.rows_from_b ? p.runs.k_b : p.runs.k_a;
  p.c_k = p.rows_from_b ? p.runs.k_a : p.runs.k_b;
  if (!batches_fit(out, used, p.m * p.inner * p.n)) return false;
  p.loop = p.m > 1 ? Loop::tiles : row_loop(p);
  return true;
}

struct ReducePlan {
  int64_t n = 1;    // extent of the innermost output axis
  int64_t k = 0;    // terms per output (reduce_size)
  int64_t s_n = 0;  // the input's stride along it
  Runs runs;
  Loop loop = Loop::stream;
};

inline bool plan_reduce(const ReduceSumRecord& r, ReducePlan& p) {
  Space out, reduce;
  if (!canonical_space(r.out_rank, r.out_dims, r.out_divisors, r.out_strides, nullptr, out)) return false;
  if (!canonical_space(r.reduce_rank, r.reduce_dims, r.reduce_divisors, r.reduce_strides, nullptr, reduce))
    return false;
  if (!within_int32(out, reduce) || !plan_runs(reduce, r.reduce_size, p.runs)) return false;
  p = ReducePlan{.k = r.reduce_size, .runs = p.runs};
  if (out.count > 0) {
    if (out.axis[0].divisor != 1) return false;
    p.n = out.axis[0].dim;
    p.s_n = out.axis[0].stride[0];
  }
  if (!batches_fit(out, 1, p.n)) return false;
  p.loop = p.s_n == 1 ? Loop::stream : (p.runs.k_a == 1 ? Loop::transposed : Loop::strided);
  return true;
}

}  // namespace tk::kernels::contraction
