// tk: the command-line program for the kernel module. It checks a module
// (exports, start-up, a smoke run of every kernel it knows how to call),
// lists the catalogue, prints or checks the golden digests of every
// kernel's outputs, and runs the benchmarks. check and list also print
// their findings as JSON, for scripts.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "golden.h"
#include "isolated.h"
#include "json_writer.h"
#include "smoke.h"
#include "tk/catalogue.h"
#include "tk_host/host.h"

namespace {

using tk::KernelInfo;
using tk::host::LoadError;
using tk::host::Module;

constexpr int kExitFailed = 1;
constexpr int kExitUnusable = 2;  // bad command line, or the module cannot be loaded

// A smoke run works on a few dozen elements; this bounds a kernel that hangs.
constexpr unsigned kSmokeTimeoutSeconds = 20;
constexpr int kSmokeWorkers = 4;

// The directory of this program (empty if it cannot be found).
std::filesystem::path program_dir() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(self, static_cast<size_t>(n))).parent_path();
}

// The module tk uses when none is given: $TK_MODULE when set, else the module
// of the installation or build tk belongs to, found from tk's own location
// (bin/ -> lib/tk/ installed, tools/ -> the build directory in a build).
// Both are relative, so an installed tree holds no path of the build and
// can be moved.
std::string tool_module_path() {
  const std::filesystem::path dir = program_dir();
  const std::filesystem::path installed = (dir / TK_MODULE_FROM_INSTALLED_TOOL).lexically_normal();
  const std::filesystem::path built = (dir / TK_MODULE_FROM_BUILT_TOOL).lexically_normal();
  const char* fallback = installed.c_str();
  if (access(installed.c_str(), F_OK) != 0 && access(built.c_str(), F_OK) == 0) fallback = built.c_str();
  return tk::host::module_path_or_override(fallback);
}

void print_usage(std::FILE* to) {
  std::fprintf(to,
               "usage: tk <command> [arguments]\n"
               "\n"
               "  tk check [MODULE] [--in-process] [--json]\n"
               "      Verify a kernel module: every catalogue row's three exports, the\n"
               "      start-up calls, and a smoke run of each kernel check knows how to\n"
               "      call. Each smoke run happens in a child process, so a kernel that\n"
               "      crashes or hangs is reported; --in-process runs them all in tk\n"
               "      itself (for a debugger).\n"
               "  tk list [MODULE] [--json]\n"
               "      Print the catalogue (row, hash, kernel, form) and whether the\n"
               "      module exports each row.\n"
               "      --json prints the same as one JSON object on standard output.\n"
               "  tk golden [MODULE] [--check FILE | --write FILE] [--dump KERNEL]\n"
               "      Run every kernel over a fixed, seeded corpus of records (each job\n"
               "      in several range splits and worker counts, which must agree) and\n"
               "      print one digest per catalogue row: '<row> <kernel> <digest>'.\n"
               "      --check compares with FILE and names every kernel whose digest\n"
               "      differs; --write writes the digests to FILE; --dump prints the\n"
               "      hashed output words of a kernel, case by case, for comparing two\n"
               "      builds element by element.\n"
               "  tk bench [--quick] [BENCHMARK ARGS...]\n"
               "      Run the benchmarks (a few minutes; --quick: about half a minute).\n"
               "      Other arguments go to Google Benchmark, e.g.\n"
               "      tk bench --benchmark_filter=add_f32/dense --benchmark_min_time=0.05\n"
               "  tk help\n"
               "      This text.\n"
               "  tk --version\n"
               "      The version of the package this tk belongs to.\n"
               "\n"
               "MODULE defaults to $TK_MODULE, else the module of the build or\n"
               "installation this tk belongs to:\n"
               "  %s\n"
               "Exit status: 0 when everything passed (rows check cannot smoke-run do\n"
               "not count as failures), 1 when a check failed, 2 for a bad command\n"
               "line or a module that cannot be loaded or started.\n",
               tool_module_path().c_str());
}

int usage_error(const std::string& what) {
  std::fprintf(stderr, "tk: %s\n(see 'tk help')\n", what.c_str());
  return kExitUnusable;
}

int load_error(const std::exception& e) {
  std::fprintf(stderr, "tk: error: %s\n", e.what());
  return kExitUnusable;
}

// The JSON of a module that could not be loaded or started, after the
// message on standard error.
int json_load_error(const std::string& path, const std::string& stage, const std::string& what) {
  std::fprintf(stderr, "tk: error: %s\n", what.c_str());
  tk::cli::JsonWriter json(stdout);
  json.begin_object();
  json.member("version", TK_VERSION);
  json.member("module", path);
  json.member("error", what);
  json.member("failed_at", stage);
  json.member("passed", false);
  json.end_object();
  json.finish();
  return kExitUnusable;
}

// The members every row carries in the JSON output.
void json_row_members(tk::cli::JsonWriter& json, const KernelInfo& row, const std::vector<std::string>& missing) {
  json.member("row", row.row);
  json.member("hash", row.hash);
  json.member("kernel", row.name);
  json.member("form", tk::form_name(row.form));
  json.member("exported", missing.empty());
  json.key("missing_exports");
  json.begin_array();
  for (const std::string& name : missing) json.value(name);
  json.end_array();
}

// The arguments of check and list: an optional module path and flags.
struct ModuleArgs {
  std::string path = tool_module_path();
  bool in_process = false;
  bool json = false;
};

// Parses `args`; returns an error text, empty on success.
std::string parse_module_args(const std::vector<std::string_view>& args, bool allow_in_process, ModuleArgs& out) {
  bool have_path = false;
  for (std::string_view arg : args) {
    if (allow_in_process && arg == "--in-process") {
      out.in_process = true;
    } else if (arg == "--json") {
      out.json = true;
    } else if (arg.starts_with("-")) {
      return "unknown option '" + std::string(arg) + "'";
    } else if (have_path) {
      return "more than one module given";
    } else {
      out.path = arg;
      have_path = true;
    }
  }
  return {};
}

// The row's exports the module lacks.
std::vector<std::string> missing_exports(const Module& module, const KernelInfo& row) {
  std::vector<std::string> missing;
  for (const std::string& name : {std::string(row.hash), std::string(tk::kExternalsPrefix) + row.hash,
                                  std::string(tk::kStaticsPrefix) + row.hash})
    if (module.symbol(name) == nullptr) missing.push_back(name);
  return missing;
}

std::string join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

void print_row(const KernelInfo& row, const std::string& status) {
  std::printf("%4d  %s  %-26s %-13s %s\n", row.row, row.hash, row.name, tk::form_name(row.form), status.c_str());
}

void print_header(const char* last_column) {
  std::printf("%4s  %-32s  %-26s %-13s %s\n", "row", "hash", "kernel", "form", last_column);
}

int list_json(const Module& module) {
  tk::cli::JsonWriter json(stdout);
  json.begin_object();
  json.member("version", TK_VERSION);
  json.member("module", module.path());
  json.member("catalogue_rows", tk::kCatalogueSize);
  int exported = 0;
  for (const KernelInfo& row : tk::kCatalogue) exported += missing_exports(module, row).empty() ? 1 : 0;
  json.member("exported_rows", exported);
  json.key("rows");
  json.begin_array();
  for (const KernelInfo& row : tk::kCatalogue) {
    json.begin_object();
    json_row_members(json, row, missing_exports(module, row));
    json.end_object();
  }
  json.end_array();
  json.end_object();
  json.finish();
  return 0;
}

int cmd_list(const std::vector<std::string_view>& args) {
  ModuleArgs options;
  if (std::string error = parse_module_args(args, false, options); !error.empty()) return usage_error(error);
  try {
    const Module module = Module::open(options.path);
    if (options.json) return list_json(module);
    std::printf("module %s\n\n", module.path().c_str());
    print_header("exported");
    int exported = 0;
    for (const KernelInfo& row : tk::kCatalogue) {
      const std::vector<std::string> missing = missing_exports(module, row);
      if (missing.empty()) ++exported;
      print_row(row, missing.empty() ? "yes" : missing.size() == 3 ? "no" : "partly, lacks " + join(missing));
    }
    std::printf("\n%d catalogue rows, %d exported in full\n", tk::kCatalogueSize, exported);
    return 0;
  } catch (const LoadError& e) {
    if (options.json) return json_load_error(options.path, "load", e.what());
    return load_error(e);
  }
}

// What check found for one catalogue row.
struct RowResult {
  enum Status { passed, not_run, failed };
  Status status;
  std::vector<std::string> missing;  // exports the module lacks
  std::string message;               // why it failed
};

// A row's exports, then its smoke run if check knows how to call the kernel.
RowResult check_row(const Module& module, const KernelInfo& row, bool in_process) {
  if (std::vector<std::string> missing = missing_exports(module, row); !missing.empty()) {
    std::string why = missing.size() == 3 ? "not exported"
                                          : "lacks export" + std::string(missing.size() > 1 ? "s " : " ") + join(missing);
    return {RowResult::failed, std::move(missing), std::move(why)};
  }
  const tk::cli::SmokeFn smoke = tk::cli::find_smoke(row);
  if (smoke == nullptr) return {RowResult::not_run, {}, {}};
  const tk::EntryFn kernel = module.entry(row.hash);
  tk::cli::Outcome outcome = tk::cli::run_isolated(
      [&] {
        tk::host::ThreadPool pool(kSmokeWorkers);
        smoke(kernel, pool);
      },
      in_process, kSmokeTimeoutSeconds);
  if (outcome.passed) return {RowResult::passed, {}, {}};
  return {RowResult::failed, {}, std::move(outcome.message)};
}

const char* json_status(RowResult::Status status) {
  switch (status) {
    case RowResult::passed: return "passed";
    case RowResult::not_run: return "not_smoke_run";
    case RowResult::failed: break;
  }
  return "failed";
}

// Checks every catalogue row: as a table, one line per row as soon as it is
// checked, or as one JSON object at the end.
int check_rows(const Module& module, bool in_process, bool as_json) {
  if (!as_json) print_header("result");
  std::vector<RowResult> results;
  int passed = 0, not_run = 0, failed = 0;
  for (const KernelInfo& row : tk::kCatalogue) {
    RowResult result = check_row(module, row, in_process);
    switch (result.status) {
      case RowResult::passed: ++passed; break;
      case RowResult::not_run: ++not_run; break;
      case RowResult::failed: ++failed; break;
    }
    if (!as_json)
      print_row(row, result.status == RowResult::passed    ? "ok"
                     : result.status == RowResult::not_run ? "exported, not smoke-run"
                                                           : "FAILED: " + result.message);
    results.push_back(std::move(result));
  }
  if (as_json) {
    tk::cli::JsonWriter json(stdout);
    json.begin_object();
    json.member("version", TK_VERSION);
    json.member("module", module.path());
    json.member("startup", "ok");
    json.key("rows");
    json.begin_array();
    for (size_t i = 0; i < results.size(); ++i) {
      json.begin_object();
      json_row_members(json, tk::kCatalogue[i], results[i].missing);
      json.member("result", json_status(results[i].status));
      if (results[i].status == RowResult::failed) json.member("message", results[i].message);
      json.end_object();
    }
    json.end_array();
    json.key("summary");
    json.begin_object();
    json.member("rows", tk::kCatalogueSize);
    json.member("passed", passed);
    json.member("not_smoke_run", not_run);
    json.member("failed", failed);
    json.end_object();
    json.member("passed", failed == 0);
    json.end_object();
    json.finish();
  } else {
    std::printf("\n%d rows: %d passed, %d exported but not smoke-run, %d failed\n", tk::kCatalogueSize, passed,
                not_run, failed);
    std::printf("%s\n", failed == 0 ? "check passed" : "check FAILED");
  }
  return failed == 0 ? 0 : kExitFailed;
}

int cmd_check(const std::vector<std::string_view>& args) {
  ModuleArgs options;
  if (std::string error = parse_module_args(args, true, options); !error.empty()) return usage_error(error);
  if (!options.json) std::printf("tk       %s\nmodule   %s\n", TK_VERSION, options.path.c_str());
  try {
    Module::open(options.path);
  } catch (const LoadError& e) {
    if (options.json) return json_load_error(options.path, "load", e.what());
    return load_error(e);
  }

  // Start the module once in a child first: a start-up that crashes is then
  // reported instead of ending tk. (In process, it is started only once,
  // since the start-up calls are made once per process.)
  if (!options.in_process) {
    const tk::cli::Outcome probe =
        tk::cli::run_isolated([&] { Module::load(options.path); }, false, kSmokeTimeoutSeconds);
    if (!probe.passed) {
      if (options.json) return json_load_error(options.path, "startup", "module start-up failed: " + probe.message);
      std::fprintf(stderr, "tk: error: module start-up failed: %s\n", probe.message.c_str());
      return kExitUnusable;
    }
  }
  try {
    const Module module = Module::load(options.path);
    if (!options.json) std::printf("start-up ok\n\n");
    return check_rows(module, options.in_process, options.json);
  } catch (const LoadError& e) {
    if (options.json) return json_load_error(options.path, "startup", e.what());
    return load_error(e);
  }
}

// The benchmark binary of this build: bench/tk_bench beside tools/tk.
std::string bench_binary() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "tk_bench";
  std::string dir(self, static_cast<size_t>(n));
  dir.erase(dir.find_last_of('/') + 1);
  for (const char* relative : {"../bench/tk_bench", "tk_bench"})
    if (access((dir + relative).c_str(), X_OK) == 0) return dir + relative;
  return dir + "../bench/tk_bench";
}

// OpenBLAS's idle threads spin, yielding, for about 2^28 cycles (tens of
// milliseconds) after each call. The benchmarks run it beside our kernels in
// one process, so with its default they share every core with the kernel's
// workers through the kernel's timed runs (a 2048-square product on all
// threads ran at half its speed). Bounded to 2^20 cycles, about a quarter
// of a millisecond, they still stay awake between OpenBLAS's own
// back-to-back calls, as the pool's workers do between ours. A value set by
// the caller is kept; OpenBLAS reads it when it loads, so it is set here.
constexpr const char* kOpenblasThreadTimeout = "20";

int cmd_bench(int argc, char** argv) {
  const std::string binary = bench_binary();
  setenv("OPENBLAS_THREAD_TIMEOUT", kOpenblasThreadTimeout, /*overwrite=*/0);
  std::vector<char*> bench_argv;
  bench_argv.push_back(const_cast<char*>(binary.c_str()));
  for (int i = 0; i < argc; ++i) bench_argv.push_back(argv[i]);
  bench_argv.push_back(nullptr);
  execv(binary.c_str(), bench_argv.data());
  std::fprintf(stderr, "tk: error: cannot run the benchmarks '%s': %s\n(build them with TK_BUILD_BENCH=ON)\n",
               binary.c_str(), std::strerror(errno));
  return kExitUnusable;
}

// ---- golden digests ----------------------------------------------------------

struct GoldenArgs {
  std::string path;
  std::string check_file, write_file, dump_kernel;
};

std::string parse_golden_args(const std::vector<std::string_view>& args, GoldenArgs& out) {
  std::vector<std::string_view> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--check" || arg == "--write" || arg == "--dump") {
      if (i + 1 == args.size()) return "'" + std::string(arg) + "' needs an argument";
      std::string& target = arg == "--check" ? out.check_file : arg == "--write" ? out.write_file : out.dump_kernel;
      target = args[++i];
    } else {
      rest.push_back(arg);
    }
  }
  ModuleArgs module;
  if (std::string error = parse_module_args(rest, false, module); !error.empty()) return error;
  if (module.json) return "golden has no option '--json'";
  out.path = module.path;
  if (!out.check_file.empty() && !out.write_file.empty()) return "give --check or --write, not both";
  return {};
}

// The digests a file holds by row: lines "<row> <name> <digest>", '#'
// starting a comment line. Returns an error text, empty on success.
std::string read_digests(const std::string& file, std::vector<std::pair<std::string, std::string>>& by_row) {
  std::FILE* f = std::fopen(file.c_str(), "r");
  if (f == nullptr) return "cannot read '" + file + "': " + std::strerror(errno);
  by_row.assign(tk::kCatalogueSize + 1, {});
  char line[512];
  int number = 0;
  std::string error;
  while (std::fgets(line, sizeof line, f) != nullptr && error.empty()) {
    ++number;
    if (line[0] == '#' || line[0] == '\n') continue;
    int row = 0;
    char name[128], digest[64];
    if (std::sscanf(line, "%d %127s %63s", &row, name, digest) != 3 || row < 1 || row > tk::kCatalogueSize)
      error = file + ":" + std::to_string(number) + ": not a line '<row> <kernel> <digest>'";
    else
      by_row[static_cast<size_t>(row)] = {name, digest};
  }
  std::fclose(f);
  return error;
}

int golden_check(const std::vector<tk::golden::RowDigest>& results, const std::string& file) {
  std::vector<std::pair<std::string, std::string>> expected;
  if (std::string error = read_digests(file, expected); !error.empty()) return usage_error(error);
  int changed = 0;
  for (const tk::golden::RowDigest& r : results) {
    const auto& [name, digest] = expected[static_cast<size_t>(r.row->row)];
    char got[32];
    std::snprintf(got, sizeof got, "%016" PRIx64, r.digest);
    std::string problem;
    if (!r.error.empty())
      problem = "FAILED: " + r.error;
    else if (name.empty())
      problem = "not in " + file;
    else if (name != r.row->name)
      problem = "the file names this row '" + name + "'";
    else if (digest != got)
      problem = "digest changed: " + digest + " in " + file + ", " + got + " now";
    if (problem.empty()) continue;
    ++changed;
    std::printf("%d %s %s\n", r.row->row, r.row->name, problem.c_str());
  }
  std::printf("%d rows: %d match %s, %d differ\n", tk::kCatalogueSize, tk::kCatalogueSize - changed, file.c_str(),
              changed);
  return changed == 0 ? 0 : kExitFailed;
}

int cmd_golden(const std::vector<std::string_view>& args) {
  GoldenArgs options;
  if (std::string error = parse_golden_args(args, options); !error.empty()) return usage_error(error);
  std::vector<tk::golden::RowDigest> results;
  try {
    const Module module = Module::load(options.path);
    results = tk::golden::run_all(module, !options.dump_kernel.empty());
  } catch (const LoadError& e) {
    return load_error(e);
  }
  if (!options.dump_kernel.empty()) {
    bool found = false;
    for (const tk::golden::RowDigest& r : results) {
      if (r.row->name != options.dump_kernel) continue;
      found = true;
      std::printf("# %s\n", tk::golden::digest_line(r).c_str());
      if (!r.error.empty()) std::printf("# FAILED: %s\n", r.error.c_str());
      for (size_t c = 0; c < r.cases.size(); ++c)
        for (size_t i = 0; i < r.cases[c].words.size(); ++i)
          std::printf("%d case %zu (%s) [%zu] 0x%08x\n", r.row->row, c, r.cases[c].what.c_str(), i,
                      r.cases[c].words[i]);
    }
    if (!found) return usage_error("no kernel named '" + options.dump_kernel + "' in the catalogue");
    return 0;
  }
  if (!options.check_file.empty()) return golden_check(results, options.check_file);

  std::FILE* to = stdout;
  if (!options.write_file.empty()) {
    to = std::fopen(options.write_file.c_str(), "w");
    if (to == nullptr) return usage_error("cannot write '" + options.write_file + "': " + std::strerror(errno));
    std::fprintf(to,
                 "# Golden digests: one per catalogue row, of its kernel's outputs over the\n"
                 "# corpus of `tk golden`. Regenerate with `tk golden --write FILE` and say\n"
                 "# in the commit why the bits changed.\n");
  }
  int failed = 0;
  for (const tk::golden::RowDigest& r : results) {
    if (!r.error.empty()) {
      ++failed;
      std::fprintf(stderr, "tk: %d %s FAILED: %s\n", r.row->row, r.row->name, r.error.c_str());
      continue;
    }
    std::fprintf(to, "%s\n", tk::golden::digest_line(r).c_str());
  }
  if (to != stdout) std::fclose(to);
  return failed == 0 ? 0 : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    print_usage(stdout);
    return 0;
  }
  const std::string_view command = argv[1];
  const std::vector<std::string_view> rest(argv + 2, argv + argc);
  if (command == "help" || command == "--help" || command == "-h") {
    print_usage(stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("tk %s\n", TK_VERSION);
    return 0;
  }
  if (command == "check") return cmd_check(rest);
  if (command == "list") return cmd_list(rest);
  if (command == "golden") return cmd_golden(rest);
  if (command == "bench") return cmd_bench(argc - 2, argv + 2);
  return usage_error("unknown command '" + std::string(command) + "'");
}
