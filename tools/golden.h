// Golden digests: every catalogue row's kernel run over a fixed, seeded
// corpus of job records, its outputs hashed into one 64-bit digest. The
// digests of one build are kept in a file; any build whose kernels give
// other bits on the same corpus (another processor, compiler or edition of
// the vector layer) then shows which kernels changed.
//
// Each parallel-for job runs in several range splits and on several worker
// counts; all runs must agree to the bit, and the output is hashed once.
// Outputs that are floats computed by the kernel have every NaN mapped to one
// pattern first, since no definition fixes a NaN's payload or sign and
// processors differ there; outputs that are int32 or moved 32-bit patterns
// are hashed as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tk/abi.h"
#include "tk/catalogue.h"
#include "tk_host/host.h"

namespace tk::golden {

// How an output's 32-bit words enter the digest.
enum class Words {
  floats,  // floats the kernel computed: any NaN becomes kCanonicalNan
  bits,    // int32 results or moved bit patterns: as they are
};
inline constexpr uint32_t kCanonicalNan = 0x7FC00000u;

// 64-bit FNV-1a over bytes.
class Fnv1a {
 public:
  void add(const void* data, size_t bytes);
  uint64_t value() const { return state_; }

 private:
  uint64_t state_ = 0xCBF29CE484222325ull;
};

// A run whose splits disagreed, or a record the corpus could not build.
class CorpusError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs one kernel's cases and folds their outputs into the digest. Every
// output buffer starts as kUnwritten where the case gives no contents, so
// an element a kernel leaves alone is hashed as that pattern.
class Recorder {
 public:
  static constexpr uint32_t kUnwritten = 0x7FA5A5A5u;

  Recorder(EntryFn kernel, host::ThreadPool& small_pool, host::ThreadPool& large_pool)
      : kernel_(kernel), small_(small_pool), large_(large_pool) {}

  // A parallel-for job over [0, count) writing an output of out_n words:
  // make(uint32_t* output) builds the record for an output buffer. The job
  // runs under every split of check::range_splits, on both pools; every run
  // starts from `initial` (or kUnwritten) and all must give the same words.
  template <typename Make>
  void parallel(std::string_view what, int32_t count, size_t out_n, Words words, Make make,
                std::span<const uint32_t> initial = {}) {
    run_parallel(what, count, out_n, words, initial, [&](uint32_t* out, const RunFn& run) {
      auto record = make(out);
      run(&record);
    });
  }

  // A single-shot kernel, run once on the calling thread.
  template <typename Make>
  void single(std::string_view what, size_t out_n, Words words, Make make, std::span<const uint32_t> initial = {}) {
    run_single(what, out_n, words, initial, [&](uint32_t* out, const RunFn& run) {
      auto record = make(out);
      run(&record);
    });
  }
  // The same for a record of variable size the case builds as bytes.
  void single_bytes(std::string_view what, size_t out_n, Words words,
                    const std::function<std::vector<unsigned char>(uint32_t*)>& make);

  uint64_t digest() const { return hash_.value(); }

  // The hashed words of every case, in order, for comparing two builds
  // element by element.
  struct Case {
    std::string what;
    std::vector<uint32_t> words;
  };
  const std::vector<Case>& cases() const { return cases_; }

 private:
  using RunFn = std::function<void(void* record)>;
  using BuildAndRun = std::function<void(uint32_t* out, const RunFn& run)>;
  void run_parallel(std::string_view what, int32_t count, size_t out_n, Words words,
                    std::span<const uint32_t> initial, const BuildAndRun& build_and_run);
  void run_single(std::string_view what, size_t out_n, Words words, std::span<const uint32_t> initial,
                  const BuildAndRun& build_and_run);
  void add(std::string_view what, std::vector<uint32_t> words, Words kind);

  EntryFn kernel_;
  host::ThreadPool& small_;
  host::ThreadPool& large_;
  Fnv1a hash_;
  std::vector<Case> cases_;
};

// The corpus of one kernel: its cases run through the recorder.
using CorpusFn = void (*)(Recorder&);

// The corpus of a kernel by name, or null when there is none.
CorpusFn find_corpus(std::string_view kernel_name);

// One catalogue row's result.
struct RowDigest {
  const KernelInfo* row;
  uint64_t digest = 0;
  std::string error;  // not empty: the kernel aborted, its runs disagreed, or it has no corpus
  std::vector<Recorder::Case> cases;
};

// Runs the corpus of every catalogue row on a loaded module. keep_cases
// keeps each row's hashed words (for --dump).
std::vector<RowDigest> run_all(const host::Module& module, bool keep_cases = false);

// "<row> <name> <digest as 16 hex digits>".
std::string digest_line(const RowDigest& result);

}  // namespace tk::golden
