// Loading the module and the host functions it binds.
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "load_checks.h"
#include "tk_host/host.h"
#include "tk_host/patch_log.h"

namespace tk::host {

// The base class is initialised before the members, so `type_name` and `message` are still intact
// when the text is joined and are moved from only afterwards.
KernelError::KernelError(std::string type_name, std::string message)
    : std::runtime_error(type_name + ": " + message),
      type_name_(std::move(type_name)),
      message_(std::move(message)) {}

namespace {

// One head per thread, so threads running kernels at the same time do not share a chain.
thread_local void* t_frame_chain_head = nullptr;

// Guards g_unresolved, which is shared by the whole process rather than held per module.
std::mutex g_unresolved_mutex;
std::vector<std::string> g_unresolved;

// A null `patch_data` means nothing is logged; any other value must point to a PatchLog, as the
// cast cannot check it.
void patch_ranges(void* patch_data, void* job_record, int32_t begin, int32_t length) {
  if (patch_data != nullptr)
    static_cast<PatchLog*>(patch_data)->record(PatchCall{job_record, begin, length});
}

}  // namespace

// Defined with the pool, which owns the work-distribution state.
uint8_t steal_range(void* ranges, int32_t worker, int32_t* begin, int32_t* end);

// Gives the address of the calling thread's own head, so the result differs from thread to thread.
void** frame_chain_head() { return &t_frame_chain_head; }

void host_abort(const char* type_name, const char* message) {
  throw KernelError(type_name != nullptr ? type_name : "", message != nullptr ? message : "");
}

// An unknown name is noted and answered with null instead of an exception, which lets Module::load
// report all missing names at once. A null name counts as an empty one.
void* resolve_host_function(const char* name) {
  const std::string_view n = name != nullptr ? name : "";
  if (n == kHostAbortName) return reinterpret_cast<void*>(&host_abort);
  if (n == kHostStealRangeName) return reinterpret_cast<void*>(&steal_range);
  if (n == kHostPatchRangesName) return reinterpret_cast<void*>(&patch_ranges);
  std::lock_guard lock(g_unresolved_mutex);
  g_unresolved.emplace_back(n);
  return nullptr;
}

// Empties the list while reading it, so a later call returns only names noted since.
std::vector<std::string> take_unresolved_names() {
  std::lock_guard lock(g_unresolved_mutex);
  return std::exchange(g_unresolved, {});
}

void PatchLog::record(const PatchCall& call) {
  // Runs before the lock is taken, so a hook may read calls() without blocking on this call; it
  // will not find `call` there yet.
  if (hook_ != nullptr) hook_(context_, call);
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
}

std::vector<PatchCall> PatchLog::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::string module_path_or_override(const char* fallback) {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("TK_MODULE"); env != nullptr && *env != '\0') return env;
  return fallback != nullptr ? fallback : "";
}

Module::Module(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
// The source is left with a null handle, so the library is closed once.
Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}
Module& Module::operator=(Module&& other) noexcept {
  // Without this test, a self-move would close the library and then keep its stale handle.
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}
// Entry points obtained from this module must not be called after this.
Module::~Module() {
  if (handle_ != nullptr) dlclose(handle_);
}

Module Module::open(const std::string& path) {
  detail::require_processor_for_module(path.c_str());
  detail::require_whole_module_file(path);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw LoadError("cannot load kernel module '" + path + "': " + (why != nullptr ? why : "unknown error"));
  }
  Module module(handle, path);
  for (const char* name : {kInitializeExport, kSetupExtraExport})
    if (module.symbol(name) == nullptr)
      throw LoadError("kernel module '" + path + "' does not export '" + name + "'");
  return module;
}

Module Module::load(const std::string& path) {
  Module module = open(path);
  // Discards names left from earlier lookups, which would otherwise be blamed on this module.
  take_unresolved_names();
  module.initialize(&resolve_host_function);
  if (std::vector<std::string> missing = take_unresolved_names(); !missing.empty()) {
    std::string list;
    for (const std::string& name : missing)
      if (list.find("'" + name + "'") == std::string::npos) list += (list.empty() ? "'" : ", '") + name + "'";
    throw LoadError("kernel module '" + path + "' asked for host functions this host lacks: " + list);
  }
  module.setup_extra(&frame_chain_head);
  return module;
}

// Calls the symbol without a null test, relying on open() having found it; a moved-from module
// must not get here.
void Module::initialize(ResolverFn resolver) const {
  reinterpret_cast<InitializeFn>(symbol(kInitializeExport))(resolver);
}

void Module::setup_extra(FrameChainFn accessor) const {
  reinterpret_cast<SetupExtraFn>(symbol(kSetupExtraExport))(accessor);
}

void* Module::symbol(const std::string& name) const {
  return handle_ != nullptr ? dlsym(handle_, name.c_str()) : nullptr;
}

EntryFn Module::entry(std::string_view hash) const {
  void* fn = symbol(std::string(hash));
  if (fn == nullptr)
    throw LoadError("kernel module '" + path_ + "' does not export kernel '" + std::string(hash) + "'");
  return reinterpret_cast<EntryFn>(fn);
}

// The catalogue maps the readable name to the exported hash. A LoadError can therefore mean an
// unknown name, or, from entry(), a listed kernel that this module does not export.
EntryFn Module::kernel(std::string_view name) const {
  for (const KernelInfo& info : kCatalogue)
    if (name == info.name) return entry(info.hash);
  throw LoadError("no kernel named '" + std::string(name) + "' in the catalogue");
}

}  // namespace tk::host
