// A host of the runtime tests' own: its range and patch functions are driven
// by scripts and record every call, and its abort function records what it
// received before raising KernelError like the reference host. It runs a
// private copy of the module, so the reference host's copy is left alone.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/module_copy.h"

namespace tk::test {

// One answer of the range function: the range it writes and the raw 32-bit
// value it returns (the module may look at the low byte only).
struct StealStep {
  host::Range range;
  uint32_t result = 1;
};

// The `ranges` argument of one worker. Calls past the last step return 0.
// Only scripts alive at the time are accepted: a call with any other pointer
// counts as foreign and returns 0 without touching memory.
class WorkerScript {
 public:
  explicit WorkerScript(std::vector<StealStep> steps = {});
  ~WorkerScript();
  WorkerScript(const WorkerScript&) = delete;
  WorkerScript& operator=(const WorkerScript&) = delete;

  // What the module passed.
  int calls = 0;
  std::vector<int32_t> worker_indexes;
  int32_t begin_at_first_call = -1;
  int32_t end_at_first_call = -1;

  uint32_t next(int32_t worker, int32_t* begin, int32_t* end);

 private:
  std::vector<StealStep> steps_;
  size_t next_ = 0;
};

struct PatchCallSeen {
  void* job_record;
  int32_t begin;
  int32_t length;
};

// The `patch_data` argument: collects the patch calls of a job from any
// number of threads. `hook` runs inside each call, before it is recorded.
class PatchSink {
 public:
  explicit PatchSink(std::function<void(const PatchCallSeen&)> hook = {});
  ~PatchSink();
  PatchSink(const PatchSink&) = delete;
  PatchSink& operator=(const PatchSink&) = delete;

  std::vector<PatchCallSeen> calls() const;
  void record(const PatchCallSeen& call);

 private:
  std::function<void(const PatchCallSeen&)> hook_;
  mutable std::mutex mutex_;
  std::vector<PatchCallSeen> calls_;
};

// Calls of the range or patch function whose `ranges` / `patch_data` was not
// a live WorkerScript / PatchSink, since the process started.
int foreign_host_calls();

// What the custom abort function last received on the calling thread.
struct AbortSeen {
  int calls = 0;
  void* chain_head = nullptr;  // the thread's chain head when it was reached
  std::string type_name;
  std::string message;
};
AbortSeen& abort_seen_on_this_thread();

// The custom host's functions, as its resolver hands them out. The range
// function is declared with a 32-bit result: on x86-64 an integer result is
// returned in rax and a caller expecting an 8-bit one reads al alone (the
// psABI leaves the upper bits unspecified), so the function is a valid
// implementation of the byte-returning signature whose upper bits the test
// controls.
uint32_t custom_steal_range(void* ranges, int32_t worker, int32_t* begin, int32_t* end);
void custom_patch_ranges(void* patch_data, void* job_record, int32_t begin, int32_t length);
[[noreturn]] void custom_abort(const char* type_name, const char* message);
void* custom_resolver(const char* name);

// Calls `kernel`, which must abort, with the calling thread's chain head set
// to `head_value`, and reports what the host saw. The head is put back to its
// former value afterwards.
struct AbortRun {
  bool threw = false;          // KernelError reached the caller
  std::string type_name;       // ... carrying these
  std::string message;
  void* head_after = nullptr;  // the chain head when the error arrived
  AbortSeen seen;              // what custom_abort saw (calls == 0 if not bound)
};
AbortRun run_aborting(EntryFn kernel, void* job_record, void* head_value, void* extra = nullptr,
                      void* patch_data = nullptr, void* ranges = nullptr, int32_t worker_index = 0);

// A private module copy started with the custom host and the reference
// host's frame-chain accessor.
class CustomHostModule {
 public:
  CustomHostModule();
  const host::Module& module() const { return copy_.module(); }
  HostTableState table() const { return copy_.table(); }
  EntryFn kernel(std::string_view name) const { return module().kernel(name); }

 private:
  ModuleCopy copy_;
};

// One such copy shared by the tests of this process that leave its table as
// it is.
const CustomHostModule& shared_custom_host();

}  // namespace tk::test
