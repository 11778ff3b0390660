// The golden runner: the split runs of each case, the digest, and the run of
// every catalogue row. The corpus itself is in golden_corpus.cpp.
#include "golden.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "check/range_splits.h"
#include "check/words.h"

namespace tk::golden {
namespace {

constexpr uint32_t kExponentMask = 0x7F800000u;
constexpr uint32_t kMantissaMask = 0x007FFFFFu;

bool is_nan(uint32_t w) { return (w & kExponentMask) == kExponentMask && (w & kMantissaMask) != 0; }

using check::hex;

}  // namespace

void Fnv1a::add(const void* data, size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < bytes; ++i) {
    state_ ^= p[i];
    state_ *= 0x100000001B3ull;
  }
}

void Recorder::add(std::string_view what, std::vector<uint32_t> words, Words kind) {
  if (kind == Words::floats)
    for (uint32_t& w : words)
      if (is_nan(w)) w = kCanonicalNan;
  // Each word little-endian, whatever the host's byte order, and the case's
  // length first, so that cases cannot run into each other.
  const uint64_t n = words.size();
  unsigned char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(n >> (8 * i));
  hash_.add(length, sizeof length);
  for (uint32_t w : words) {
    const unsigned char b[4] = {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                                static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 24)};
    hash_.add(b, sizeof b);
  }
  cases_.push_back({std::string(what), std::move(words)});
}

void Recorder::run_parallel(std::string_view what, int32_t count, size_t out_n, Words words,
                            std::span<const uint32_t> initial, const BuildAndRun& build_and_run) {
  // The checks' splits on both pools (those on the calling thread once); the
  // first, one range on the calling thread, gives the words that are hashed.
  std::vector<check::RangeSplit> splits;
  for (host::ThreadPool* pool : {&small_, &large_})
    for (check::RangeSplit& split : check::range_splits(count, *pool)) {
      if (split.name.starts_with("caller")) {
        if (pool == &large_) continue;
      } else {
        split.name += " on " + std::to_string(pool->workers()) + " workers";
      }
      splits.push_back(std::move(split));
    }
  std::vector<uint32_t> first;
  const std::string* first_split = nullptr;
  for (const check::RangeSplit& split : splits) {
    std::vector<uint32_t> out(out_n, kUnwritten);
    std::copy(initial.begin(), initial.begin() + static_cast<std::ptrdiff_t>(std::min(initial.size(), out_n)),
              out.begin());
    build_and_run(out.data(), [&](void* record) { split.run(kernel_, record, count); });
    if (first_split == nullptr) {
      first = std::move(out);
      first_split = &split.name;
      continue;
    }
    for (size_t i = 0; i < out_n; ++i)
      if (out[i] != first[i])
        throw CorpusError(std::string(what) + ": output[" + std::to_string(i) + "] is " + hex(out[i]) + " in " +
                          split.name + " but " + hex(first[i]) + " in " + *first_split);
  }
  add(what, std::move(first), words);
}

void Recorder::run_single(std::string_view what, size_t out_n, Words words, std::span<const uint32_t> initial,
                          const BuildAndRun& build_and_run) {
  std::vector<uint32_t> out(out_n, kUnwritten);
  std::copy(initial.begin(), initial.begin() + static_cast<std::ptrdiff_t>(std::min(initial.size(), out_n)),
            out.begin());
  build_and_run(out.data(), [&](void* record) { host::run_single(kernel_, record); });
  add(what, std::move(out), words);
}

void Recorder::single_bytes(std::string_view what, size_t out_n, Words words,
                            const std::function<std::vector<unsigned char>(uint32_t*)>& make) {
  run_single(what, out_n, words, {}, [&](uint32_t* out, const RunFn& run) {
    std::vector<unsigned char> record = make(out);
    run(record.data());
  });
}

std::vector<RowDigest> run_all(const host::Module& module, bool keep_cases) {
  // Two worker counts besides the calling thread alone; few enough for a
  // shared machine and an emulator.
  host::ThreadPool small_pool(2), large_pool(4);
  std::vector<RowDigest> results;
  for (const KernelInfo& row : kCatalogue) {
    RowDigest result;
    result.row = &row;
    const CorpusFn corpus = find_corpus(row.name);
    if (corpus == nullptr) {
      result.error = "no corpus for this kernel";
    } else {
      Recorder recorder(module.entry(row.hash), small_pool, large_pool);
      try {
        corpus(recorder);
        result.digest = recorder.digest();
      } catch (const host::KernelError& e) {
        result.error = "aborted with " + e.type_name() + ": " + e.message();
      } catch (const std::exception& e) {
        result.error = e.what();
      }
      // The cases up to a failure too, to compare with another build.
      if (keep_cases) result.cases = recorder.cases();
    }
    results.push_back(std::move(result));
  }
  return results;
}

std::string digest_line(const RowDigest& result) {
  char text[128];
  std::snprintf(text, sizeof text, "%d %s %016" PRIx64, result.row->row, result.row->name, result.digest);
  return text;
}

}  // namespace tk::golden
