/*
 * Runs simple reference loops under the same range scheduling as the kernels and times them
 * against those kernels. Worker threads enter through plain_ranges, which claims ranges until none
 * are left and hands each to the job's loop. The timing side interleaves kernel, bandwidth
 * reference and peers within every benchmark iteration, so sample i of each series comes from the
 * same iteration and ratios can be taken pairwise.
 */
#include "plain_loop.h"

#include <algorithm>
#include <vector>

#include "tk/abi.h"

namespace tk::bench {

void plain_ranges(void* record, void* patch_data, void* ranges, int32_t worker,
                  const std::function<void(int32_t, int32_t)>& loop) {
  // Function-local statics, so each lookup happens once, on the first call, and later calls reuse
  // the pointers.
  static const auto steal = reinterpret_cast<StealRangeFn>(host::resolve_host_function(kHostStealRangeName));
  static const auto patch = reinterpret_cast<PatchRangesFn>(host::resolve_host_function(kHostPatchRangesName));
  int32_t begin = 0, end = 0;
  while (steal(ranges, worker, &begin, &end) != 0) {
    // The patch call takes a start and a count, while the loop takes a start and an end. It runs
    // for an empty range too; only the loop is skipped.
    patch(patch_data, record, begin, end - begin);
    if (end > begin) loop(begin, end);
  }
}

void run_with_peers(benchmark::State& state, int repeats, const std::function<void()>& kernel,
                    const std::vector<Peer>& peers, const Reference& reference, const char* reference_name,
                    const char* reference_ratio_name, double bytes, int64_t elements) {
  const auto timed = [repeats](const std::function<void()>& f) {
    return time_once([&] {
      for (int k = 0; k < repeats; ++k) f();
    });
  };
  const std::function<void()> reference_run = [&] { reference.run(); };
  const size_t sides = 2 + peers.size();  // kernel, reference, peers
  Pairs pairs;
  std::vector<std::vector<double>> peer_times(peers.size());
  for (auto _ : state) {
    // The kernel is timed once per iteration, so its sample count is the iteration number. With
    // one peer, sides is 3 and the orders are 0 1 2, then 1 2 0, then 2 0 1.
    const size_t turn = pairs.kernel.size() % sides;
    for (size_t k = 0; k < sides; ++k) {
      const size_t side = (turn + k) % sides;
      if (side == 0) {
        pairs.kernel.push_back(timed(kernel));
        state.SetIterationTime(pairs.kernel.back());
      } else if (side == 1) {
        pairs.reference.push_back(timed(reference_run));
      } else {
        peer_times[side - 2].push_back(timed(peers[side - 2].run));
      }
    }
  }
  report(state, pairs, repeats, bytes, elements, reference, reference_name, reference_ratio_name);
  // Without samples, middle would index an empty vector.
  if (pairs.kernel.empty()) return;
  // Takes a copy because nth_element reorders it, and the ratios need peer_times in iteration
  // order. Four samples yield the third smallest.
  const auto middle = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  for (size_t p = 0; p < peers.size(); ++p) {
    std::vector<double> ratios;
    for (size_t i = 0; i < peer_times[p].size(); ++i) ratios.push_back(peer_times[p][i] / pairs.kernel[i]);
    state.counters[peers[p].rate_name] = bytes * repeats / middle(peer_times[p]) * 1e-9;
    state.counters[peers[p].ratio_name] = middle(ratios);
  }
}

void run_with_plain_loop(benchmark::State& state, int repeats, const std::function<void()>& kernel,
                         const std::function<void()>& plain, const Reference& reference, double bytes,
                         int64_t elements) {
  run_with_peers(state, repeats, kernel, {Peer{"loop_GB/s", "ratio_to_plain_loop", plain}}, reference,
                 "memcpy_GB/s", "ratio_to_memcpy", bytes, elements);
}

TK_PLAIN_LOOP void plain_column_sum(const PlainColumnSum& job, int32_t begin, int32_t end) {
  alignas(32) float acc[kPlainColumns];
  for (int32_t c0 = begin; c0 < end; c0 += kPlainColumns) {
    // A range of 2500 columns is summed in blocks of 1024, 1024 and 452.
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
    for (int32_t c = 0; c < width; ++c) job.output[c0 + c] = acc[c];
  }
}

}  // namespace tk::bench
