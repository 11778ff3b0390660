// The entry-point frame and the range driver shared by every kernel.
#pragma once
#include "runtime/host_table.h"

namespace tk::runtime {

// One per kernel invocation, on the entry point's stack, linked into the
// calling thread's frame chain for the duration of the call. While it is the
// innermost frame the chain head points at `previous`.
//
// No processor state is kept beside the link: on x86-64 the host's own
// unwinding (a C++ exception or a longjmp out of its abort function) restores
// the callee-saved registers, and the kernels never change the floating-point
// control state, so restoring the chain head is all the abort path owes.
struct AbortFrame {
  AbortFrame* previous;
};
static_assert(__builtin_offsetof(AbortFrame, previous) == 0);

using BodyFn = void (*)(void* job_record, void* extra, void* patch_data, void* ranges,
                        int32_t worker_index);

// Push a frame, run the body, pop the frame. A body that aborts leaves through
// the abort forwarder, which pops the frame itself.
inline void enter_kernel(BodyFn body, void* job_record, void* extra, void* patch_data,
                         void* ranges, int32_t worker_index) {
  void** head = tk_host_table.frame_chain_fn();
  AbortFrame frame;
  frame.previous = static_cast<AbortFrame*>(*head);
  *head = &frame;
  body(job_record, extra, patch_data, ranges, worker_index);
  head = tk_host_table.frame_chain_fn();
  *head = static_cast<AbortFrame*>(*head)->previous;
}

// The body of every parallel-for kernel: ask the host for ranges until it has
// none left, report each before computing it, and run the element loop over
// it. Each range is computed from its own bounds alone.
template <typename Record, typename RangeLoop>
inline void drive_ranges(void* job_record, void* patch_data, void* ranges, int32_t worker_index,
                         RangeLoop loop) {
  int32_t begin = 0;
  int32_t end = 0;
  const StealRangeFn steal = tk_host_table.steal_range_fn;
  const PatchRangesFn patch = tk_host_table.patch_ranges_fn;
  while (steal(ranges, worker_index, &begin, &end) != 0) {
    // The length wraps like the host's own int32 arithmetic would.
    patch(patch_data, job_record, begin, static_cast<int32_t>(static_cast<uint32_t>(end) -
                                                              static_cast<uint32_t>(begin)));
    if (end > begin) loop(*static_cast<const Record*>(job_record), begin, end);
  }
}

}  // namespace tk::runtime

namespace tk::runtime {
template <typename A, typename B>
inline constexpr bool same_record = false;
template <typename A>
inline constexpr bool same_record<A, A> = true;
}  // namespace tk::runtime

// Declares the body of a parallel-for kernel whose element loop over one range
// is `loop(const Record&, int32_t begin, int32_t end)`. The record must be the
// one the kernel's catalogue row names (runtime/kernels.h).
#define TK_PARALLEL_FOR_BODY(name, Record, loop)                                             \
  static_assert(::tk::runtime::same_record<Record, ::tk::kernels::catalogue_record::name>,   \
                "the catalogue row of " #name " names another record");                     \
  void name(void* job_record, void*, void* patch_data, void* ranges, int32_t worker_index) { \
    ::tk::runtime::drive_ranges<Record>(job_record, patch_data, ranges, worker_index, loop);  \
  }
