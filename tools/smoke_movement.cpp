// Smoke runs of the movement kernels: slices, slice assignment, transposes,
// expand, block copies, where, one-hot and triangles. They move bits, so each
// result is checked exactly against an index formula written here.
#include "smoke_support.h"
#include "tk/records.h"
#include "tk_host/movement.h"

namespace tk::cli {

// The builder is called first with a null output, only to learn how many items to run, and again
// inside the callback with the buffer that split_run passes in. The first record is never
// executed, so its null address does no harm. Later tests here use the same two steps.
void smoke_expand(EntryFn kernel, host::ThreadPool& pool) {
  // (3,1) broadcast along the inner axis and (2,1,5) along the middle one.
  {
    const auto in = ramp(3);
    const host::Shape is{3, 1}, os{3, 7};
    std::vector<uint32_t> want(21);
    // The column j does not appear on the right, because the inner axis has extent 1 in the input:
    // row 2 of the output, elements 14 to 20, is in[2] seven times.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 7; ++j) want[i * 7 + j] = in[i];
    auto job = host::make_expand(in.data(), is, nullptr, os);
    auto got = split_run(kernel, pool, job.count, 21, [&](uint32_t* out) {
      auto r = host::make_expand(in.data(), is, out, os).record;
      return r;
    }, "(3,1) to (3,7)");
    expect_all(got, want, "(3,1) to (3,7)");
  }
  {
    const auto in = ramp(10);
    const host::Shape is{2, 1, 5}, os{2, 4, 5};
    std::vector<uint32_t> want(40);
    // The middle index j is dropped on the input side, so the four output rows of one i are equal.
    // For i = 1, j = 2, k = 3, output 33 comes from in[8].
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 5; ++k) want[(i * 4 + j) * 5 + k] = in[i * 5 + k];
    auto job = host::make_expand(in.data(), is, nullptr, os);
    auto got = split_run(kernel, pool, job.count, 40, [&](uint32_t* out) {
      return host::make_expand(in.data(), is, out, os).record;
    }, "(2,1,5) to (2,4,5)");
    expect_all(got, want, "(2,1,5) to (2,4,5)");
  }
}

void smoke_strided_slice(EntryFn kernel, host::ThreadPool& pool) {
  // input (5,8)[1:5:2, ::-3]: rows 1, 3; columns 7, 4, 1.
  const auto in = ramp(40);
  const host::Shape is{5, 8};
  // The stop is exclusive, so 1:5:2 gives rows 1 and 3. With a negative step, open ends mean from
  // the last column down to the first, so the column order is reversed and starts at 7.
  const host::SliceAxis axes[] = {{1, 5, 2}, {std::nullopt, std::nullopt, -3}};
  const int rows[] = {1, 3}, cols[] = {7, 4, 1};
  // The picks are appended in output order, row by row: input elements 15, 12, 9, then 31, 28, 25.
  // The size of this list, 6, is also the output size given to split_run.
  std::vector<uint32_t> want;
  for (int r : rows)
    for (int c : cols) want.push_back(in[r * 8 + c]);
  auto job = host::make_slice(in.data(), is, nullptr, axes);
  auto got = split_run(kernel, pool, job.count, want.size(), [&](uint32_t* out) {
    return host::make_slice(in.data(), is, out, axes).record;
  }, "(5,8)[1:5:2, ::-3]", {.batch = 1});
  expect_all(got, want, "(5,8)[1:5:2, ::-3]");

  // Runs along a unit-step innermost axis are block copies that test their
  // addresses, destination first; the first run starts at a null base.
  const host::SliceAxis unit[] = {{0, 3, 1}, {0, 4, 1}};
  std::vector<uint32_t> out(12);
  auto null_output = host::make_slice(in.data(), is, nullptr, unit);
  expect_abort([&] { host::run_on_caller(kernel, &null_output.record, null_output.count); }, kArgumentNullException,
               "destination", "(5,8)[0:3, 0:4] into a null output");
  // The output is a real buffer of 3 x 4 elements here, so the source is the one address left that
  // can cause the abort.
  auto null_input = host::make_slice(nullptr, is, out.data(), unit);
  expect_abort([&] { host::run_on_caller(kernel, &null_input.record, null_input.count); }, kArgumentNullException,
               "source", "(5,8)[0:3, 0:4] from a null input");
}

// Unlike the slice, this writes into an existing tensor. Only 9 of the 40 elements are replaced,
// so the check must also prove that the other 31 keep their old contents.
void smoke_strided_slice_assign(EntryFn kernel, host::ThreadPool& pool) {
  // target (5,8)[1:4, 2:7:2] = values (3,3).
  const auto target = ramp(40);
  const auto values = ramp(9, 2);
  const host::Shape ts{5, 8};
  const host::SliceAxis axes[] = {{1, 4, 1}, {2, 7, 2}};
  std::vector<uint32_t> want = target;
  // The region starts at row 1, column 2 and takes every second column. For r = 2, c = 1 the
  // target element is 3 * 8 + 4 = 28, and it receives values[7].
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) want[(1 + r) * 8 + 2 + 2 * c] = values[r * 3 + c];
  auto job = host::make_slice_assign(nullptr, ts, values.data(), axes);
  // The buffer starts as a copy of the target's contents, and all 40 elements are compared
  // afterwards. Without that start the untouched elements would have nothing defined to match.
  auto got = split_run(kernel, pool, job.count, 40, [&](uint32_t* out) {
    return host::make_slice_assign(out, ts, values.data(), axes).record;
  }, "(5,8)[1:4, 2:7:2] = (3,3)", {.initial = target});
  expect_all(got, want, "(5,8)[1:4, 2:7:2] = (3,3)");

  const host::SliceAxis unit[] = {{0, 3, 1}, {0, 4, 1}};
  auto null_target = host::make_slice_assign(nullptr, ts, values.data(), unit);
  expect_abort([&] { host::run_on_caller(kernel, &null_target.record, null_target.count); }, kArgumentNullException,
               "destination", "(5,8)[0:3, 0:4] of a null target");
  // The buffer has the extent of the whole target, not of the assigned region, since the kernel
  // addresses it through the target's shape.
  std::vector<uint32_t> t(40);
  auto null_values = host::make_slice_assign(t.data(), ts, nullptr, unit);
  expect_abort([&] { host::run_on_caller(kernel, &null_values.record, null_values.count); }, kArgumentNullException,
               "source", "(5,8)[0:3, 0:4] from null values");
}

void smoke_strided_copy(EntryFn kernel, host::ThreadPool& pool) {
  // (3,4,5).transpose(2,0,1).
  const auto in = ramp(60);
  const host::Shape is{3, 4, 5};
  // Each entry names the input axis that supplies that output axis, so the output shape is
  // (5,3,4). Reading it the other way round would give (4,5,3).
  const int32_t perm[] = {2, 0, 1};
  std::vector<uint32_t> want(60);
  // The loops run in output order, with the input's last axis outermost. For k = 2, i = 1, j = 3,
  // output 31 comes from in[37].
  for (int k = 0; k < 5; ++k)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) want[(k * 3 + i) * 4 + j] = in[(i * 4 + j) * 5 + k];
  auto job = host::make_transpose(in.data(), is, nullptr, perm);
  auto got = split_run(kernel, pool, job.count, 60, [&](uint32_t* out) {
    return host::make_transpose(in.data(), is, out, perm).record;
  }, "(3,4,5) transposed (2,0,1)");
  expect_all(got, want, "(3,4,5) transposed (2,0,1)");
}

void smoke_copy_blocks(EntryFn kernel, host::ThreadPool& pool) {
  // concatenate (3,2) and (3,5) along axis 1 into (3,7): one job per input.
  const auto a = ramp(6), b = ramp(15, 2);
  const host::TensorRef inputs[] = {{a.data(), {3, 2}}, {b.data(), {3, 5}}};
  std::vector<uint32_t> want(21);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 2; ++j) want[i * 7 + j] = a[i * 2 + j];
    // The second input lands behind the two columns of the first, hence the offset 2. Its element
    // (1,4), b[9], goes to output 13.
    for (int j = 0; j < 5; ++j) want[i * 7 + 2 + j] = b[i * 5 + j];
  }
  const size_t jobs = host::make_concat(inputs, nullptr, 1).size();
  // The buffer is threaded through the jobs: it begins as sentinels, and the result of one job is
  // the starting content of the next. This way a job that disturbs the columns of an earlier one
  // is caught by the final comparison.
  std::vector<uint32_t> out = std::vector<uint32_t>(21, kSentinel);
  for (size_t k = 0; k < jobs; ++k) {
    const std::string where = "concatenating (3,2) and (3,5), input " + std::to_string(k);
    // The count is read for each input separately, as the two blocks differ in width.
    const int32_t count = host::make_concat(inputs, nullptr, 1)[k].count;
    out = split_run(kernel, pool, count, 21, [&](uint32_t* dst) {
      return host::make_concat(inputs, dst, 1)[k].record;
    }, where, {.initial = out, .batch = 1});
  }
  expect_all(out, want, "concatenating (3,2) and (3,5)");

  auto null_output = host::make_concat(inputs, nullptr, 1)[0];
  expect_abort([&] { host::run_on_caller(kernel, &null_output.record, null_output.count); }, kArgumentNullException,
               "destination", "concatenating into a null output");
  // Only the first input is null, and only job 0, which belongs to it, is run.
  const host::TensorRef null_inputs[] = {{nullptr, {3, 2}}, {b.data(), {3, 5}}};
  auto null_input = host::make_concat(null_inputs, out.data(), 1)[0];
  expect_abort([&] { host::run_on_caller(kernel, &null_input.record, null_input.count); }, kArgumentNullException,
               "source", "concatenating a null input");
}

void smoke_where(EntryFn kernel, host::ThreadPool& pool) {
  // Any nonzero value selects a, so -7 counts as true just as 1 does. Rows 0 and 2 come from a and
  // row 1 from b.
  const int32_t cond[] = {1, 0, -7};
  const auto a = ramp(21), b = ramp(7, 2);
  const host::Shape cs{3, 1}, as{3, 7}, bs{7};
  std::vector<uint32_t> want(21);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 7; ++j) want[i * 7 + j] = cond[i] != 0 ? a[i * 7 + j] : b[j];
  auto job = host::make_where(cond, cs, a.data(), as, b.data(), bs, nullptr);
  auto got = split_run(kernel, pool, job.count, 21, [&](uint32_t* out) {
    return host::make_where(cond, cs, a.data(), as, b.data(), bs, out).record;
  }, "condition (3,1), a (3,7), b (7)");
  expect_all(got, want, "condition (3,1), a (3,7), b (7)");
}

void smoke_one_hot(EntryFn kernel, host::ThreadPool& pool) {
  const int32_t indices[] = {0, 3, -1, 2, 1, -4};
  const host::Shape is{6};
  constexpr uint32_t kOn = 0x3F800000u, kOff = 0xBF000000u;
  std::vector<uint32_t> want(24, kOff);
  // Negative indices count from the end of the depth: -1 becomes class 3 and -4 becomes class 0.
  // Adding 4 before the remainder keeps it non-negative for indices from -4 up. For i = 2 the on
  // value goes to element 8 + 3 = 11.
  for (int i = 0; i < 6; ++i) want[i * 4 + (indices[i] + 4) % 4] = kOn;
  auto job = host::make_one_hot(indices, is, nullptr, 4, -1, kOn, kOff);
  auto got = split_run(kernel, pool, job.count, 24, [&](uint32_t* out) {
    return host::make_one_hot(indices, is, out, 4, -1, kOn, kOff).record;
  }, "6 indices, depth 4", {.batch = 1});
  expect_all(got, want, "6 indices, depth 4");
}

namespace {

// The flag shapes only the expected values and the label. The record carries no direction, so the
// kernel passed in must match the flag.
void smoke_triangle(EntryFn kernel, host::ThreadPool& pool, bool upper) {
  const auto in = ramp(60);
  const host::Shape s{2, 5, 6};
  for (int32_t diagonal : {0, 1, -2}) {
    std::vector<uint32_t> want(60);
    for (int p = 0; p < 2; ++p)
      for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 6; ++j) {
          // The diagonal itself belongs to both triangles. With diagonal 1, the upper triangle
          // keeps just column 5 in row 4; with -2, the lower one keeps nothing in rows 0 and 1, so
          // rows that are entirely zero are covered too.
          const bool keep = upper ? j - i >= diagonal : j - i <= diagonal;
          want[(p * 5 + i) * 6 + j] = keep ? in[(p * 5 + i) * 6 + j] : 0u;
        }
    const std::string where = std::string(upper ? "upper" : "lower") + " triangle of (2,5,6), diagonal " +
                              std::to_string(diagonal);
    auto job = host::make_triangle(in.data(), s, nullptr, diagonal);
    auto got = split_run(kernel, pool, job.count, 60, [&](uint32_t* out) {
      return host::make_triangle(in.data(), s, out, diagonal).record;
    }, where, {.batch = 1});
    expect_all(got, want, where);
  }
  // Every row has a copied part: null addresses abort, the output first.
  std::vector<uint32_t> out(60);
  // Diagonal 0 matters here: with -2, the first lower rows would have nothing to copy.
  auto null_output = host::make_triangle(in.data(), s, nullptr, 0);
  expect_abort([&] { host::run_on_caller(kernel, &null_output.record, null_output.count); }, kArgumentNullException,
               "destination", "triangle into a null output");
  auto null_input = host::make_triangle(nullptr, s, out.data(), 0);
  expect_abort([&] { host::run_on_caller(kernel, &null_input.record, null_input.count); }, kArgumentNullException,
               "source", "triangle of a null input");
}

}  // namespace

void smoke_triangle_upper(EntryFn kernel, host::ThreadPool& pool) { smoke_triangle(kernel, pool, true); }
void smoke_triangle_lower(EntryFn kernel, host::ThreadPool& pool) { smoke_triangle(kernel, pool, false); }

}  // namespace tk::cli
