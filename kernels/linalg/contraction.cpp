// matmul_f32 and reduce_sum_f32: sums over a reduction index space for each
// flat output index, from +0.0 in ascending reduction index, one rounded
// operation at a time.
//
// The general path follows the record literally: coordinates by division
// for every output element and every term. The layouts real hosts produce
// (plain and batched matrix products with either operand transposed through
// its strides, matrix-vector products, sums over the innermost or an outer
// axis) are recognised from the record and run through the blocked loops of
// gemm_microkernel.h, which give every element the same bits; anything else
// takes the general path.
#include "kernels/linalg/contraction_plan.h"
#include "kernels/linalg/gemm_microkernel.h"
#include "kernels/common/bytes.h"
#include "kernels/simd/vector.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

using contraction::first_axis;
using contraction::kAxes;
using contraction::magnitude;
using contraction::MatmulPlan;
using contraction::min64;
using contraction::plan_matmul;
using contraction::plan_reduce;
using contraction::ReducePlan;
using contraction::Term;

inline int32_t coordinate(int32_t n, int32_t divisor, int32_t dim) { return (n / divisor) % dim; }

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

// C[rows r0.., cols c0..] of one matrix; rectangles of more than one row
// span whole rows.
void matmul_rectangle(const MatmulPlan& p, const float* a, const float* b, float* c, int64_t r0, int64_t rows,
                      int64_t c0, int64_t cols) {
  if (p.n == 1) {
    const float* a_rows = a + r0 * p.a_m;
    if (p.a_k == 1) {
      contraction::transposed_lanes<Term::v_times_w>(a_rows, p.a_m, b, p.b_k, p.k, c + r0, rows);
      return;
    }
    if (p.a_m == 1) {
      contraction::stream_lanes<Term::v_times_w>(a_rows, p.a_k, b, p.b_k, p.k, c + r0, rows);
      return;
    }
  } else if (rows == 1) {
    const float* a_row = a + r0 * p.a_m;
    const float* b_cols = b + c0 * p.b_n;
    float* out = c + r0 * p.n + c0;
    if (p.b_n == 1) {
      contraction::stream_lanes<Term::w_times_v>(b_cols, p.b_k, a_row, p.a_k, p.k, out, cols);
      return;
    }
    if (p.b_k == 1) {
      contraction::transposed_lanes<Term::w_times_v>(b_cols, p.b_n, a_row, p.a_k, p.k, out, cols);
      return;
    }
  }
  contraction::gemm(a + r0 * p.a_m, p.a_m, p.a_k, b + c0 * p.b_n, p.b_n, p.b_k, p.k, c + r0 * p.n + c0, p.n,
                    rows, cols);
}

// Flat elements [s, e) of one matrix: a partial first row, whole rows, a
// partial last row.
void matmul_span(const MatmulPlan& p, const float* a, const float* b, float* c, int64_t s, int64_t e) {
  int64_t m0 = s / p.n;
  const int64_t n0 = s % p.n;
  const int64_t m1 = e / p.n;
  const int64_t n1 = e % p.n;
  if (m0 == m1) {
    matmul_rectangle(p, a, b, c, m0, 1, n0, n1 - n0);
    return;
  }
  if (n0 > 0) {
    matmul_rectangle(p, a, b, c, m0, 1, n0, p.n - n0);
    ++m0;
  }
  if (m1 > m0) matmul_rectangle(p, a, b, c, m0, m1 - m0, 0, p.n);
  if (n1 > 0) matmul_rectangle(p, a, b, c, m1, 1, 0, n1);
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
  const int64_t matrix = p.m * p.n;
  for (int64_t i = begin; i < end;) {
    // At the first element of a matrix its row and column coordinates are 0,
    // so the record's offsets there are the batch offsets.
    const int32_t start = static_cast<int32_t>(i / matrix * matrix);
    const int64_t stop = min64(end, start + matrix);
    const float* a = r.a + offset_of(start, out_first, r.out_dims, r.out_divisors, r.out_strides_a);
    const float* b = r.b + offset_of(start, out_first, r.out_dims, r.out_divisors, r.out_strides_b);
    matmul_span(p, a, b, r.output + start, i - start, stop - start);
    i = stop;
  }
}

void reduce_sum_range(const ReduceSumRecord& r, int32_t begin, int32_t end) {
  if (r.reduce_size <= 0) {
    zero_range(r.output, begin, end);
    return;
  }
  ReducePlan p;
  if (!plan_reduce(r, p) || (p.s_n != 1 && p.s_k != 1)) {
    for (int32_t i = begin; i < end; ++i) r.output[i] = reduce_sum_element(r, i);
    return;
  }
  const int32_t out_first = first_axis(r.out_rank);
  for (int64_t i = begin; i < end;) {
    const int32_t start = static_cast<int32_t>(i / p.n * p.n);
    const int64_t stop = min64(end, start + p.n);
    const float* row = r.input + offset_of(start, out_first, r.out_dims, r.out_divisors, r.out_strides) +
                       (i - start) * p.s_n;
    if (p.s_n == 1) {
      contraction::stream_lanes<Term::value>(row, p.s_k, nullptr, 0, p.k, r.output + i, stop - i);
    } else {
      contraction::transposed_lanes<Term::value>(row, p.s_n, nullptr, 0, p.k, r.output + i, stop - i);
    }
    i = stop;
  }
}

}  // namespace

TK_PARALLEL_FOR_BODY(matmul_f32, MatmulRecord, matmul_range)
TK_PARALLEL_FOR_BODY(reduce_sum_f32, ReduceSumRecord, reduce_sum_range)

}  // namespace tk::kernels
