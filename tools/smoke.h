// Smoke runs of `tk check`: each exercises one kernel on a few small buffers
// of its own making (no input data from the user) and throws
// std::runtime_error describing the first thing that went wrong.
#pragma once

#include <string_view>

#include "tk/abi.h"
#include "tk/catalogue.h"
#include "tk_host/host.h"

namespace tk::cli {

using SmokeFn = void (*)(EntryFn kernel, host::ThreadPool& pool);

// The smoke run for a catalogue row, chosen by the record it names (by its
// kernel's name where kernels of one record need different runs), or null
// when check does not know how to call that kernel.
SmokeFn find_smoke(const KernelInfo& row);

}  // namespace tk::cli
