// The generic tester of matmul_f32 and reduce_sum_f32: references computed
// by plain sequential loops, record variants that reach every code path of
// the kernels, and a runner that checks every range split and worker count.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/harness.h"
#include "common/module_fixture.h"
#include "common/ulp_error.h"
#include "tk/records.h"
#include "tk_host/contraction.h"
#include "tk_host/host.h"

namespace tk::test::contraction {

inline bool is_nan_bits(uint32_t u) { return (u & 0x7fffffffu) > 0x7f800000u; }

// Values with varied magnitudes and signs, so that a sum formed in another
// order or with a fused multiply-add rounds differently.
inline std::vector<float> test_values(int64_t count, uint32_t seed) {
  std::vector<float> v(static_cast<size_t>(count));
  for (size_t i = 0; i < v.size(); ++i) {
    const uint32_t w = pattern_word(i, seed);
    const float mantissa = static_cast<float>(w >> 8) / 16777216.0f;  // [0, 1)
    const float scale = (w & 0x30) == 0 ? 1024.0f : ((w & 0x30) == 0x10 ? 1.0f / 64 : 1.0f);
    v[i] = ((w & 1) ? -1.0f : 1.0f) * (mantissa + 0.25f) * scale;
  }
  return v;
}

// ---- references straight from the record's definition ------------------------

inline int32_t axis_coordinate(int32_t n, int32_t divisor, int32_t dim) { return (n / divisor) % dim; }

inline int32_t record_offset(int32_t n, int32_t rank, const int32_t* dims, const int32_t* divisors,
                             const int32_t* strides) {
  uint32_t offset = 0;
  for (int32_t d = 8 - rank; d < 8; ++d)
    offset += static_cast<uint32_t>(axis_coordinate(n, divisors[d], dims[d])) * static_cast<uint32_t>(strides[d]);
  return static_cast<int32_t>(offset);
}

// output[i] for i in [0, n), one term at a time in ascending j.
inline std::vector<float> reference(const MatmulRecord& r, int32_t n) {
  std::vector<float> out(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const int32_t base_a = record_offset(i, r.out_rank, r.out_dims, r.out_divisors, r.out_strides_a);
    const int32_t base_b = record_offset(i, r.out_rank, r.out_dims, r.out_divisors, r.out_strides_b);
    float acc = 0.0f;
    for (int32_t j = 0; j < r.reduce_size; ++j) {
      const int32_t off_a = record_offset(j, r.reduce_rank, r.reduce_dims, r.reduce_divisors, r.reduce_strides_a);
      const int32_t off_b = record_offset(j, r.reduce_rank, r.reduce_dims, r.reduce_divisors, r.reduce_strides_b);
      const float p = r.a[static_cast<int32_t>(static_cast<uint32_t>(base_a) + static_cast<uint32_t>(off_a))] *
                      r.b[static_cast<int32_t>(static_cast<uint32_t>(base_b) + static_cast<uint32_t>(off_b))];
      acc = acc + p;
    }
    out[static_cast<size_t>(i)] = acc;
  }
  return out;
}

inline std::vector<float> reference(const ReduceSumRecord& r, int32_t n) {
  std::vector<float> out(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const int32_t base = record_offset(i, r.out_rank, r.out_dims, r.out_divisors, r.out_strides);
    float acc = 0.0f;
    for (int32_t j = 0; j < r.reduce_size; ++j) {
      const int32_t off = record_offset(j, r.reduce_rank, r.reduce_dims, r.reduce_divisors, r.reduce_strides);
      acc = acc + r.input[static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(off))];
    }
    out[static_cast<size_t>(i)] = acc;
  }
  return out;
}

// ---- record variants ------------------------------------------------------------

// The same sums through a layout the fast paths do not take: an extra outer
// reduction axis of extent 2 whose coordinate is 0 for every j < reduce_size
// (its divisor is reduce_size), with strides of magnitude 2^31: the kernel
// cannot prove that the offsets do not wrap and must use the general path.
inline void hide_layout(int32_t& rank, int32_t size, int32_t* dims, int32_t* divisors, int32_t* strides_a,
                        int32_t* strides_b) {
  ASSERT_LT(rank, 8);
  const int32_t d = 7 - rank;
  dims[d] = 2;
  divisors[d] = size > 0 ? size : 1;
  strides_a[d] = INT32_MIN;  // never multiplied by anything but 0
  if (strides_b) strides_b[d] = INT32_MIN;
  ++rank;
}
inline MatmulRecord hidden(MatmulRecord r) {
  hide_layout(r.reduce_rank, r.reduce_size, r.reduce_dims, r.reduce_divisors, r.reduce_strides_a,
              r.reduce_strides_b);
  return r;
}
inline ReduceSumRecord hidden(ReduceSumRecord r) {
  hide_layout(r.reduce_rank, r.reduce_size, r.reduce_dims, r.reduce_divisors, r.reduce_strides, nullptr);
  return r;
}

// Walks every axis of extent > 1 backwards: the operand pointer moves to the
// axis' last element and its stride changes sign, so all strides that were
// positive become negative (the output order and the sums' order change, the
// reference follows the record).
inline void reverse_axes(int32_t rank, const int32_t* dims, int32_t* strides, const float*& base, int32_t limit) {
  for (int32_t d = 8 - rank; d < 8; ++d) {
    const int32_t extent = d == 7 && limit > 0 && limit < dims[d] ? limit : dims[d];
    if (extent <= 1) continue;
    base += static_cast<int64_t>(extent - 1) * strides[d];
    strides[d] = -strides[d];
  }
}
inline MatmulRecord reversed(MatmulRecord r) {
  reverse_axes(r.out_rank, r.out_dims, r.out_strides_a, r.a, 0);
  reverse_axes(r.out_rank, r.out_dims, r.out_strides_b, r.b, 0);
  reverse_axes(r.reduce_rank, r.reduce_dims, r.reduce_strides_a, r.a, r.reduce_size);
  reverse_axes(r.reduce_rank, r.reduce_dims, r.reduce_strides_b, r.b, r.reduce_size);
  return r;
}
inline ReduceSumRecord reversed(ReduceSumRecord r) {
  reverse_axes(r.out_rank, r.out_dims, r.out_strides, r.input, 0);
  reverse_axes(r.reduce_rank, r.reduce_dims, r.reduce_strides, r.input, r.reduce_size);
  return r;
}

// The same sums with the operands' roles exchanged: b as the first operand
// and a as the second, strides and all. Each product is rounded the same
// (only the NaN of a NaN x NaN may differ, and the reference follows the
// record); the kernel recognises the rows and columns whichever operand
// supplies them.
inline MatmulRecord swapped(MatmulRecord r) {
  std::swap(r.a, r.b);
  for (int d = 0; d < 8; ++d) {
    std::swap(r.out_strides_a[d], r.out_strides_b[d]);
    std::swap(r.reduce_strides_a[d], r.reduce_strides_b[d]);
  }
  return r;
}

// ---- records by hand ----------------------------------------------------------------

// One axis of a hand-made index space, outermost first in a list: its extent
// and the strides of a and b (b's is ignored for a reduce-sum).
struct HandAxis {
  int32_t dim, stride_a, stride_b = 0;
};

// Right-aligned entries with row-major divisors.
inline void fill_hand_space(const std::vector<HandAxis>& axes, int32_t& rank, int32_t* dims, int32_t* divisors,
                            int32_t* strides_a, int32_t* strides_b) {
  rank = static_cast<int32_t>(axes.size());
  int32_t divisor = 1;
  for (size_t t = 0; t < axes.size(); ++t) {
    const HandAxis& axis = axes[axes.size() - 1 - t];
    const int d = 7 - static_cast<int>(t);
    dims[d] = axis.dim;
    divisors[d] = divisor;
    strides_a[d] = axis.stride_a;
    if (strides_b) strides_b[d] = axis.stride_b;
    divisor *= axis.dim;
  }
}

inline int32_t hand_count(const std::vector<HandAxis>& axes) {
  int32_t n = 1;
  for (const HandAxis& axis : axes) n *= axis.dim;
  return n;
}

// Elements an operand needs for non-negative strides: 1 + the largest offset.
inline int64_t hand_extent(const std::vector<HandAxis>& out, const std::vector<HandAxis>& reduce, bool of_b) {
  int64_t last = 0;
  for (const auto* space : {&out, &reduce})
    for (const HandAxis& axis : *space) last += int64_t{axis.dim - 1} * (of_b ? axis.stride_b : axis.stride_a);
  return last + 1;
}

// reduce_size < 0: the product of the reduction extents.
inline MatmulRecord hand_matmul(const float* a, const float* b, const std::vector<HandAxis>& out,
                                const std::vector<HandAxis>& reduce, int32_t size = -1) {
  MatmulRecord r{};
  fill_hand_space(out, r.out_rank, r.out_dims, r.out_divisors, r.out_strides_a, r.out_strides_b);
  fill_hand_space(reduce, r.reduce_rank, r.reduce_dims, r.reduce_divisors, r.reduce_strides_a, r.reduce_strides_b);
  r.reduce_size = size < 0 ? hand_count(reduce) : size;
  r.a = a;
  r.b = b;
  return r;
}

inline ReduceSumRecord hand_reduce(const float* input, const std::vector<HandAxis>& out,
                                   const std::vector<HandAxis>& reduce, int32_t size = -1) {
  ReduceSumRecord r{};
  fill_hand_space(out, r.out_rank, r.out_dims, r.out_divisors, r.out_strides, nullptr);
  fill_hand_space(reduce, r.reduce_rank, r.reduce_dims, r.reduce_divisors, r.reduce_strides, nullptr);
  r.reduce_size = size < 0 ? hand_count(reduce) : size;
  r.input = input;
  return r;
}

// ---- running ----------------------------------------------------------------------

// The tester's table: the kernels it runs, each on its record. The runner
// takes no kernel outside it, and the table is checked against the
// catalogue's contraction rows (layout_test.cpp).
struct TableEntry {
  const char* kernel;
  const char* record;
};
inline constexpr TableEntry kTable[] = {{"matmul_f32", "MatmulRecord"}, {"reduce_sum_f32", "ReduceSumRecord"}};

template <typename Record>
constexpr const char* record_name() {
  static_assert(std::is_same_v<Record, MatmulRecord> || std::is_same_v<Record, ReduceSumRecord>);
  return std::is_same_v<Record, MatmulRecord> ? "MatmulRecord" : "ReduceSumRecord";
}

inline bool in_table(std::string_view kernel, std::string_view record) {
  for (const TableEntry& e : kTable)
    if (kernel == e.kernel && record == e.record) return true;
  return false;
}

// Equal bits, or NaN where `want` is NaN (the reference's compiler may pick
// either NaN of a NaN x NaN).
inline ::testing::AssertionResult same_values(std::span<const uint32_t> got, const std::vector<float>& want) {
  for (size_t i = 0; i < want.size(); ++i) {
    const uint32_t w = check::bits_of(want[i]);
    if (got[i] == w || (is_nan_bits(w) && is_nan_bits(got[i]))) continue;
    return ::testing::AssertionFailure() << "element " << i << " of " << want.size() << " is " << check::float_of(got[i])
                                         << " (0x" << std::hex << got[i] << "), expected " << want[i] << " (0x" << w
                                         << ")";
  }
  return ::testing::AssertionSuccess();
}

// The general path is slow by design: the first split (one range on the
// caller) and this one are enough to compare it with the fast paths.
inline const std::string kPoolSplit = "pool, automatic batch";

// Runs `kernel` on `record` (its output pointer replaced by a guarded buffer
// of `want.size()` words) under every range split, or only the two above; each run must give `want` and write nothing else. Returns the
// output bits of the first split.
template <typename Record>
std::vector<uint32_t> run_splits(const char* kernel_name, Record record, const std::vector<float>& want,
                                 bool all_splits = true) {
  EXPECT_TRUE(in_table(kernel_name, record_name<Record>())) << kernel_name << " on " << record_name<Record>();
  const EntryFn kernel = module().kernel(kernel_name);
  const int32_t n = static_cast<int32_t>(want.size());
  GuardedWords out(want.size(), 3);
  record.output = reinterpret_cast<float*>(out.data());
  const std::vector<uint32_t> untouched(want.size(), GuardedWords::kUntouched);
  std::vector<uint32_t> first;
  const std::vector<RangeSplit> splits = range_splits(n);
  for (size_t s = 0; s < splits.size(); ++s) {
    if (!all_splits && s != 0 && splits[s].name != kPoolSplit) continue;
    out.set(untouched);
    splits[s].run(kernel, &record, n);
    EXPECT_TRUE(same_values(out.words(), want)) << splits[s].name;
    EXPECT_TRUE(out.guards_intact()) << splits[s].name;
    if (s == 0) first.assign(out.words().begin(), out.words().end());
    else EXPECT_EQ(first, std::vector<uint32_t>(out.words().begin(), out.words().end())) << splits[s].name;
  }
  return first;
}


// The record as built, walked backwards, with its operands' roles swapped
// (products), and each again through the general path: every output must match the reference of its record, and the fast
// and general paths must agree bit for bit (NaN payloads included). The
// record as built runs under every split, the others under two (they take
// the same loops with other strides).
template <typename Record>
void check_variants(const char* kernel_name, const Record& record, int32_t n, const std::vector<float>* known = nullptr,
                    bool every_split = true) {
  std::vector<Record> forms = {record, reversed(record)};
  std::vector<const char*> form_names = {"as built", "reversed axes"};
  if constexpr (std::is_same_v<Record, MatmulRecord>) {
    forms.push_back(swapped(record));
    form_names.push_back("roles swapped");
  }
  for (size_t f = 0; f < forms.size(); ++f) {
    SCOPED_TRACE(form_names[f]);
    const std::vector<float> want = reference(forms[f], n);
    if (f == 0 && known) {
      EXPECT_TRUE(same_values(
          std::span<const uint32_t>(reinterpret_cast<const uint32_t*>(want.data()), want.size()), *known))
          << "reference against the expected values";
    }
    const std::vector<uint32_t> fast = run_splits(kernel_name, forms[f], want, every_split && f == 0);
    const std::vector<uint32_t> general = run_splits(kernel_name, hidden(forms[f]), want, false);
    EXPECT_EQ(fast, general) << "fast and general paths differ";
  }
}

}  // namespace tk::test::contraction
