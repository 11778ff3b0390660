/*
 * Builds the ways to cut [0, n) that a kernel is run under. Some splits pass a batch size to the
 * caller's loop or the shared pool; the others replay a list of ranges fixed for n when the split
 * is built. Those ignore the count given to run, so it must equal the n given here.
 */
#include "common/range_splits.h"

#include <algorithm>
#include <memory>

#include "common/module_fixture.h"

namespace tk::test {

std::vector<host::Range> scrambled_ranges(int32_t n, int32_t max_chunk) {
  std::vector<host::Range> chunks;
  int32_t size = 1;
  for (int32_t at = 0; at < n;) {
    const int32_t end = std::min(n, at + size);
    chunks.push_back({at, end});
    at = end;
    // Cycles through 1 to max_chunk: with 9, 9 % 9 + 1 is 1 again. The max keeps a max_chunk of 0
    // from dividing by zero.
    size = size % std::max(max_chunk, 1) + 1;
  }
  // Interleave from both ends: last, first, second to last, second, ...
  std::vector<host::Range> out;
  for (size_t lo = 0, hi = chunks.size(); lo < hi;) {
    out.push_back(chunks[--hi]);
    // With an odd number of chunks, the middle one was just taken from the back and must not be
    // added twice.
    if (lo < hi) out.push_back(chunks[lo++]);
    if (out.size() % 5 == 0) {
      const int32_t k = out.back().begin;
      out.push_back({k, k});                     // empty
      // k begins a non-empty chunk, so k < n and the range is reversed even at the end: n = 10, k
      // = 9 gives {10, 9}.
      out.push_back({std::min(k + 2, n), k});    // reversed: computes nothing
    }
  }
  out.push_back({n, n});
  return out;
}

std::vector<RangeSplit> range_splits(int32_t n) {
  std::vector<RangeSplit> splits;
  auto scripted = [](std::string name, std::vector<host::Range> script) {
    // Shared ownership keeps the ranges alive after this function returns; copies of the split use
    // one list.
    auto ranges = std::make_shared<const std::vector<host::Range>>(std::move(script));
    return RangeSplit{std::move(name), [ranges](EntryFn kernel, void* record, int32_t) {
                        pool().parallel_for_scripted(kernel, record, *ranges);
                      }};
  };
  splits.push_back({"caller, one range",
                    [](EntryFn k, void* r, int32_t m) { host::run_on_caller(k, r, m); }});
  splits.push_back({"caller, ranges of 1",
                    [](EntryFn k, void* r, int32_t m) { host::run_on_caller(k, r, m, 1); }});
  splits.push_back({"caller, ranges of 7",
                    [](EntryFn k, void* r, int32_t m) { host::run_on_caller(k, r, m, 7); }});
  splits.push_back({"pool, automatic batch",
                    [](EntryFn k, void* r, int32_t m) { pool().parallel_for(k, r, m); }});
  splits.push_back({"pool, batches of 1",
                    [](EntryFn k, void* r, int32_t m) { pool().parallel_for(k, r, m, 1); }});
  splits.push_back({"pool, batches of 13",
                    [](EntryFn k, void* r, int32_t m) { pool().parallel_for(k, r, m, 13); }});
  splits.push_back(scripted("scripted, one range", {{0, n}}));
  {
    std::vector<host::Range> ones;
    for (int32_t i = n; i > 0; --i) ones.push_back({i - 1, i});
    splits.push_back(scripted("scripted, ranges of 1 backwards", std::move(ones)));
  }
  splits.push_back(scripted("scripted, odd sizes scrambled with empty ranges", scrambled_ranges(n, 9)));
  splits.push_back(scripted("scripted, empty ranges around one range", {{0, 0}, {n, n}, {0, n}, {n / 2, n / 2}}));
  return splits;
}

}  // namespace tk::test
