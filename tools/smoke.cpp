// The smoke runs of `tk check`. Each builds small buffers itself, runs the
// kernel through the reference host and checks what it can without input
// data: the fills and copies their exact results and aborts, the two- and
// one-input kernels that every output element (and nothing else) is written,
// that each range is reported once, and that a split run equals a one-range
// run. The other families' runs live in smoke_<family>.cpp (shared pieces in
// smoke_support.h); the table at the end names the run of every kernel.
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

// Every kernel that takes the plain two-operand broadcast record.
constexpr std::string_view kBroadcastKernels[] = {
    // integer arithmetic, logic and comparisons
    "add_i32", "subtract_i32", "mul_i32", "min_i32", "max_i32", "and_i32", "or_i32", "xor_i32", "equal_i32",
    "not_equal_i32", "less_i32", "less_equal_i32", "greater_i32", "greater_equal_i32",
    // float arithmetic and comparisons
    "add_f32", "subtract_f32", "mul_f32", "div_f32", "min_f32", "max_f32", "equal_f32", "not_equal_f32",
    "less_f32", "less_equal_f32", "greater_f32", "greater_equal_f32",
    // division and modulo (zero divisors included: they must not stop the process)
    "div_i32", "rem_i32", "mod_i32", "floor_div_i32", "trunc_div_f32", "floor_div_f32", "fmod_f32", "mod_f32",
    // rectifier, power, arctangent
    "prelu_f32", "pow_i32", "pow_i32_exp_f32", "pow_f32", "pow_f32_exp_i32", "atan2_f32"};

struct Known {
  std::string_view name;
  SmokeFn fn;
};

constexpr Known kKnown[] = {
    {"zero_fill_b32", smoke_zero_fill},
    {"copy_inline_values_b32", smoke_copy_inline_values},
    {"copy_range_b32", smoke_copy_range},
    {"fill_value_b32", smoke_fill_value},
    {"linear_combination_f32", smoke_linear_combination},
    {"sigmoid_f32", smoke_unary},
    {"tanh_f32", smoke_unary},
    {"gelu_f32", smoke_unary},
    {"mish_f32", smoke_unary},
    {"relu_f32", smoke_unary},
    {"relu6_f32", smoke_unary},
    {"swish_f32", smoke_swish},
    {"linear_abs_f32", smoke_linear_abs},
    {"clip_f32", smoke_clamp},
    {"clip_i32", smoke_clamp},
    {"max_scalar_f32", smoke_scalar},
    {"min_scalar_f32", smoke_scalar},
    {"max_scalar_i32", smoke_scalar},
    {"min_scalar_i32", smoke_scalar},
    // the other families, in smoke_<family>.cpp
    {"matmul_f32", smoke_matmul},
    {"reduce_sum_f32", smoke_reduce_sum},
    {"expand_b32", smoke_expand},
    {"strided_slice_b32", smoke_strided_slice},
    {"strided_slice_assign_b32", smoke_strided_slice_assign},
    {"strided_copy_b32", smoke_strided_copy},
    {"copy_blocks_b32", smoke_copy_blocks},
    {"where_b32", smoke_where},
    {"one_hot_b32", smoke_one_hot},
    {"triangle_upper_b32", smoke_triangle_upper},
    {"triangle_lower_b32", smoke_triangle_lower},
    {"gather_b32", smoke_gather},
    {"gather_elements_b32", smoke_gather_elements},
    {"gather_elements_flat_b32", smoke_gather_elements_flat},
    {"gather_nd_b32", smoke_gather_nd},
    {"scatter_elements_f32", smoke_scatter_elements},
    {"scatter_elements_i32", smoke_scatter_elements},
    {"scatter_elements_flat_f32", smoke_scatter_elements_flat},
    {"scatter_elements_flat_i32", smoke_scatter_elements_flat},
    {"scatter_nd_f32", smoke_scatter_nd},
    {"scatter_nd_i32", smoke_scatter_nd},
    {"random_uniform_f32", smoke_random_uniform},
    {"random_normal_f32", smoke_random_normal},
    {"random_bernoulli_f32", smoke_random_bernoulli},
    {"sample_categorical_i32", smoke_sample_categorical},
    {"normalization_apply_f32", smoke_normalization_apply},
    {"conv_transpose_f32", smoke_conv_transpose},
    {"col2im_f32", smoke_col2im},
    {"grid_sample_2d_f32", smoke_grid_sample_2d},
    {"grid_sample_3d_f32", smoke_grid_sample_3d},
    {"nms_output_i32", smoke_nms_output},
    {"dft_matrix_f32", smoke_dft_matrix},
    {"dft_matrix_complex_f32", smoke_dft_matrix_complex},
    {"complex_split_f32", smoke_complex_split},
    {"hann_window_f32", smoke_window},
    {"hamming_window_f32", smoke_window},
    {"blackman_window_f32", smoke_window},
};

}  // namespace

SmokeFn find_smoke(std::string_view kernel_name) {
  for (const Known& k : kKnown)
    if (k.name == kernel_name) return k.fn;
  for (std::string_view name : kBroadcastKernels)
    if (name == kernel_name) return smoke_broadcast;
  return nullptr;
}

}  // namespace tk::cli
