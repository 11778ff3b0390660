// The benchmark binary: loads the module, registers every benchmark and runs
// them with Google Benchmark. Without --benchmark_min_time each benchmark
// times its kernel for 0.2 s (and its reference about as long), so the whole
// default run takes a few minutes. For a quick look:
//   tk bench --quick                          everything, about half a minute
//   tk bench --benchmark_filter=add_f32/dense --benchmark_min_time=0.05
#include <cstdio>
#include <string_view>
#include <string>
#include <vector>

#include "harness.h"

int main(int argc, char** argv) {
  // A default minimum time that keeps the whole run to a few minutes, or
  // with --quick (which this binary takes out of the arguments) to about
  // half a minute; a --benchmark_min_time on the command line wins.
  constexpr std::string_view kMinTimeFlag = "--benchmark_min_time=";
  std::vector<char*> args;
  bool quick = false, min_time_given = false;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i > 0 && arg == "--quick") {
      quick = true;
      continue;
    }
    min_time_given |= arg.starts_with(kMinTimeFlag);
    args.push_back(argv[i]);
  }
  std::string default_min_time = std::string(kMinTimeFlag) + (quick ? "0.03" : "0.2");
  if (!min_time_given) args.insert(args.begin() + 1, default_min_time.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  try {
    benchmark::AddCustomContext("tk_module", tk::bench::module().path());
  } catch (const tk::host::LoadError& e) {
    std::fprintf(stderr, "tk_bench: error: %s\n", e.what());
    return 2;
  }
  benchmark::AddCustomContext("tk_threads", std::to_string(tk::bench::pool_all().workers()));
  benchmark::AddCustomContext("tk_ratios",
                              "GB/s (bytes read + written) over memcpy/memset GB/s of the same volume on the "
                              "same threads, run between the kernel's iterations; medians of the iterations");
  tk::bench::register_math_benchmarks();
  tk::bench::register_resample_benchmarks();
  tk::bench::register_signal_benchmarks();
  tk::bench::register_fill_copy_benchmarks();
  tk::bench::register_broadcast_benchmarks();
  tk::bench::register_unary_benchmarks();
  tk::bench::register_random_benchmarks();
  tk::bench::register_normalization_conv_benchmarks();
  tk::bench::register_gather_scatter_benchmarks();
  tk::bench::register_contraction_benchmarks();
  tk::bench::register_movement_benchmarks();
  tk::bench::register_chained_benchmarks();
  tk::bench::register_block_benchmarks();
  tk::bench::register_pool_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
