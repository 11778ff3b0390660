/*
 * Supplies scripted host callbacks for kernels under test and a runner that reports how a kernel
 * aborted. custom_resolver hands the callbacks out by name when the module is initialized; from
 * then on a kernel's ranges and patch_data pointers lead back to a WorkerScript or a PatchSink.
 * Both register their address while they live, so a callback can count an unknown pointer as a
 * foreign call without dereferencing it. Abort details are kept per thread, so they must be read
 * on the thread that ran the kernel.
 */
#include "custom_host.h"

#include <cstring>
#include <set>

namespace tk::test {

namespace {

std::mutex g_live_mutex;
std::set<const void*> g_live_scripts;
std::set<const void*> g_live_sinks;
std::atomic<int> g_foreign_calls{0};

thread_local AbortSeen t_abort_seen;

bool is_live(const std::set<const void*>& live, const void* p) {
  std::lock_guard lock(g_live_mutex);
  return live.count(p) != 0;
}

}  // namespace

WorkerScript::WorkerScript(std::vector<StealStep> steps) : steps_(std::move(steps)) {
  std::lock_guard lock(g_live_mutex);
  g_live_scripts.insert(this);
}

WorkerScript::~WorkerScript() {
  std::lock_guard lock(g_live_mutex);
  g_live_scripts.erase(this);
}

uint32_t WorkerScript::next(int32_t worker, int32_t* begin, int32_t* end) {
  if (calls++ == 0) {
    begin_at_first_call = *begin;
    end_at_first_call = *end;
  }
  worker_indexes.push_back(worker);
  // Once the steps run out the worker is told there is no more work, and begin and end keep their
  // values.
  if (next_ >= steps_.size()) return 0;
  const StealStep& step = steps_[next_++];
  *begin = step.range.begin;
  *end = step.range.end;
  return step.result;
}

PatchSink::PatchSink(std::function<void(const PatchCallSeen&)> hook) : hook_(std::move(hook)) {
  std::lock_guard lock(g_live_mutex);
  g_live_sinks.insert(this);
}

PatchSink::~PatchSink() {
  std::lock_guard lock(g_live_mutex);
  g_live_sinks.erase(this);
}

std::vector<PatchCallSeen> PatchSink::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void PatchSink::record(const PatchCallSeen& call) {
  // Runs before the lock is taken, so a hook may use calls(); it finds the earlier calls there but
  // not this one.
  if (hook_) hook_(call);
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
}

int foreign_host_calls() { return g_foreign_calls.load(); }

AbortSeen& abort_seen_on_this_thread() { return t_abort_seen; }

uint32_t custom_steal_range(void* ranges, int32_t worker, int32_t* begin, int32_t* end) {
  if (!is_live(g_live_scripts, ranges)) {
    ++g_foreign_calls;
    return 0;
  }
  return static_cast<WorkerScript*>(ranges)->next(worker, begin, end);
}

void custom_patch_ranges(void* patch_data, void* job_record, int32_t begin, int32_t length) {
  if (!is_live(g_live_sinks, patch_data)) {
    ++g_foreign_calls;
    return;
  }
  static_cast<PatchSink*>(patch_data)->record({job_record, begin, length});
}

void custom_abort(const char* type_name, const char* message) {
  AbortSeen& seen = t_abort_seen;
  ++seen.calls;
  // Copied before host_abort, since control is not expected to come back from it.
  seen.chain_head = *host::frame_chain_head();
  seen.type_name = type_name;
  seen.message = message;
  host::host_abort(type_name, message);
}

void* custom_resolver(const char* name) {
  if (std::strcmp(name, kHostAbortName) == 0) return reinterpret_cast<void*>(&custom_abort);
  if (std::strcmp(name, kHostStealRangeName) == 0) return reinterpret_cast<void*>(&custom_steal_range);
  if (std::strcmp(name, kHostPatchRangesName) == 0) return reinterpret_cast<void*>(&custom_patch_ranges);
  return nullptr;
}

AbortRun run_aborting(EntryFn kernel, void* job_record, void* head_value, void* extra, void* patch_data,
                      void* ranges, int32_t worker_index) {
  AbortRun run;
  void** head = host::frame_chain_head();
  void* const saved = *head;
  *head = head_value;
  // Clears what an earlier abort on this thread left, so a kernel that returns normally reports
  // zero calls.
  t_abort_seen = AbortSeen{};
  try {
    kernel(job_record, extra, patch_data, ranges, worker_index);
  } catch (const host::KernelError& e) {
    run.threw = true;
    run.type_name = e.type_name();
    run.message = e.message();
  }
  // Read before the saved head is put back, so it shows what the kernel left behind.
  run.head_after = *head;
  run.seen = t_abort_seen;
  *head = saved;
  return run;
}

CustomHostModule::CustomHostModule() {
  copy_.module().initialize(&custom_resolver);
  copy_.module().setup_extra(&host::frame_chain_head);
}

const CustomHostModule& shared_custom_host() {
  // Built on the first call and shared by later ones; C++ makes this initialization thread-safe.
  static const CustomHostModule module;
  return module;
}

}  // namespace tk::test
