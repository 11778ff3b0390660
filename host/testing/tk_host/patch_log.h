// What tests and the checks of `tk check` use to watch a job: the ranges its
// kernel reports through the patch function, passed as the `log` of
// ThreadPool::parallel_for, parallel_for_scripted and run_on_caller. Built
// into the host library but not installed: a host has no use for it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "tk_host/pool.h"

namespace tk::host {

// One reported range: what the module passed to the patch function.
struct PatchCall {
  const void* job_record;
  int32_t begin;
  int32_t length;
};

// Collects the module's patch calls of a job (thread-safe). An optional hook
// runs inside each call, before the module computes that range, e.g. to check
// that nothing of the range has been written yet.
class PatchLog {
 public:
  using Hook = void (*)(void* context, const PatchCall& call);
  PatchLog() = default;
  PatchLog(Hook hook, void* context) : hook_(hook), context_(context) {}

  void record(const PatchCall& call);
  std::vector<PatchCall> calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<PatchCall> calls_;
  Hook hook_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace tk::host
