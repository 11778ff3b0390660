// Start-up: the two calls by which the host binds itself into the module, the
// per-form externals initializers, and the abort forwarder.
#include "kernels/simd/platform.h"
#include "runtime/entry.h"
#include "runtime/exports.h"

// Zero-initialised: every entry is null when the module is loaded.
tk::runtime::HostTable tk_host_table = {};

namespace tk::runtime {
namespace {

// Runs on the worker that detected a failure, from inside a kernel body:
// pops the innermost frame, as the entry point would have on return, and
// hands the two strings to the host unchanged.
[[noreturn]] void abort_forwarder(const char* type_name, const char* message) {
  void** head = tk_host_table.frame_chain_fn();
  AbortFrame* frame = static_cast<AbortFrame*>(*head);
  *head = frame->previous;
  // The host resumes in code that may use legacy SSE encodings; leave the
  // upper vector halves clean as they were when the kernel was entered.
  platform::leave_vector_state();
  tk_host_table.host_abort_fn(type_name, message);
  // The host's abort function does not return. If one does, the frame is
  // already gone and the kernel cannot go on safely: stop here.
  __builtin_trap();
}

// The host's abort function goes into abort_fn, except once the forwarder is
// in place: a repeated initialisation then renews the forwarder's target and
// keeps the forwarder, so an abort still restores the frame chain.
void store_host_abort(AbortFn fn) {
  if (tk_host_table.abort_fn == &abort_forwarder) {
    tk_host_table.host_abort_fn = fn;
  } else {
    tk_host_table.abort_fn = fn;
  }
}

}  // namespace

void bind_single_shot_externals(ResolverFn resolver) {
  store_host_abort(reinterpret_cast<AbortFn>(resolver(kHostAbortName)));
}

void bind_parallel_for_externals(ResolverFn resolver) {
  store_host_abort(reinterpret_cast<AbortFn>(resolver(kHostAbortName)));
  tk_host_table.steal_range_fn = reinterpret_cast<StealRangeFn>(resolver(kHostStealRangeName));
  tk_host_table.patch_ranges_fn = reinterpret_cast<PatchRangesFn>(resolver(kHostPatchRangesName));
}

void raise(const char* type_name, const char* message) {
  tk_host_table.abort_fn(type_name, message);
  __builtin_trap();
}

}  // namespace tk::runtime

using namespace tk;
using namespace tk::runtime;

extern "C" TK_EXPORT_IMPL void tk_burst_setup_extra(FrameChainFn accessor) {
  tk_host_table.frame_chain_fn = accessor;
  // A second call must not make the forwarder its own target.
  if (tk_host_table.abort_fn != &abort_forwarder) tk_host_table.host_abort_fn = tk_host_table.abort_fn;
  tk_host_table.abort_fn = &abort_forwarder;
}

TK_EXPORT_AS("burst.setup_extra", tk_burst_setup_extra)
