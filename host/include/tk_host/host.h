// The reference host: everything a program needs to load the kernel module
// and run its kernels, as an engine's job system would.
//
//   tk::host::Module module = tk::host::Module::load();   // dlopen + start-up
//   tk::host::ThreadPool pool;                            // all cores
//
//   tk::FillValueRecord fill{buffer, 0x3F800000};         // 1.0f
//   pool.parallel_for(module.kernel("fill_value_b32"), &fill, count);
//
//   tk::ZeroFillRecord zero{buffer, count};
//   tk::host::run_single(module.kernel("zero_fill_b32"), &zero);
//
// A kernel that fails calls the host's abort function, which throws
// KernelError carrying the exception type name and message the kernel gave;
// parallel_for and run_single let it reach their caller. The pool stays
// usable for the next job.
//
// Each job has its header, included here: tk_host/errors.h, host_functions.h,
// module.h and pool.h.
#pragma once

#include "tk/abi.h"
#include "tk/catalogue.h"
#include "tk_host/errors.h"
#include "tk_host/host_functions.h"
#include "tk_host/module.h"
#include "tk_host/pool.h"
