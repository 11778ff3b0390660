// Smoke runs of the gather and scatter kernels, negative indices included.
// Gathers move bits and the scatters here replace (distinct targets), so the
// results are checked exactly; the same runs serve the float and the int32
// scatters.
#include "smoke_support.h"
#include "tk/records.h"
#include "tk_host/gather_scatter.h"

namespace tk::cli {
namespace {

int wrap(int32_t index, int extent) { return index < 0 ? index + extent : index; }

}  // namespace

void smoke_gather(EntryFn kernel, host::ThreadPool& pool) {
  // numpy.take of (4,5) along axis 1 with indices (3).
  const auto x = ramp(20);
  const host::Shape xs{4, 5}, is{3};
  const int32_t idx[] = {4, -1, 0};
  std::vector<uint32_t> want(12);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) want[i * 3 + j] = x[i * 5 + wrap(idx[j], 5)];
  auto got = split_run(kernel, pool, 12, 12, [&](uint32_t* out) {
    return host::make_gather_record(x.data(), xs, 1, idx, is, out);
  }, "take (4,5) along axis 1");
  expect_all(got, want, "take (4,5) along axis 1");

  // The runs of a slice are block copies that test their addresses; the
  // first run (index 0) reads and writes at the null base itself.
  std::vector<uint32_t> out(12);
  const int32_t first[] = {0, 2, 1};
  auto null_output = host::make_gather_record(x.data(), xs, 1, first, is, nullptr);
  expect_abort([&] { host::run_on_caller(kernel, &null_output, 12); }, kArgumentNullException, "destination",
               "take into a null output");
  auto null_input = host::make_gather_record(nullptr, xs, 1, first, is, out.data());
  expect_abort([&] { host::run_on_caller(kernel, &null_input, 12); }, kArgumentNullException, "source",
               "take from a null input");
}

namespace {

// numpy.take_along_axis of (4,5) along axis 1 with indices (4,3).
template <typename Make>
void smoke_take_along_axis(EntryFn kernel, host::ThreadPool& pool, Make make) {
  const auto x = ramp(20);
  const host::Shape xs{4, 5}, is{4, 3};
  const int32_t idx[] = {0, 4, -5, 3, 3, -1, 2, 1, 0, -2, 4, 1};
  std::vector<uint32_t> want(12);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) want[i * 3 + j] = x[i * 5 + wrap(idx[i * 3 + j], 5)];
  auto got = split_run(kernel, pool, 12, 12, [&](uint32_t* out) { return make(x.data(), xs, idx, is, out); },
                       "take_along_axis (4,5) axis 1");
  expect_all(got, want, "take_along_axis (4,5) axis 1");
}

}  // namespace

void smoke_gather_elements(EntryFn kernel, host::ThreadPool& pool) {
  smoke_take_along_axis(kernel, pool, [](const void* x, const host::Shape& xs, const int32_t* idx,
                                         const host::Shape& is, void* out) {
    return host::make_gather_elements_record(x, xs, 1, idx, is, out);
  });
}

void smoke_gather_elements_flat(EntryFn kernel, host::ThreadPool& pool) {
  smoke_take_along_axis(kernel, pool, [](const void* x, const host::Shape& xs, const int32_t* idx,
                                         const host::Shape& is, void* out) {
    return host::make_gather_elements_flat_record(x, xs, 1, idx, is, out);
  });
}

void smoke_gather_nd(EntryFn kernel, host::ThreadPool& pool) {
  // (4,5,3) indexed by 2 tuples of 2 coordinates: output (2,3).
  const auto x = ramp(60);
  const host::Shape xs{4, 5, 3}, is{2, 2};
  const int32_t idx[] = {3, 1, -4, -1};
  std::vector<uint32_t> want(6);
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 3; ++k) want[t * 3 + k] = x[(wrap(idx[2 * t], 4) * 5 + wrap(idx[2 * t + 1], 5)) * 3 + k];
  auto got = split_run(kernel, pool, 6, 6, [&](uint32_t* out) {
    return host::make_gather_nd_record(x.data(), xs, idx, is, 0, out);
  }, "(4,5,3)[2 tuples of 2]", {.batch = 1});
  expect_all(got, want, "(4,5,3)[2 tuples of 2]");
}

namespace {

// Updates (4,2) into (4,5) along axis 1, distinct targets in each row.
template <typename Make>
void smoke_scatter_along_axis(EntryFn kernel, host::ThreadPool& pool, Make make) {
  const auto target = ramp(20);
  const auto updates = ramp(8, 3);
  const host::Shape os{4, 5}, us{4, 2};
  const int32_t idx[] = {1, 3, 0, -1, 4, 2, -5, -4};
  std::vector<uint32_t> want = target;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 2; ++j) want[i * 5 + wrap(idx[i * 2 + j], 5)] = updates[i * 2 + j];
  auto got = split_run(kernel, pool, 8, 20, [&](uint32_t* out) { return make(out, os, idx, updates.data(), us); },
                       "(4,2) updates into (4,5) along axis 1", {.initial = target});
  expect_all(got, want, "(4,2) updates into (4,5) along axis 1");
}

}  // namespace

void smoke_scatter_elements(EntryFn kernel, host::ThreadPool& pool) {
  smoke_scatter_along_axis(kernel, pool, [](void* out, const host::Shape& os, const int32_t* idx,
                                            const void* updates, const host::Shape& us) {
    return host::make_scatter_elements_record(out, os, 1, idx, updates, us, kScatterNone);
  });
}

void smoke_scatter_elements_flat(EntryFn kernel, host::ThreadPool& pool) {
  // The flat record wants the updates' extents off the axis equal to the
  // output's: (4,2) into (4,5) qualifies.
  smoke_scatter_along_axis(kernel, pool, [](void* out, const host::Shape& os, const int32_t* idx,
                                            const void* updates, const host::Shape& us) {
    return host::make_scatter_elements_flat_record(out, os, 1, idx, updates, us, kScatterNone);
  });
}

void smoke_scatter_nd(EntryFn kernel, host::ThreadPool& pool) {
  // Rows 2 and 0 (given as -3) of (3,4) replaced by two updates of 4.
  const auto target = ramp(12);
  const auto updates = ramp(8, 3);
  const host::Shape os{3, 4}, is{2, 1};
  const int32_t idx[] = {2, -3};
  std::vector<uint32_t> want = target;
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 4; ++k) want[wrap(idx[t], 3) * 4 + k] = updates[t * 4 + k];
  auto got = split_run(kernel, pool, 8, 12, [&](uint32_t* out) {
    return host::make_scatter_nd_record(out, os, idx, is, updates.data(), kScatterNone);
  }, "2 rows of (3,4) replaced", {.initial = target});
  expect_all(got, want, "2 rows of (3,4) replaced");
}

}  // namespace tk::cli
