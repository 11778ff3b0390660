// The generic tester of the two-operand elementwise kernels: builds a job
// record for any kernel of the family, runs it under many range splits and
// compares every output with a reference computed by a plain loop.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "broadcast/reference_ops.h"
#include "common/broadcast_reference.h"
#include "common/harness.h"
#include "common/module_fixture.h"
#include "tk_host/broadcast.h"
#include "tk_host/host.h"

namespace tk::test {

// One exported entry point of a kernel in the table (twins give two).
struct Target {
  const KernelDef* def;
  const KernelInfo* row;  // null when the catalogue lacks the kernel
};

inline std::vector<Target> all_targets() {
  std::vector<Target> t;
  for (const KernelDef& def : binary_kernels()) {
    bool found = false;
    for (const KernelInfo& info : kCatalogue)
      if (std::string_view(info.name) == def.name) {
        t.push_back({&def, &info});
        found = true;
      }
    if (!found) t.push_back({&def, nullptr});
  }
  return t;
}

inline std::string target_name(const Target& t) {
  return std::string(t.def->name) + (t.row ? "_" + std::string(t.row->hash).substr(0, 8) : "");
}

inline void PrintTo(const Target& t, std::ostream* os) { *os << target_name(t); }

inline EntryFn entry_of(const Target& t) {
  if (t.row == nullptr) throw host::LoadError(std::string("no kernel named '") + t.def->name + "' in the catalogue");
  return module().entry(t.row->hash);
}

// The record of either layout; the three pointers sit at the same offsets in
// both.
struct Job {
  alignas(8) unsigned char bytes[sizeof(LinearCombinationRecord)] = {};

  void* record() { return bytes; }
  void set_pointers(const void* a, const void* b, void* output) {
    std::memcpy(bytes + offsetof(BroadcastRecord, a), &a, sizeof a);
    std::memcpy(bytes + offsetof(BroadcastRecord, b), &b, sizeof b);
    std::memcpy(bytes + offsetof(BroadcastRecord, output), &output, sizeof output);
  }
};
static_assert(offsetof(LinearCombinationRecord, a) == offsetof(BroadcastRecord, a));
static_assert(offsetof(LinearCombinationRecord, b) == offsetof(BroadcastRecord, b));
static_assert(offsetof(LinearCombinationRecord, output) == offsetof(BroadcastRecord, output));

// A job from two walks, with the entries the kernel must not read poisoned.
inline Job make_job(const KernelDef& def, Coefs c, OperandWalk wa, OperandWalk wb) {
  poison_unused(wa);
  poison_unused(wb);
  Job j;
  if (def.linear_combination) {
    LinearCombinationRecord r{};
    r.coef_a = c.a;
    r.coef_b = c.b;
    r.walk_a = wa;
    r.walk_b = wb;
    std::memcpy(j.bytes, &r, sizeof r);
  } else {
    BroadcastRecord r{};
    r.walk_a = wa;
    r.walk_b = wb;
    std::memcpy(j.bytes, &r, sizeof r);
  }
  return j;
}

// A job built by the host's record builder from shapes.
inline Job make_job_from_shapes(const KernelDef& def, Coefs c, const Shape& a, const Shape& b, const Shape& out,
                                host::WalkOptions options) {
  if (def.linear_combination) {
    const LinearCombinationRecord r =
        host::make_linear_combination_record(nullptr, a, nullptr, b, nullptr, out, c.a, c.b, options);
    return make_job(def, {r.coef_a, r.coef_b}, r.walk_a, r.walk_b);
  }
  const BroadcastRecord r = host::make_broadcast_record(nullptr, a, nullptr, b, nullptr, out, options);
  return make_job(def, c, r.walk_a, r.walk_b);
}

// Operand values and what the output must be.
struct Problem {
  Shape out, a_shape, b_shape;
  std::vector<uint32_t> a, b;
  // Per output index: the operand values it combines, and the result.
  std::vector<uint32_t> x, y, expected;
};

inline Problem make_problem(const KernelDef& def, Coefs c, const Shape& a_shape, const Shape& b_shape,
                            std::vector<uint32_t> a, std::vector<uint32_t> b) {
  Problem p;
  p.out = broadcast_of(a_shape, b_shape);
  p.a_shape = a_shape;
  p.b_shape = b_shape;
  p.a = std::move(a);
  p.b = std::move(b);
  const int64_t n = count_of(p.out);
  p.x.resize(n);
  p.y.resize(n);
  p.expected.resize(n);
  for (int64_t i = 0; i < n; ++i) {
    p.x[i] = p.a[operand_offset(p.out, a_shape, i)];
    p.y[i] = p.b[operand_offset(p.out, b_shape, i)];
    p.expected[i] = def.op(p.x[i], p.y[i], c);
  }
  return p;
}

inline Problem random_problem(const KernelDef& def, Coefs c, const Shape& a_shape, const Shape& b_shape,
                              std::mt19937& rng) {
  return make_problem(def, c, a_shape, b_shape, random_values(a_is_float(def.operands), count_of(a_shape), rng),
                      random_values(b_is_float(def.operands), count_of(b_shape), rng));
}

// Whether the operand's element for output index i is element i (the
// operand may then share the output's buffer).
inline bool is_dense(const Shape& out, const Shape& operand) {
  if (count_of(operand) != count_of(out)) return false;
  for (int64_t i = 0; i < count_of(out); ++i)
    if (operand_offset(out, operand, i) != i) return false;
  return true;
}

// The tester runs thousands of small jobs; four workers spread every job's
// ranges over threads without waking one thread per core for each.
inline host::ThreadPool& small_pool() {
  static host::ThreadPool p(4);
  return p;
}

inline constexpr uint32_t kSentinel = 0x7FBADBAD;  // a signalling NaN no operation produces

// An output buffer with guard words on both sides, holding the sentinel
// until written.
inline GuardedWords guarded_output(size_t n) { return GuardedWords(n, 0, kSentinel); }

class SplitChecker {
 public:
  SplitChecker(const Target& target, EntryFn fn, const Problem& p, std::string what, std::mt19937& rng)
      : target_(target), fn_(fn), p_(p), what_(std::move(what)), rng_(rng) {}

  int failures() const { return failures_; }

  // Every split of the index space; the pool splits only when `with_pool`.
  void run_all(Job job, bool with_pool, const std::vector<std::vector<host::Range>>& scripts = {}) {
    const int32_t n = static_cast<int32_t>(p_.expected.size());
    first_.clear();
    run(job, "one range on the caller", [&](void* r) { host::run_on_caller(fn_, r, n); });
    for (int32_t batch : {1, 3, 13})
      run(job, "ranges of " + std::to_string(batch), [&](void* r) { host::run_on_caller(fn_, r, n, batch); });
    if (with_pool) {
      run_scripted_in_two_halves(job, check::shuffled_ranges(n, rng_));
      // Batches picked by the pool from n, or a random batch size.
      const int32_t batch = rng_() % 2 ? 0 : 1 + static_cast<int32_t>(rng_() % 16);
      run(job, "batched pool, batch " + std::to_string(batch),
          [&](void* r) { small_pool().parallel_for(fn_, r, n, batch); });
    }
    for (const std::vector<host::Range>& s : scripts)
      run(job, "script " + check::ranges_text(s), [&](void* r) { small_pool().parallel_for_scripted(fn_, r, s); });
  }

  // In-place use: the output shares the buffer of a dense operand.
  void run_in_place(Job job, bool on_a) {
    const int32_t n = static_cast<int32_t>(p_.expected.size());
    for (int pass = 0; pass < 2; ++pass) {
      GuardedWords buffer = guarded_output(p_.expected.size());
      buffer.set(on_a ? p_.a : p_.b);
      if (on_a)
        job.set_pointers(buffer.data(), p_.b.data(), buffer.data());
      else
        job.set_pointers(p_.a.data(), buffer.data(), buffer.data());
      std::string split = "in place on " + std::string(on_a ? "a" : "b");
      if (pass == 0) {
        split += ", ranges of 5";
        host::run_on_caller(fn_, job.record(), n, 5);
      } else {
        const std::vector<host::Range> s = check::shuffled_ranges(n, rng_);
        split += ", pool, script " + check::ranges_text(s);
        small_pool().parallel_for_scripted(fn_, job.record(), s);
      }
      finish(split, buffer);
    }
  }

 private:
  template <class Run>
  void run(Job job, const std::string& split, Run&& go) {
    GuardedWords out = guarded_output(p_.expected.size());
    job.set_pointers(p_.a.data(), p_.b.data(), out.data());
    go(job.record());
    finish(split, out);
  }

  // The full output must match the reference and, bit for bit, the output
  // of the first split.
  void finish(const std::string& split, const GuardedWords& out) {
    if (!verify(split, out, nullptr)) return;
    std::vector<uint32_t> body(out.words().begin(), out.words().end());
    if (first_.empty()) {
      first_ = std::move(body);
    } else if (first_ != body) {
      size_t i = 0;
      while (first_[i] == body[i]) ++i;
      fail(split, i, "differs from the one-range result " + hex(first_[i]) + ": got " + hex(body[i]));
    }
  }

  // Half of the ranges first (only they may be written), then the rest.
  void run_scripted_in_two_halves(Job job, const std::vector<host::Range>& script) {
    const check::ScriptHalves halves = check::alternate_halves(script);
    GuardedWords out = guarded_output(p_.expected.size());
    const std::vector<bool> covered = check::covered_by(halves.first, static_cast<int32_t>(out.size()));
    job.set_pointers(p_.a.data(), p_.b.data(), out.data());
    small_pool().parallel_for_scripted(fn_, job.record(), halves.first);
    const std::string split = "pool, script " + check::ranges_text(script);
    if (!verify(split + " (first half)", out, &covered)) return;
    small_pool().parallel_for_scripted(fn_, job.record(), halves.second);
    finish(split, out);
  }

  // Checks `out` against the reference; with `covered`, indexes outside it
  // must still hold the sentinel. Nothing outside the buffer may change.
  bool verify(const std::string& split, const GuardedWords& out, const std::vector<bool>* covered) {
    if (const check::Verdict intact = out.guards_intact(); !intact) {
      ++failures_;
      ADD_FAILURE() << target_name(target_) << ", " << what_ << ", " << split << ": " << intact.message();
      return false;
    }
    for (size_t i = 0; i < out.size(); ++i) {
      if (covered && !(*covered)[i]) {
        if (out[i] != kSentinel) {
          fail(split, i, "wrote an index outside the ranges it was given: " + hex(out[i]));
          return false;
        }
        continue;
      }
      if (!accepts(*target_.def, p_.x[i], p_.y[i], p_.expected[i], out[i])) {
        fail(split, i, "expected " + hex(p_.expected[i]) + ", got " + hex(out[i]));
        return false;
      }
    }
    return true;
  }

  void fail(const std::string& split, size_t i, const std::string& detail) {
    ++failures_;
    ADD_FAILURE() << target_name(target_) << ", " << what_ << ", " << split << ": index " << i << " (x "
                  << hex(p_.x[i]) << ", y " << hex(p_.y[i]) << ") " << detail;
  }

  const Target& target_;
  EntryFn fn_;
  const Problem& p_;
  std::string what_;
  std::mt19937& rng_;
  std::vector<uint32_t> first_;
  int failures_ = 0;
};

}  // namespace tk::test
