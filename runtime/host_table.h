// The process-wide host-function table: the module's only mutable global
// state. It is written by the two start-up calls on one thread before any
// kernel runs and only read afterwards, so it needs no synchronisation.
#pragma once
#include "tk/abi.h"

namespace tk::runtime {

struct HostTable {
  StealRangeFn steal_range_fn;
  PatchRangesFn patch_ranges_fn;
  AbortFn abort_fn;
  FrameChainFn frame_chain_fn;
  AbortFn host_abort_fn;
};

}  // namespace tk::runtime

// C linkage and a fixed name so that tests can find the table through the
// module's symbol table and watch the start-up calls fill it.
extern "C" tk::runtime::HostTable tk_host_table;

namespace tk::runtime {

// Binds what a kernel of either form calls.
void bind_parallel_for_externals(ResolverFn resolver);
void bind_single_shot_externals(ResolverFn resolver);

// The one failure path of every kernel: hands (type, message) to abort_fn,
// which does not return.
[[noreturn]] void raise(const char* type_name, const char* message);

}  // namespace tk::runtime
