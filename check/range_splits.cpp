/*
 * Builds the ways a kernel's index space is cut into ranges and checks which indexes a set of
 * ranges reached. The script builders first partition [0, n) into consecutive chunks, then reorder
 * them and mix in ranges that hold no index, so coverage stays exactly once. range_splits wraps
 * such scripts, and plain runs on the caller or the pool, behind one call signature. The split
 * objects keep a pointer to the pool, which must outlive them.
 */
#include "check/range_splits.h"

#include <algorithm>
#include <iterator>
#include <memory>

namespace tk::check {

std::vector<host::Range> scrambled_ranges(int32_t n, int32_t max_chunk) {
  std::vector<host::Range> chunks;
  int32_t size = 1;
  for (int32_t at = 0; at < n;) {
    const int32_t end = std::min(n, at + size);
    chunks.push_back({at, end});
    at = end;
    // Cycles 1 to max_chunk: a limit of 3 gives 1, 2, 3, 1. The inner max keeps the modulus above
    // zero, so a limit of 0 gives chunks of 1.
    size = size % std::max(max_chunk, 1) + 1;
  }
  // Interleave from both ends: last, first, second to last, second, ...
  std::vector<host::Range> out;
  for (size_t lo = 0, hi = chunks.size(); lo < hi;) {
    out.push_back(chunks[--hi]);
    // With an odd number of chunks the middle one was just taken from the back; the test keeps it
    // from being added twice.
    if (lo < hi) out.push_back(chunks[lo++]);
    if (out.size() % 5 == 0) {
      const int32_t k = out.back().begin;
      // A chunk is never empty, so k < n and the reversed range below stays reversed even when k +
      // 2 is cut to n.
      out.push_back({k, k});                   // empty
      out.push_back({std::min(k + 2, n), k});  // reversed: computes nothing
    }
  }
  out.push_back({n, n});
  return out;
}

std::vector<host::Range> shuffled_ranges(int32_t n, std::mt19937& rng) {
  static const int32_t kSizes[] = {1, 2, 3, 5, 7, 8, 9, 12, 15, 16, 17, 31};
  std::vector<host::Range> s;
  for (int32_t at = 0; at < n;) {
    const int32_t end = std::min(n, at + kSizes[rng() % std::size(kSizes)]);
    s.push_back({at, end});
    at = end;
  }
  s.push_back({0, 0});
  s.push_back({n, n});
  s.push_back({n / 2, n / 2});
  // Reversed; the guard keeps its begin inside the index space.
  if (n > 3) s.push_back({3, 1});
  std::shuffle(s.begin(), s.end(), rng);
  return s;
}

std::string ranges_text(std::span<const host::Range> script) {
  std::string t;
  for (size_t i = 0; i < script.size() && i < 12; ++i)
    t += (i ? " " : "") + ("[" + std::to_string(script[i].begin) + "," + std::to_string(script[i].end) + ")");
  return script.size() > 12 ? t + " ..." : t;
}

ScriptHalves alternate_halves(std::span<const host::Range> script) {
  ScriptHalves h;
  for (size_t i = 0; i < script.size(); ++i) (i % 2 ? h.second : h.first).push_back(script[i]);
  return h;
}

std::vector<bool> covered_by(std::span<const host::Range> ranges, int32_t n) {
  std::vector<bool> covered(static_cast<size_t>(n), false);
  for (const host::Range& r : ranges)
    for (int32_t i = std::max(r.begin, 0); i < std::min(r.end, n); ++i) covered[static_cast<size_t>(i)] = true;
  return covered;
}

Verdict ranges_reported_once(const host::PatchLog& log, const void* record, int32_t n) {
  std::vector<int> hits(static_cast<size_t>(n), 0);
  for (const host::PatchCall& call : log.calls()) {
    if (call.job_record != record) return Verdict::fail("a range was reported with another job record");
    // Comparing with n - length avoids overflow in begin + length, and must come before the
    // counting below, which indexes hits unchecked. With n = 10, begin 8 and length 3 fail because
    // 8 > 7.
    if (call.length < 0 || call.begin < 0 || call.begin > n - call.length)
      return Verdict::fail("reported range [" + std::to_string(call.begin) + ", +" + std::to_string(call.length) +
                           ") lies outside the job");
    for (int32_t i = call.begin; i < call.begin + call.length; ++i) ++hits[static_cast<size_t>(i)];
  }
  for (int32_t i = 0; i < n; ++i)
    if (hits[static_cast<size_t>(i)] != 1)
      return Verdict::fail("index " + std::to_string(i) + " was reported " +
                           std::to_string(hits[static_cast<size_t>(i)]) + " times");
  return Verdict::pass();
}

std::vector<RangeSplit> range_splits(int32_t n, host::ThreadPool& pool) {
  std::vector<RangeSplit> splits;
  host::ThreadPool* on = &pool;
  auto scripted = [on](std::string name, std::vector<host::Range> script) {
    // Copies of the std::function share this one constant script.
    auto ranges = std::make_shared<const std::vector<host::Range>>(std::move(script));
    // The run's own n is ignored: the script was cut for the n given to range_splits, so a split
    // must be run with that same n.
    return RangeSplit{std::move(name), [on, ranges](EntryFn kernel, void* record, int32_t) {
                        on->parallel_for_scripted(kernel, record, *ranges);
                      }};
  };
  splits.push_back({"caller, one range",
                    [](EntryFn k, void* r, int32_t m) { host::run_on_caller(k, r, m); }});
  splits.push_back({"caller, ranges of 1",
                    [](EntryFn k, void* r, int32_t m) { host::run_on_caller(k, r, m, 1); }});
  splits.push_back({"caller, ranges of 7",
                    [](EntryFn k, void* r, int32_t m) { host::run_on_caller(k, r, m, 7); }});
  splits.push_back({"pool, automatic batch",
                    [on](EntryFn k, void* r, int32_t m) { on->parallel_for(k, r, m); }});
  splits.push_back({"pool, batches of 1",
                    [on](EntryFn k, void* r, int32_t m) { on->parallel_for(k, r, m, 1); }});
  splits.push_back({"pool, batches of 13",
                    [on](EntryFn k, void* r, int32_t m) { on->parallel_for(k, r, m, 13); }});
  splits.push_back(scripted("scripted, one range", {{0, n}}));
  {
    std::vector<host::Range> ones;
    // For n = 3: [2,3), [1,2), [0,1).
    for (int32_t i = n; i > 0; --i) ones.push_back({i - 1, i});
    splits.push_back(scripted("scripted, ranges of 1 backwards", std::move(ones)));
  }
  splits.push_back(scripted("scripted, odd sizes scrambled with empty ranges", scrambled_ranges(n, 9)));
  splits.push_back(scripted("scripted, empty ranges around one range", {{0, 0}, {n, n}, {0, n}, {n / 2, n / 2}}));
  return splits;
}

}  // namespace tk::check
