// Recognising, from a matmul or reduce-sum record, the layouts the blocked
// loops of gemm_microkernel.h serve; a record that fits none of them takes
// the general path. Kept apart from the kernels so that the tests can check
// which layouts a host's records take.
#pragma once
#include <cstdint>

#include "tk/records.h"

namespace tk::kernels::contraction {

inline constexpr int32_t kAxes = kMaxRank;

// The first array entry an index space of rank `rank` reads. Ranks outside
// 0..8 are the host's fault; they are clamped so that no entry outside the
// arrays is read.
inline int32_t first_axis(int32_t rank) { return kAxes - (rank < 0 ? 0 : (rank > kAxes ? kAxes : rank)); }

inline int64_t magnitude(int32_t v) { return v < 0 ? -static_cast<int64_t>(v) : v; }

// ---- recognising the layouts of the fast paths ----------------------------------
//
// An axis of extent 1 has coordinate 0 for every index, so it is ignored.
// The fast paths need:
//  - exactly one reduction axis of extent > 1, with divisor 1 and an extent
//    of at least reduce_size (so that its coordinate is j itself);
//  - output axes of extent > 1 that flatten row-major at the inner end: the
//    innermost has divisor 1, the next (the matrix row axis of a product)
//    the innermost's extent; the divisors of the axes outside the matrix
//    (batch axes) are multiples of the matrix size, so the batch offset is
//    the same over each matrix;
//  - offsets that cannot wrap in 32 bits: then the record's wrapping offsets
//    equal the plain 64-bit ones the loops form.

// No reduction axis moves: a single term (reduce_size 1, a product with
// K = 1), at offset 0 in both operands.
inline constexpr int32_t kNoReduceAxis = kAxes;

// The one reduction axis of extent > 1, kNoReduceAxis for a single term
// with none, or -1 if the layout does not fit.
inline int32_t single_reduce_axis(int32_t rank, int32_t size, const int32_t* dims, const int32_t* divisors) {
  int32_t found = -1;
  for (int32_t d = first_axis(rank); d < kAxes; ++d) {
    if (dims[d] == 1) continue;
    if (found >= 0) return -1;
    found = d;
  }
  if (found < 0) return size == 1 ? kNoReduceAxis : -1;
  if (divisors[found] != 1 || dims[found] < size) return -1;
  return found;
}

// The stride of the reduction axis `kd` (0 when none moves).
inline int32_t reduce_stride(const int32_t* strides, int32_t kd) { return kd == kNoReduceAxis ? 0 : strides[kd]; }

// The output axes of extent > 1, innermost first; false if an extent or a
// divisor is not positive.
inline bool live_out_axes(int32_t rank, const int32_t* dims, const int32_t* divisors, int32_t live[kAxes],
                          int32_t& count) {
  count = 0;
  for (int32_t d = kAxes - 1; d >= first_axis(rank); --d) {
    if (dims[d] == 1) continue;
    if (dims[d] < 1 || divisors[d] < 1) return false;
    live[count++] = d;
  }
  return true;
}

// Adds |stride| * (extent - 1) to `bound`; false once it passes 2^31 - 1.
inline bool within_int32(int64_t& bound, int32_t stride, int64_t extent) {
  bound += magnitude(stride) * (extent - 1);
  return bound <= 0x7fffffff;
}

struct MatmulPlan {
  int64_t m, n, k;
  int64_t a_m, a_k, b_n, b_k;
};

// What both records share: the one reduction axis (as single_reduce_axis
// gives it) and the live output axes; -1 if either does not fit.
template <typename Record>
inline int32_t reduce_and_live_axes(const Record& r, int32_t live[kAxes], int32_t& count) {
  const int32_t kd = single_reduce_axis(r.reduce_rank, r.reduce_size, r.reduce_dims, r.reduce_divisors);
  if (kd < 0 || !live_out_axes(r.out_rank, r.out_dims, r.out_divisors, live, count)) return -1;
  return kd;
}

inline bool plan_matmul(const MatmulRecord& r, MatmulPlan& p) {
  int32_t live[kAxes];
  int32_t count = 0;
  const int32_t kd = reduce_and_live_axes(r, live, count);
  if (kd < 0) return false;
  p.k = r.reduce_size;
  p.a_k = reduce_stride(r.reduce_strides_a, kd);
  p.b_k = reduce_stride(r.reduce_strides_b, kd);
  p.m = 1;
  p.n = 1;
  p.a_m = 0;
  p.b_n = 0;
  int32_t used = 0;  // live axes taken by the matrix
  if (count > 0) {
    const int32_t d0 = live[0];
    if (r.out_divisors[d0] != 1) return false;
    if (r.out_strides_a[d0] == 0) {
      // Columns: a does not move along the innermost axis.
      p.n = r.out_dims[d0];
      p.b_n = r.out_strides_b[d0];
      used = 1;
      if (count > 1) {
        const int32_t d1 = live[1];
        if (r.out_strides_b[d1] == 0 && r.out_divisors[d1] == p.n) {
          p.m = r.out_dims[d1];
          p.a_m = r.out_strides_a[d1];
          used = 2;
        }
      }
    } else if (r.out_strides_b[d0] == 0) {
      // A matrix times a vector: one column.
      p.m = r.out_dims[d0];
      p.a_m = r.out_strides_a[d0];
      used = 1;
    } else {
      return false;
    }
  }
  const int64_t matrix = p.m * p.n;
  int64_t bound_a = 0;
  int64_t bound_b = 0;
  for (int32_t t = 0; t < count; ++t) {
    const int32_t d = live[t];
    if (t >= used && r.out_divisors[d] % matrix != 0) return false;
    if (!within_int32(bound_a, r.out_strides_a[d], r.out_dims[d])) return false;
    if (!within_int32(bound_b, r.out_strides_b[d], r.out_dims[d])) return false;
  }
  return within_int32(bound_a, static_cast<int32_t>(p.a_k), p.k) && within_int32(bound_b, static_cast<int32_t>(p.b_k), p.k);
}

struct ReducePlan {
  int64_t n, k;  // extent of the innermost output axis, terms
  int64_t s_n, s_k;
};

inline bool plan_reduce(const ReduceSumRecord& r, ReducePlan& p) {
  int32_t live[kAxes];
  int32_t count = 0;
  const int32_t kd = reduce_and_live_axes(r, live, count);
  if (kd < 0) return false;
  p.k = r.reduce_size;
  p.s_k = reduce_stride(r.reduce_strides, kd);
  p.n = 1;
  p.s_n = 0;
  if (count > 0) {
    if (r.out_divisors[live[0]] != 1) return false;
    p.n = r.out_dims[live[0]];
    p.s_n = r.out_strides[live[0]];
  }
  int64_t bound = 0;
  for (int32_t t = 0; t < count; ++t) {
    const int32_t d = live[t];
    if (t > 0 && r.out_divisors[d] % p.n != 0) return false;
    if (!within_int32(bound, r.out_strides[d], r.out_dims[d])) return false;
  }
  return within_int32(bound, static_cast<int32_t>(p.s_k), p.k);
}

}  // namespace tk::kernels::contraction
