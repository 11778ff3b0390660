/*
 * Runs plain loops over ranges taken from the host, and times such a loop in turn with a kernel
 * and a reference. A worker stays in plain_ranges until no range is left for it; plain_column_sum
 * is a body for those ranges. The timing side keeps one entry per iteration in each vector, so
 * results pair by index.
 */
#include "plain_loop.h"

#include <algorithm>
#include <vector>

#include "tk/abi.h"

namespace tk::bench {

void plain_ranges(void* record, void* patch_data, void* ranges, int32_t worker,
                  const std::function<void(int32_t, int32_t)>& loop) {
  static const auto steal = reinterpret_cast<StealRangeFn>(host::resolve_host_function(kHostStealRangeName));
  static const auto patch = reinterpret_cast<PatchRangesFn>(host::resolve_host_function(kHostPatchRangesName));
  int32_t begin = 0, end = 0;
  while (steal(ranges, worker, &begin, &end) != 0) {
    patch(patch_data, record, begin, end - begin);
    // An empty range is still patched; only the loop is skipped.
    if (end > begin) loop(begin, end);
  }
}

void run_with_plain_loop(benchmark::State& state, int repeats, const std::function<void()>& kernel,
                         const std::function<void()>& plain, const Reference& reference, double bytes,
                         int64_t elements) {
  const auto timed = [repeats](const std::function<void()>& f) {
    return time_once([&] {
      for (int k = 0; k < repeats; ++k) f();
    });
  };
  const std::function<void()> reference_run = [&] { reference.run(); };
  Pairs pairs;
  std::vector<double> plain_times;
  for (auto _ : state) {
    // Read before the inner loop, because the kernel's push_back changes the size. With one
    // iteration done, turn is 1 and the order is reference, plain, kernel.
    const size_t turn = pairs.kernel.size() % 3;
    for (size_t k = 0; k < 3; ++k) {
      switch ((turn + k) % 3) {
        case 0:
          pairs.kernel.push_back(timed(kernel));
          state.SetIterationTime(pairs.kernel.back());
          break;
        case 1: pairs.reference.push_back(timed(reference_run)); break;
        case 2: plain_times.push_back(timed(plain)); break;
      }
    }
  }
  report(state, pairs, repeats, bytes, elements, reference, "memcpy_GB/s", "ratio_to_memcpy");
  // Without samples, middle() would index an empty vector.
  if (pairs.kernel.empty()) return;
  std::vector<double> ratios, sorted = plain_times;
  for (size_t i = 0; i < plain_times.size(); ++i) ratios.push_back(plain_times[i] / pairs.kernel[i]);
  // Reorders its argument and takes the upper median: of 4 values, the third smallest.
  const auto middle = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["loop_GB/s"] = bytes * repeats / middle(sorted) * 1e-9;
  state.counters["ratio_to_plain_loop"] = middle(ratios);
}

TK_PLAIN_LOOP void plain_column_sum(const PlainColumnSum& job, int32_t begin, int32_t end) {
  alignas(32) float acc[kPlainColumns];
  for (int32_t c0 = begin; c0 < end; c0 += kPlainColumns) {
    // The last block may be short: 0 to 2500 gives widths 1024, 1024 and 452.
    const int32_t width = std::min(kPlainColumns, end - c0);
    for (int32_t c = 0; c < width; ++c) acc[c] = 0.0f;
    const float* row = job.input + c0;
    for (int64_t r = 0; r < job.rows; ++r, row += job.row_stride) {
      if (job.weights == nullptr) {
        for (int32_t c = 0; c < width; ++c) acc[c] += row[c];
      } else {
        const float w = job.weights[r];
        for (int32_t c = 0; c < width; ++c) acc[c] += w * row[c];
      }
    }
    // With zero rows this stores zeros.
    for (int32_t c = 0; c < width; ++c) job.output[c0 + c] = acc[c];
  }
}

}  // namespace tk::bench
