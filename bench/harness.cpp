// Shared pieces of the benchmarks.
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sys/mman.h>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

namespace tk::bench {
namespace {

struct Slot {
  void* data = nullptr;
  size_t bytes = 0;
  std::string contents;
};

std::map<int, Slot>& slots() {
  static std::map<int, Slot> s;
  return s;
}

}  // namespace

const host::Module& module() {
  static const host::Module m = host::Module::load();
  return m;
}

EntryFn find_kernel(std::string_view name) {
  for (const KernelInfo& row : kCatalogue)
    if (name == row.name) return reinterpret_cast<EntryFn>(module().symbol(row.hash));
  return nullptr;
}

bool skip_unless_exported(benchmark::State& state, EntryFn kernel, std::string_view name) {
  if (kernel != nullptr) return false;
  state.SkipWithError((std::string(name) + " is not exported by this module").c_str());
  return true;
}

// The benchmarks have the machine to themselves and run job after job, so
// idle threads spin for a millisecond before they sleep: a worker woken late
// would otherwise stretch compute-bound jobs by the wake-up (see ThreadPool).
constexpr std::chrono::milliseconds kBenchIdleSpin{1};

host::ThreadPool& pool_all() {
  static host::ThreadPool pool(0, kBenchIdleSpin);
  return pool;
}

host::ThreadPool& pool_one() {
  static host::ThreadPool pool(1, kBenchIdleSpin);
  return pool;
}

void* scratch(int slot_index, size_t bytes, std::string_view contents, const std::function<void(void*)>& fill) {
  Slot& slot = slots()[slot_index];
  if (slot.bytes < bytes) {
    std::free(slot.data);
    // Large buffers on 2 MiB boundaries, offered to the kernel as huge
    // pages: a host engine's tensor arena is usually backed so, and with
    // 4 KiB pages a kernel that reads 1 KiB from each of thousands of rows
    // spends its time in page walks rather than moving data.
    constexpr size_t kHuge = size_t{2} << 20;
    const size_t align = bytes >= kHuge ? kHuge : 4096;
    slot.bytes = (bytes + align - 1) / align * align;
    slot.data = std::aligned_alloc(align, slot.bytes);
    if (slot.data == nullptr) throw std::bad_alloc();
    if (align == kHuge) madvise(slot.data, slot.bytes, MADV_HUGEPAGE);
    std::memset(slot.data, 0, slot.bytes);  // fault every page in now, not while timing
    slot.contents.clear();
  }
  if (contents.empty() || slot.contents != contents) {
    if (fill) fill(slot.data);
    slot.contents = contents;
  }
  return slot.data;
}

int repeats_for(size_t bytes) {
  constexpr size_t kTimedBytes = 256 * 1024;  // at least this much per timed call
  return bytes >= kTimedBytes ? 1 : static_cast<int>(kTimedBytes / bytes);
}

namespace {

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

double median_of(std::vector<double> values) { return median(std::move(values)); }

double median_ratio(const std::vector<double>& numerator, const std::vector<double>& denominator) {
  std::vector<double> ratios;
  for (size_t i = 0; i < numerator.size() && i < denominator.size(); ++i)
    ratios.push_back(numerator[i] / denominator[i]);
  return median(std::move(ratios));
}

std::vector<std::vector<double>> time_sides(benchmark::State& state, const std::vector<std::function<void()>>& sides) {
  std::vector<std::vector<double>> times(sides.size());
  size_t turn = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < sides.size(); ++k) {
      const size_t side = (turn + k) % sides.size();
      times[side].push_back(time_once(sides[side]));
      if (side == 0) state.SetIterationTime(times[0].back());
    }
    ++turn;
  }
  return times;
}

void report(benchmark::State& state, const Pairs& pairs, int repeats, double bytes, int64_t elements,
            const Reference& reference, const char* reference_name, const char* ratio_name) {
  if (pairs.kernel.empty()) return;
  const double kernel_bytes = bytes * repeats, reference_bytes = reference.bytes_moved() * repeats;
  std::vector<double> ratios;
  for (size_t i = 0; i < pairs.kernel.size(); ++i)
    ratios.push_back((kernel_bytes / pairs.kernel[i]) / (reference_bytes / pairs.reference[i]));
  state.counters["GB/s"] = kernel_bytes / median(pairs.kernel) * 1e-9;
  state.counters[reference_name] = reference_bytes / median(pairs.reference) * 1e-9;
  state.counters[ratio_name] = median(ratios);
  state.SetItemsProcessed(elements * repeats * state.iterations());
}

benchmark::internal::Benchmark* add(const std::string& name, std::function<void(benchmark::State&)> fn) {
  return benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State& state) { fn(state); })
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

std::string size_name(size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + "MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + "KiB";
  return std::to_string(bytes) + "B";
}

std::string threads_name(const host::ThreadPool* pool) {
  return "threads:" + std::to_string(pool != nullptr ? pool->workers() : 1);
}

}  // namespace tk::bench
