// Binary interface between the kernel module and its host: the signatures of
// the exported functions and of the host functions the module binds.
#pragma once
#include <stdint.h>

namespace tk {

// Kernel entry point: (job record, extra, patch data, ranges, worker index).
using EntryFn = void (*)(void* job_record, void* extra, void* patch_data, void* ranges,
                         int32_t worker_index);

// Host functions. The steal function's result is a truth value of which only
// the low byte counts, so it is declared as a byte.
using StealRangeFn = uint8_t (*)(void* ranges, int32_t worker_index, int32_t* begin, int32_t* end);
using PatchRangesFn = void (*)(void* patch_data, void* job_record, int32_t begin, int32_t length);
using AbortFn = void (*)(const char* type_name, const char* message);
using FrameChainFn = void** (*)();

// Start-up exports.
using ResolverFn = void* (*)(const char* name);
using InitializeFn = void (*)(ResolverFn resolver);
using SetupExtraFn = void (*)(FrameChainFn accessor);
using ExternalsInitFn = void (*)(ResolverFn resolver);
using StaticsInitFn = void (*)();

// The exact names the module asks its resolver for.
inline constexpr const char kHostAbortName[] = "burst_abort";
inline constexpr const char kHostStealRangeName[] =
    "Unity.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange";
inline constexpr const char kHostPatchRangesName[] =
    "Unity.Jobs.LowLevel.Unsafe.JobsUtility::PatchBufferMinMaxRanges";

// Names of the start-up exports and the prefixes of the per-kernel initializers.
inline constexpr const char kInitializeExport[] = "burst.initialize";
inline constexpr const char kSetupExtraExport[] = "burst.setup_extra";
inline constexpr const char kExternalsPrefix[] = "burst.initialize.externals.";
inline constexpr const char kStaticsPrefix[] = "burst.initialize.statics.";

// The abort messages the kernels raise.
inline constexpr const char kArgumentNullException[] = "System.ArgumentNullException";
inline constexpr const char kArgumentException[] = "System.ArgumentException";

}  // namespace tk
