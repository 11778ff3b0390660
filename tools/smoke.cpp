// The smoke runs of `tk check`. Each builds small buffers itself, runs the
// kernel through the reference host and checks what it can without input
// data: the fills and copies their exact results and aborts, the two- and
// one-input kernels that every output element (and nothing else) is written,
// that each range is reported once, and that a split run equals a one-range
// run. The other families' runs live in smoke_<family>.cpp (shared pieces in
// smoke_support.h); the tables at the end give each catalogue row its run by
// the record the row names.
#include "smoke.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "smoke_support.h"
#include "tk/records.h"
#include "tk_host/broadcast.h"

namespace tk::cli {
namespace {

using host::Shape;

// ---- fills and copies ---------------------------------------------------------

void smoke_zero_fill(EntryFn kernel, host::ThreadPool&) {
  Guarded out(16);
  ZeroFillRecord r{out.data(), 13};
  host::run_single(kernel, &r);
  for (size_t i = 0; i < out.size(); ++i) out.expect(i, i < 13 ? 0u : kSentinel, "count 13");
  out.check_guards("count 13");

  ZeroFillRecord empty{nullptr, 0};
  host::run_single(kernel, &empty);  // no pointer check without bytes to write

  ZeroFillRecord null_output{nullptr, 3};
  expect_abort([&] { host::run_single(kernel, &null_output); }, kArgumentNullException, "destination",
               "null output");
}

void smoke_copy_inline_values(EntryFn kernel, host::ThreadPool&) {
  constexpr int32_t kCount = 5;
  // The record carries its values right after the header, at offset 12.
  alignas(8) unsigned char record[kInlineValuesOffset + 4 * kCount];
  Guarded out(8);
  const CopyInlineValuesHeader header{out.data(), kCount};
  std::memcpy(record, &header, sizeof header);
  for (int32_t k = 0; k < kCount; ++k) {
    const uint32_t v = 0x01020304u * static_cast<uint32_t>(k + 1);
    std::memcpy(record + kInlineValuesOffset + 4 * k, &v, 4);
  }
  host::run_single(kernel, record);
  for (size_t i = 0; i < out.size(); ++i)
    out.expect(i, i < kCount ? 0x01020304u * static_cast<uint32_t>(i + 1) : kSentinel, "5 values");
  out.check_guards("5 values");

  Guarded untouched(4);
  const CopyInlineValuesHeader none{untouched.data(), 0};
  std::memcpy(record, &none, sizeof none);
  host::run_single(kernel, record);
  for (size_t i = 0; i < untouched.size(); ++i) untouched.expect(i, kSentinel, "count 0");
}

void smoke_copy_range(EntryFn kernel, host::ThreadPool&) {
  std::vector<uint32_t> in(40);
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
  Guarded out(40);
  CopyRangeRecord r{in.data(), out.data(), 29, 3, 5};
  host::run_single(kernel, &r);
  for (size_t i = 0; i < out.size(); ++i)
    out.expect(i, i >= 5 && i < 34 ? in[i - 2] : kSentinel, "29 elements from offset 3 to offset 5");
  out.check_guards("copy");

  CopyRangeRecord empty{nullptr, nullptr, 0, 0, 0};
  host::run_single(kernel, &empty);

  CopyRangeRecord both_null{nullptr, nullptr, 4, 0, 0};
  expect_abort([&] { host::run_single(kernel, &both_null); }, kArgumentNullException, "destination",
               "null output and input");
  CopyRangeRecord null_input{nullptr, out.data(), 4, 0, 0};
  expect_abort([&] { host::run_single(kernel, &null_input); }, kArgumentNullException, "source", "null input");
}

void smoke_fill_value(EntryFn kernel, host::ThreadPool& pool) {
  constexpr int32_t kCount = 1000;
  Guarded out(kCount);
  FillValueRecord r{out.data(), 0x3F800000};
  host::PatchLog log;
  pool.parallel_for(kernel, &r, kCount, 7, &log);
  check_reported_ranges(log, &r, kCount, "1000 elements in ranges of 7");
  for (size_t i = 0; i < out.size(); ++i) out.expect(i, 0x3F800000u, "1000 elements in ranges of 7");
  out.check_guards("1000 elements");

  Guarded untouched(4);
  FillValueRecord none{untouched.data(), 1};
  pool.parallel_for(kernel, &none, 0);
  for (size_t i = 0; i < untouched.size(); ++i) untouched.expect(i, kSentinel, "empty job");
}

// ---- two-operand kernels -------------------------------------------------------

struct Layout {
  const char* text;
  Shape a, b;
};

// Both operands streamed, each held for the whole output, and both held along
// different axes; 21 outputs cover whole vectors and a tail.
const Layout kLayouts[] = {
    {"a(3,7) b(3,7)", {3, 7}, {3, 7}},
    {"a(3,7) b(1)", {3, 7}, {1}},
    {"a(1) b(3,7)", {1}, {3, 7}},
    {"a(3,1) b(7)", {3, 1}, {7}},
};

// Zero-filled operands (all-zero bits are 0 and +0.0 alike), so whatever the
// kernel's element type, the run is defined; the values are the kernel's own
// business, the coverage and the split-independence are checked here.
template <typename MakeRecord>
void smoke_two_operand(EntryFn kernel, host::ThreadPool& pool, MakeRecord make) {
  for (const Layout& layout : kLayouts) {
    const Shape out_shape = host::broadcast_shapes(layout.a, layout.b);
    const auto n = static_cast<int32_t>(host::element_count(out_shape));
    const std::vector<uint32_t> a(static_cast<size_t>(host::element_count(layout.a)), 0);
    const std::vector<uint32_t> b(static_cast<size_t>(host::element_count(layout.b)), 0);
    const std::string where = layout.text;

    Guarded split(static_cast<size_t>(n));
    auto split_record = make(a.data(), layout.a, b.data(), layout.b, split.data(), out_shape);
    host::PatchLog log;
    pool.parallel_for(kernel, &split_record, n, 2, &log);
    check_reported_ranges(log, &split_record, n, where);
    split.check_written(where);
    split.check_guards(where);

    Guarded whole(static_cast<size_t>(n));
    auto whole_record = make(a.data(), layout.a, b.data(), layout.b, whole.data(), out_shape);
    host::run_on_caller(kernel, &whole_record, n);
    for (size_t i = 0; i < whole.size(); ++i)
      if (whole[i] != split[i])
        fail(where + ": output[" + std::to_string(i) + "] is " + hex(split[i]) + " in ranges of 2 but " +
             hex(whole[i]) + " in one range");
  }
}

void smoke_broadcast(EntryFn kernel, host::ThreadPool& pool) {
  smoke_two_operand(kernel, pool, [](const void* a, const Shape& as, const void* b, const Shape& bs, void* out,
                                     const Shape& os) { return host::make_broadcast_record(a, as, b, bs, out, os); });
}

void smoke_linear_combination(EntryFn kernel, host::ThreadPool& pool) {
  smoke_two_operand(kernel, pool, [](const void* a, const Shape& as, const void* b, const Shape& bs, void* out,
                                     const Shape& os) {
    return host::make_linear_combination_record(static_cast<const float*>(a), as, static_cast<const float*>(b), bs,
                                                static_cast<float*>(out), os, 2.0f, 3.0f);
  });
}

// ---- one-input kernels -----------------------------------------------------------

// 21 inputs (whole vectors and a tail) from a ramp of floats of both signs,
// the same bits for the int32 kernels; bounds, scalar and parameters are
// zero bits. Checked: every output written and nothing outside, each range
// reported once, ranges of 2 on the pool equal one range on the caller, and
// in place equals separate buffers.
template <typename MakeRecord>
void smoke_one_input(EntryFn kernel, host::ThreadPool& pool, MakeRecord make) {
  constexpr int32_t kCount = 21;
  std::vector<uint32_t> in(kCount);
  for (int32_t i = 0; i < kCount; ++i) {
    const float v = -3.0f + 0.37f * static_cast<float>(i);
    std::memcpy(&in[static_cast<size_t>(i)], &v, 4);
  }
  const std::string where = "21 elements";
  Guarded split(kCount);
  auto split_record = make(in.data(), split.data());
  host::PatchLog log;
  pool.parallel_for(kernel, &split_record, kCount, 2, &log);
  check_reported_ranges(log, &split_record, kCount, where + " in ranges of 2");
  split.check_written(where);
  split.check_guards(where);

  Guarded whole(kCount);
  auto whole_record = make(in.data(), whole.data());
  host::run_on_caller(kernel, &whole_record, kCount);
  whole.check_guards(where + " in one range");
  Guarded in_place(kCount);
  for (int32_t i = 0; i < kCount; ++i) in_place.data()[i] = in[static_cast<size_t>(i)];
  auto in_place_record = make(in_place.data(), in_place.data());
  host::run_on_caller(kernel, &in_place_record, kCount, 5);
  in_place.check_guards(where + " in place");
  for (size_t i = 0; i < whole.size(); ++i) {
    if (whole[i] != split[i])
      fail(where + ": output[" + std::to_string(i) + "] is " + hex(split[i]) + " in ranges of 2 but " + hex(whole[i]) +
           " in one range");
    if (whole[i] != in_place[i])
      fail(where + ": output[" + std::to_string(i) + "] is " + hex(in_place[i]) + " in place but " + hex(whole[i]) +
           " from separate buffers");
  }
}

const uint32_t kZeroBound = 0;

void smoke_unary(EntryFn kernel, host::ThreadPool& pool) {
  smoke_one_input(kernel, pool, [](const uint32_t* in, uint32_t* out) {
    return UnaryRecord{reinterpret_cast<const float*>(in), reinterpret_cast<float*>(out)};
  });
}
void smoke_swish(EntryFn kernel, host::ThreadPool& pool) {
  smoke_one_input(kernel, pool, [](const uint32_t* in, uint32_t* out) {
    return SwishRecord{reinterpret_cast<const float*>(in), reinterpret_cast<float*>(out), 0.0f};
  });
}
void smoke_linear_abs(EntryFn kernel, host::ThreadPool& pool) {
  smoke_one_input(kernel, pool, [](const uint32_t* in, uint32_t* out) {
    return LinearAbsRecord{reinterpret_cast<const float*>(in), reinterpret_cast<float*>(out), 0.0f, 0.0f};
  });
}
void smoke_clamp(EntryFn kernel, host::ThreadPool& pool) {
  smoke_one_input(kernel, pool,
                  [](const uint32_t* in, uint32_t* out) { return ClampRecord{in, &kZeroBound, &kZeroBound, out}; });
}
void smoke_scalar(EntryFn kernel, host::ThreadPool& pool) {
  smoke_one_input(kernel, pool,
                  [](const uint32_t* in, uint32_t* out) { return ScalarMinMaxRecord{in, &kZeroBound, out}; });
}

// The smoke run of each job record: every kernel that reads the record gets
// it, so a new kernel on an existing record is smoke-run without an entry.
struct ByRecord {
  std::string_view record;
  SmokeFn fn;
};

constexpr ByRecord kByRecord[] = {
    {"ZeroFillRecord", smoke_zero_fill},
    {"CopyInlineValuesHeader", smoke_copy_inline_values},
    {"CopyRangeRecord", smoke_copy_range},
    {"FillValueRecord", smoke_fill_value},
    {"BroadcastRecord", smoke_broadcast},
    {"LinearCombinationRecord", smoke_linear_combination},
    {"UnaryRecord", smoke_unary},
    {"SwishRecord", smoke_swish},
    {"LinearAbsRecord", smoke_linear_abs},
    {"ClampRecord", smoke_clamp},
    {"ScalarMinMaxRecord", smoke_scalar},
    // the other families, in smoke_<family>.cpp
    {"MatmulRecord", smoke_matmul},
    {"ReduceSumRecord", smoke_reduce_sum},
    {"ExpandRecord", smoke_expand},
    {"StridedCopyRecord", smoke_strided_copy},
    {"CopyBlocksRecord", smoke_copy_blocks},
    {"WhereRecord", smoke_where},
    {"OneHotRecord", smoke_one_hot},
    {"GatherRecord", smoke_gather},
    {"GatherElementsRecord", smoke_gather_elements},
    {"GatherElementsFlatRecord", smoke_gather_elements_flat},
    {"GatherNdRecord", smoke_gather_nd},
    {"ScatterElementsRecord", smoke_scatter_elements},
    {"ScatterElementsFlatRecord", smoke_scatter_elements_flat},
    {"ScatterNdRecord", smoke_scatter_nd},
    {"RandomUniformRecord", smoke_random_uniform},
    {"RandomNormalRecord", smoke_random_normal},
    {"RandomBernoulliRecord", smoke_random_bernoulli},
    {"SampleCategoricalRecord", smoke_sample_categorical},
    {"NormalizationApplyRecord", smoke_normalization_apply},
    {"ConvTransposeRecord", smoke_conv_transpose},
    {"Col2ImRecord", smoke_col2im},
    {"GridSample2dRecord", smoke_grid_sample_2d},
    {"GridSample3dRecord", smoke_grid_sample_3d},
    {"NmsOutputRecord", smoke_nms_output},
    {"DftMatrixRecord", smoke_dft_matrix},
    {"DftMatrixComplexRecord", smoke_dft_matrix_complex},
    {"ComplexSplitRecord", smoke_complex_split},
    {"WindowRecord", smoke_window},
};

// Kernels that share a record but mean different things there: their runs
// check results, so they go by the kernel's name.
struct ByName {
  std::string_view name;
  SmokeFn fn;
};

constexpr ByName kByName[] = {
    {"strided_slice_b32", smoke_strided_slice},
    {"strided_slice_assign_b32", smoke_strided_slice_assign},
    {"triangle_upper_b32", smoke_triangle_upper},
    {"triangle_lower_b32", smoke_triangle_lower},
};

}  // namespace

SmokeFn find_smoke(const KernelInfo& row) {
  for (const ByName& k : kByName)
    if (k.name == row.name) return k.fn;
  for (const ByRecord& k : kByRecord)
    if (k.record == row.record) return k.fn;
  return nullptr;
}

}  // namespace tk::cli
