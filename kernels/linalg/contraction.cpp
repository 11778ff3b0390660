// matmul_f32 and reduce_sum_f32: sums over a reduction index space for each
// flat output index, from +0.0 in ascending reduction index, one rounded
// operation at a time.
//
// Each range first brings its record to the canonical form of
// contraction_plan.h (extent-1 axes dropped, composing axes merged, operand
// roles recognised); every (batched) product and every sum of strided
// operands then runs through the loops of gemm_microkernel.h, which give
// every element the same bits as the definition. The general path follows
// the record literally, coordinates by division for every output element
// and every term, for the records contraction_plan.h names.
#include "kernels/linalg/contraction_plan.h"
#include "kernels/linalg/gemm_microkernel.h"
#include "kernels/common/bytes.h"
#include "kernels/common/integer_division.h"
#include "kernels/simd/vector.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

using contraction::first_axis;
using contraction::kAxes;
using contraction::MatmulPlan;
using contraction::min64;
using contraction::plan_matmul;
using contraction::plan_reduce;
using contraction::ReducePlan;
using contraction::Loop;
using contraction::Term;

// (n quot divisor) rem dim, truncating; a zero divisor or extent, which no
// valid record holds, gives a coordinate instead of a trap.
inline int32_t coordinate(int32_t n, int32_t divisor, int32_t dim) {
  return common::rem32(common::quot32(n, divisor), dim);
}

// Signed 32-bit sum of coordinate times stride over the axes in use; the
// arithmetic wraps as the host's would.
inline int32_t offset_of(int32_t n, int32_t first, const int32_t* dims, const int32_t* divisors,
                         const int32_t* strides) {
  uint32_t offset = 0;
  for (int32_t d = first; d < kAxes; ++d)
    offset += static_cast<uint32_t>(coordinate(n, divisors[d], dims[d])) * static_cast<uint32_t>(strides[d]);
  return static_cast<int32_t>(offset);
}


void zero_range(float* output, int32_t begin, int32_t end) {
  common::byte_fill(output + begin, 0, static_cast<size_t>(end - begin) * 4);
}

// ---- general path -------------------------------------------------------------

float matmul_element(const MatmulRecord& r, int32_t i) {
  const int32_t out_first = first_axis(r.out_rank);
  const int32_t reduce_first = first_axis(r.reduce_rank);
  const uint32_t base_a = static_cast<uint32_t>(offset_of(i, out_first, r.out_dims, r.out_divisors, r.out_strides_a));
  const uint32_t base_b = static_cast<uint32_t>(offset_of(i, out_first, r.out_dims, r.out_divisors, r.out_strides_b));
  float acc = 0.0f;
  if (reduce_first == kAxes) {
    // Every term is the same product.
    const float p = simd::mul_one(r.a[static_cast<int32_t>(base_a)], r.b[static_cast<int32_t>(base_b)]);
    for (int32_t j = 0; j < r.reduce_size; ++j) acc = simd::add_one(acc, p);
    return acc;
  }
  for (int32_t j = 0; j < r.reduce_size; ++j) {
    uint32_t off_a = base_a;
    uint32_t off_b = base_b;
    for (int32_t d = reduce_first; d < kAxes; ++d) {
      const uint32_t c = static_cast<uint32_t>(coordinate(j, r.reduce_divisors[d], r.reduce_dims[d]));
      off_a += c * static_cast<uint32_t>(r.reduce_strides_a[d]);
      off_b += c * static_cast<uint32_t>(r.reduce_strides_b[d]);
    }
    acc = simd::add_one(acc, simd::mul_one(r.a[static_cast<int32_t>(off_a)], r.b[static_cast<int32_t>(off_b)]));
  }
  return acc;
}

float reduce_sum_element(const ReduceSumRecord& r, int32_t i) {
  const int32_t out_first = first_axis(r.out_rank);
  const int32_t reduce_first = first_axis(r.reduce_rank);
  const uint32_t base = static_cast<uint32_t>(offset_of(i, out_first, r.out_dims, r.out_divisors, r.out_strides));
  float acc = 0.0f;
  if (reduce_first == kAxes) {
    const float term = r.input[static_cast<int32_t>(base)];
    for (int32_t j = 0; j < r.reduce_size; ++j) acc = simd::add_one(acc, term);
    return acc;
  }
  for (int32_t j = 0; j < r.reduce_size; ++j) {
    const uint32_t off = base + static_cast<uint32_t>(offset_of(j, reduce_first, r.reduce_dims,
                                                                r.reduce_divisors, r.reduce_strides));
    acc = simd::add_one(acc, r.input[static_cast<int32_t>(off)]);
  }
  return acc;
}

// The offsets of run `run` of the reduction: the record's own offsets at
// its first term (the runs' inner coordinates start at 0 there).
int32_t run_offset(const MatmulPlan& p, const int32_t* dims, const int32_t* divisors, const int32_t* strides,
                   int32_t rank, int64_t run) {
  if (run == 0) return 0;
  return offset_of(static_cast<int32_t>(run * p.runs.k), first_axis(rank), dims, divisors, strides);
}

// C[rows r0.., cols c0..] of one matrix over `k` terms; rectangles of more
// than one row span whole rows.
void matmul_rectangle(const MatmulPlan& p, const float* a, const float* b, float* c, int64_t r0, int64_t rows,
                      int64_t c0, int64_t cols, int64_t k, bool resume) {
  const float* row = (p.rows_from_b ? b : a) + r0 * p.r_m + c0 * p.r_n;
  const float* col = (p.rows_from_b ? a : b) + c0 * p.c_n;
  float* out = c + r0 * p.n * p.inner + c0;
  if (rows == 1) {
    // The columns are the lanes; the product keeps a before b.
    const Loop loop = contraction::row_loop(p);
    if (p.rows_from_b) {
      if (loop == Loop::stream)
        return contraction::stream_lanes<Term::v_times_w>(col, p.c_k, row, p.r_k, k, out, cols, resume);
      if (loop == Loop::transposed)
        return contraction::transposed_lanes<Term::v_times_w>(col, p.c_n, row, p.r_k, k, out, cols, resume);
    } else {
      if (loop == Loop::dot && p.c_k == 1 && p.r_k == 1)
        return contraction::transposed_dot_lanes<Term::w_times_v>(col, p.c_n, row, p.r_n, k, out, cols, resume);
      if (loop == Loop::dot)
        return contraction::strided_lanes<Term::w_times_v>(col, p.c_n, p.c_k, row, p.r_n, p.r_k, k, out, cols,
                                                          resume);
      if (loop == Loop::stream)
        return contraction::stream_lanes<Term::w_times_v>(col, p.c_k, row, p.r_k, k, out, cols, resume);
      if (loop == Loop::transposed)
        return contraction::transposed_lanes<Term::w_times_v>(col, p.c_n, row, p.r_k, k, out, cols, resume);
    }
  }
  if (p.rows_from_b) {
    contraction::gemm<true>(row, p.r_m, p.r_k, col, p.c_n, p.c_k, k, out, p.n * p.inner, rows, cols, resume);
  } else {
    contraction::gemm<false>(row, p.r_m, p.r_k, col, p.c_n, p.c_k, k, out, p.n * p.inner, rows, cols, resume);
  }
}

// Flat elements [s, e) of one matrix: a partial first row, whole rows, a
// partial last row.
void matrix_span(const MatmulPlan& p, const float* a, const float* b, float* c, int64_t s, int64_t e, int64_t k,
                 bool resume) {
  int64_t m0 = s / p.n;
  const int64_t n0 = s % p.n;
  const int64_t m1 = e / p.n;
  const int64_t n1 = e % p.n;
  if (m0 == m1) {
    matmul_rectangle(p, a, b, c, m0, 1, n0, n1 - n0, k, resume);
    return;
  }
  if (n0 > 0) {
    matmul_rectangle(p, a, b, c, m0, 1, n0, p.n - n0, k, resume);
    ++m0;
  }
  if (m1 > m0) matmul_rectangle(p, a, b, c, m0, m1 - m0, 0, p.n, k, resume);
  if (n1 > 0) matmul_rectangle(p, a, b, c, m1, 1, 0, n1, k, resume);
}

// Flat elements [s, e) of a block of rows x inner batches x columns, whose
// first element is record index `start`: each inner batch q is a matrix
// with rows p.inner * p.n apart, at the operands' offsets of its first
// element. Whole rows of all inner batches go to the matrices; the pieces
// at the ends, row by row.
void block_span(const MatmulRecord& r, const MatmulPlan& p, const float* a, const float* b, float* c, int32_t start,
                int64_t s, int64_t e, int64_t k, bool resume) {
  if (p.inner == 1) {
    matrix_span(p, a, b, c, s, e, k, resume);
    return;
  }
  const int32_t out_first = first_axis(r.out_rank);
  const int32_t base_a = offset_of(start, out_first, r.out_dims, r.out_divisors, r.out_strides_a);
  const int32_t base_b = offset_of(start, out_first, r.out_dims, r.out_divisors, r.out_strides_b);
  // Rows [row, row + rows) of inner batch q; columns [s0, e0) when one row.
  auto piece = [&](int64_t q, int64_t row, int64_t rows, int64_t s0, int64_t e0) {
    const int32_t at = static_cast<int32_t>(start + q * p.n);
    const float* aq = a + (offset_of(at, out_first, r.out_dims, r.out_divisors, r.out_strides_a) - base_a);
    const float* bq = b + (offset_of(at, out_first, r.out_dims, r.out_divisors, r.out_strides_b) - base_b);
    matrix_span(p, aq, bq, c + q * p.n, row * p.n + s0, (row + rows - 1) * p.n + e0, k, resume);
  };
  // Row piece u (row u / inner of inner batch u % inner), clipped to [s, e).
  auto one_piece = [&](int64_t u) {
    const int64_t lo = u * p.n > s ? u * p.n : s, hi = (u + 1) * p.n < e ? (u + 1) * p.n : e;
    piece(u % p.inner, u / p.inner, 1, lo - u * p.n, hi - u * p.n);
  };
  const int64_t u_end = (e + p.n - 1) / p.n;
  int64_t u = s / p.n;
  while (u < u_end && (u % p.inner != 0 || u * p.n < s)) one_piece(u++);
  const int64_t rows = (e - u * p.n) / (p.n * p.inner);
  if (rows > 0) {
    for (int64_t q = 0; q < p.inner; ++q) piece(q, u / p.inner, rows, 0, p.n);
    u += rows * p.inner;
  }
  while (u < u_end) one_piece(u++);
}

void matmul_range(const MatmulRecord& r, int32_t begin, int32_t end) {
  if (r.reduce_size <= 0) {
    zero_range(r.output, begin, end);
    return;
  }
  MatmulPlan p;
  if (!plan_matmul(r, p)) {
    for (int32_t i = begin; i < end; ++i) r.output[i] = matmul_element(r, i);
    return;
  }
  const int32_t out_first = first_axis(r.out_rank);
  const int64_t matrix = p.m * p.inner * p.n;
  for (int64_t i = begin; i < end;) {
    // At the first element of a matrix its row and column coordinates are 0,
    // so the record's offsets there are the batch offsets.
    const int32_t start = static_cast<int32_t>(i / matrix * matrix);
    const int64_t stop = min64(end, start + matrix);
    const float* a = r.a + offset_of(start, out_first, r.out_dims, r.out_divisors, r.out_strides_a);
    const float* b = r.b + offset_of(start, out_first, r.out_dims, r.out_divisors, r.out_strides_b);
    for (int64_t run = 0; run < p.runs.runs; ++run) {
      const int64_t k = min64(p.runs.k, r.reduce_size - run * p.runs.k);
      block_span(r, p, a + run_offset(p, r.reduce_dims, r.reduce_divisors, r.reduce_strides_a, r.reduce_rank, run),
                  b + run_offset(p, r.reduce_dims, r.reduce_divisors, r.reduce_strides_b, r.reduce_rank, run),
                  r.output + start, start, i - start, stop - start, k, run > 0);
    }
    i = stop;
  }
}

void reduce_sum_range(const ReduceSumRecord& r, int32_t begin, int32_t end) {
  if (r.reduce_size <= 0) {
    zero_range(r.output, begin, end);
    return;
  }
  ReducePlan p;
  if (!plan_reduce(r, p)) {
    for (int32_t i = begin; i < end; ++i) r.output[i] = reduce_sum_element(r, i);
    return;
  }
  const int32_t out_first = first_axis(r.out_rank);
  const int32_t reduce_first = first_axis(r.reduce_rank);
  for (int64_t i = begin; i < end;) {
    const int32_t start = static_cast<int32_t>(i / p.n * p.n);
    const int64_t stop = min64(end, start + p.n);
    const float* base = r.input + offset_of(start, out_first, r.out_dims, r.out_divisors, r.out_strides) +
                        (i - start) * p.s_n;
    for (int64_t run = 0; run < p.runs.runs; ++run) {
      const int32_t j0 = static_cast<int32_t>(run * p.runs.k);
      const int64_t k = min64(p.runs.k, r.reduce_size - j0);
      const float* row =
          base + (run == 0 ? 0 : offset_of(j0, reduce_first, r.reduce_dims, r.reduce_divisors, r.reduce_strides));
      const bool resume = run > 0;
      if (p.loop == Loop::stream) {
        contraction::stream_lanes<Term::value>(row, p.runs.k_a, nullptr, 0, k, r.output + i, stop - i, resume);
      } else if (p.loop == Loop::transposed) {
        contraction::transposed_lanes<Term::value>(row, p.s_n, nullptr, 0, k, r.output + i, stop - i, resume);
      } else {
        contraction::strided_lanes<Term::value>(row, p.s_n, p.runs.k_a, nullptr, 0, 0, k, r.output + i, stop - i,
                                                resume);
      }
    }
    i = stop;
  }
}

}  // namespace

TK_PARALLEL_FOR_BODY(matmul_f32, MatmulRecord, matmul_range)
TK_PARALLEL_FOR_BODY(reduce_sum_f32, ReduceSumRecord, reduce_sum_range)

}  // namespace tk::kernels
