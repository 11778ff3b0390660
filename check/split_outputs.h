// Runs a parallel-for kernel under every range split (check/range_splits.h)
// and checks that each split writes exactly the expected 32-bit words into a
// guarded destination, nothing outside it.
//
//   check::GuardedWords out(n);
//   Record record{..., out.floats(), ...};
//   if (!check::outputs_under_splits(kernel, &record, n, out, expected, pool)) ...
#pragma once

#include <cstdint>
#include <span>

#include "check/guarded_words.h"
#include "check/range_splits.h"
#include "check/verdict.h"
#include "tk_host/host.h"

namespace tk::check {

// `out` is reset to its untouched content before every split (so words the
// kernel must not write are expected to keep it). `index_space` is the
// length of the job's index space, which may differ from the word count.
inline Verdict outputs_under_splits(EntryFn kernel, void* record, int32_t index_space, GuardedWords& out,
                                    std::span<const uint32_t> expected, host::ThreadPool& pool) {
  for (const RangeSplit& split : range_splits(index_space, pool)) {
    out.reset();
    split.run(kernel, record, index_space);
    if (Verdict v = out.holds(expected); !v) return v << " (split " + split.name + ")";
  }
  return Verdict::pass();
}

}  // namespace tk::check
