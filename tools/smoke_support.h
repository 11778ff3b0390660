// What the smoke runs of `tk check` share: the checking harness (check/:
// guarded output buffers, reported ranges) with failures thrown, the check of
// aborts, and the run of one job split into small ranges against the same
// job in one range. Each smoke run throws
// std::runtime_error (through fail) describing the first thing that went
// wrong.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "check/guarded_words.h"
#include "check/range_splits.h"
#include "check/verdict.h"
#include "check/words.h"
#include "tk/abi.h"
#include "tk_host/host.h"
#include "tk_host/patch_log.h"

namespace tk::cli {

[[noreturn]] inline void fail(const std::string& what) { throw std::runtime_error(what); }

// Throws unless the check passed, its message prefixed with `where`.
inline void require(const check::Verdict& verdict, const std::string& where) {
  if (!verdict) fail(where + ": " + verdict.message());
}

using check::bits_of;
using check::float_of;
using check::hex;

// A signalling NaN: no arithmetic produces it (results are quiet NaNs), and
// no kernel here writes it from zero-filled operands.
inline constexpr uint32_t kSentinel = 0x7FA5A5A5u;

// n distinct bit patterns, none of them the sentinel; ramps of different
// seeds share no pattern.
inline std::vector<uint32_t> ramp(size_t n, uint32_t seed = 1) {
  std::vector<uint32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 0x10000000u * seed + static_cast<uint32_t>(i) * 3u + 1u;
  return v;
}

// 32-bit elements between guard words (check/guarded_words.h), all preset to
// the sentinel, with checks that throw.
class Guarded : public check::GuardedWords {
 public:
  explicit Guarded(size_t n) : GuardedWords(n, 0, kSentinel) {}
  // The elements in [0, n).
  std::vector<uint32_t> contents() const { return {words().begin(), words().end()}; }

  void check_guards(const std::string& where) const { require(guards_intact(), where); }
  // Every element in [0, n) was overwritten.
  void check_written(const std::string& where) const { require(all_written(), where); }
  void expect(size_t i, uint32_t want, const std::string& where) const {
    if ((*this)[i] != want)
      fail(where + ": output[" + std::to_string(i) + "] is " + hex((*this)[i]) + ", expected " + hex(want));
  }
};

// Runs `call`, which must abort with the given exception type and message,
// and leave the thread's frame chain as it found it.
template <typename Call>
void expect_abort(Call call, std::string_view type_name, std::string_view message, const std::string& where) {
  try {
    call();
  } catch (const host::KernelError& e) {
    if (e.type_name() != type_name || e.message() != message)
      fail(where + ": aborted with " + e.type_name() + "/\"" + e.message() + "\", expected " +
           std::string(type_name) + "/\"" + std::string(message) + "\"");
    if (*host::frame_chain_head() != nullptr) fail(where + ": the abort left a frame on the thread's chain");
    return;
  }
  fail(where + ": did not abort");
}

// The module reported every index of [0, n) in exactly one range, each
// with the job's own record.
inline void check_reported_ranges(const host::PatchLog& log, const void* record, int32_t n, const std::string& where) {
  require(check::ranges_reported_once(log, record, n), where);
}

// How split_run treats the output buffer.
struct SplitRunOptions {
  // The output's starting contents (a kernel that updates in place); empty:
  // the sentinel everywhere, and every element must then be written.
  std::span<const uint32_t> initial = {};
  int32_t batch = 2;  // range length of the split run
};

// Runs one job over [0, count) twice, each time into a fresh guarded output
// of out_n elements: on the pool in ranges of options.batch, logging the
// ranges, and on the calling thread in one range. make(uint32_t* output)
// builds the record for an output. Checked: each index reported once with
// the job's record, nothing written outside the output, every element
// written (unless the output starts from options.initial), and both runs
// equal to the bit. Returns the output.
template <typename Make>
std::vector<uint32_t> split_run(EntryFn kernel, host::ThreadPool& pool, int32_t count, size_t out_n, Make make,
                                const std::string& where, SplitRunOptions options = {}) {
  auto prepare = [&](Guarded& g) {
    for (size_t i = 0; i < options.initial.size() && i < out_n; ++i) g.data()[i] = options.initial[i];
  };
  Guarded split(out_n);
  prepare(split);
  auto split_record = make(split.data());
  host::PatchLog log;
  pool.parallel_for(kernel, &split_record, count, options.batch, &log);
  check_reported_ranges(log, &split_record, count, where + " in ranges of " + std::to_string(options.batch));
  split.check_guards(where);
  if (options.initial.empty()) split.check_written(where);

  Guarded whole(out_n);
  prepare(whole);
  auto whole_record = make(whole.data());
  host::run_on_caller(kernel, &whole_record, count);
  whole.check_guards(where + " in one range");
  for (size_t i = 0; i < out_n; ++i)
    if (whole[i] != split[i])
      fail(where + ": output[" + std::to_string(i) + "] is " + hex(split[i]) + " in ranges of " +
           std::to_string(options.batch) + " but " + hex(whole[i]) + " in one range");
  return whole.contents();
}

// The output equals `want` element for element.
inline void expect_all(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, const std::string& where) {
  if (got.size() != want.size()) fail(where + ": output size differs from the expected one");
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      fail(where + ": output[" + std::to_string(i) + "] is " + hex(got[i]) + ", expected " + hex(want[i]));
}

// Smoke runs by family, defined in smoke_<family>.cpp.

void smoke_matmul(EntryFn, host::ThreadPool&);
void smoke_reduce_sum(EntryFn, host::ThreadPool&);

void smoke_expand(EntryFn, host::ThreadPool&);
void smoke_strided_slice(EntryFn, host::ThreadPool&);
void smoke_strided_slice_assign(EntryFn, host::ThreadPool&);
void smoke_strided_copy(EntryFn, host::ThreadPool&);
void smoke_copy_blocks(EntryFn, host::ThreadPool&);
void smoke_where(EntryFn, host::ThreadPool&);
void smoke_one_hot(EntryFn, host::ThreadPool&);
void smoke_triangle_upper(EntryFn, host::ThreadPool&);
void smoke_triangle_lower(EntryFn, host::ThreadPool&);

void smoke_gather(EntryFn, host::ThreadPool&);
void smoke_gather_elements(EntryFn, host::ThreadPool&);
void smoke_gather_elements_flat(EntryFn, host::ThreadPool&);
void smoke_gather_nd(EntryFn, host::ThreadPool&);
void smoke_scatter_elements(EntryFn, host::ThreadPool&);
void smoke_scatter_elements_flat(EntryFn, host::ThreadPool&);
void smoke_scatter_nd(EntryFn, host::ThreadPool&);

void smoke_random_uniform(EntryFn, host::ThreadPool&);
void smoke_random_normal(EntryFn, host::ThreadPool&);
void smoke_random_bernoulli(EntryFn, host::ThreadPool&);
void smoke_sample_categorical(EntryFn, host::ThreadPool&);

void smoke_normalization_apply(EntryFn, host::ThreadPool&);
void smoke_conv_transpose(EntryFn, host::ThreadPool&);
void smoke_col2im(EntryFn, host::ThreadPool&);

void smoke_grid_sample_2d(EntryFn, host::ThreadPool&);
void smoke_grid_sample_3d(EntryFn, host::ThreadPool&);
void smoke_nms_output(EntryFn, host::ThreadPool&);

void smoke_dft_matrix(EntryFn, host::ThreadPool&);
void smoke_dft_matrix_complex(EntryFn, host::ThreadPool&);
void smoke_complex_split(EntryFn, host::ThreadPool&);
void smoke_window(EntryFn, host::ThreadPool&);

}  // namespace tk::cli
