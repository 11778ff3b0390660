// Signal kernels, 1 thread and all threads: the Fourier basis of length
// 1024 (all 1024 rows) in each of the three output forms, as elements/s and
// against memset writing as many bytes; the three windows over 16M elements
// and cache-resident (32K elements per worker) against memset of the same
// buffer (a window writes and reads nothing) and the same definition on
// SLEEF (sleef_peer.h).
#include <string>

#include "bandwidth.h"
#include "harness.h"
#include "sleef_peer.h"
#include "tk_host/signal.h"

namespace tk::bench {
namespace {

constexpr int32_t kBasisLength = 1024;
constexpr int32_t kWindowLength = 1 << 24;

enum class BasisForm { separate, interleaved, planar };

void bench_basis(benchmark::State& state, BasisForm form, host::ThreadPool* pool) {
  const char* name = form == BasisForm::separate ? "dft_matrix_f32" : "dft_matrix_complex_f32";
  const EntryFn kernel = find_kernel(name);
  if (skip_unless_exported(state, kernel, name)) return;
  const int32_t n = host::dft_index_space(kBasisLength, false);
  const size_t bytes = static_cast<size_t>(n) * 8;  // two floats per element
  auto* out = static_cast<float*>(scratch(0, bytes));
  DftMatrixRecord separate{};
  DftMatrixComplexRecord complex{};
  void* record = nullptr;
  if (form == BasisForm::separate) {
    separate = host::make_dft_matrix_record(kBasisLength, out, out + n);
    record = &separate;
  } else {
    complex = host::make_dft_matrix_complex_record(kBasisLength, out, form == BasisForm::planar);
    record = &complex;
  }
  const Reference reference(Primitive::memset, out, nullptr, bytes, pool);
  const Pairs pairs = timed_pairs(state, 1, [&] { pool->parallel_for(kernel, record, n); }, reference);
  report(state, pairs, 1, static_cast<double>(bytes), n, reference, "memset_GB/s", "ratio_to_memset");
}

// Over n elements of a periodic window of length n, `repeats` calls per
// timed iteration.
void bench_window(benchmark::State& state, const char* name, host::ThreadPool* pool, int32_t n, int repeats) {
  const EntryFn kernel = find_kernel(name);
  if (skip_unless_exported(state, kernel, name)) return;
  const size_t bytes = static_cast<size_t>(n) * 4;
  auto* out = static_cast<float*>(scratch(0, bytes));
  WindowRecord record = host::make_window_record(out, n, true);
  SleefJob sleef;
  sleef.period = record.period;
  const Reference reference(Primitive::memset, out, nullptr, bytes, pool);
  run_with_sleef(state, name, repeats, [&] { pool->parallel_for(kernel, &record, n); }, {}, sleef, pool, n, out,
                 reference, "memset_GB/s", "ratio_to_memset", static_cast<double>(bytes));
}

}  // namespace

void register_signal_benchmarks() {
  const std::pair<const char*, BasisForm> forms[] = {{"dft_matrix_f32/1024x1024", BasisForm::separate},
                                                     {"dft_matrix_complex_f32/interleaved/1024x1024", BasisForm::interleaved},
                                                     {"dft_matrix_complex_f32/planar/1024x1024", BasisForm::planar}};
  for (host::ThreadPool* pool : {&pool_all(), &pool_one()}) {
    for (const auto& [label, form] : forms)
      add(std::string(label) + "/" + threads_name(pool),
          [form = form, pool](benchmark::State& s) { bench_basis(s, form, pool); });
    for (const char* name : {"hann_window_f32", "hamming_window_f32", "blackman_window_f32"}) {
      add(std::string(name) + "/16M/" + threads_name(pool),
          [name, pool](benchmark::State& s) { bench_window(s, name, pool, kWindowLength, 1); });
      add(std::string(name) + "/32K_per_thread/" + threads_name(pool), [name, pool](benchmark::State& s) {
        bench_window(s, name, pool, kResidentPerWorker * pool->workers(), kResidentRepeats);
      });
    }
  }
}

}  // namespace tk::bench
