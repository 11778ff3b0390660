// Shared by all suites: the module, started once per test process with the
// reference host, and a pool of several workers.
#pragma once
#include "tk_host/host.h"

namespace tk::test {

// The module under test, loaded and started on first use.
const host::Module& module();

// A pool with several workers (at least 4, even on a 2-core machine, so
// that ranges really are spread over threads).
host::ThreadPool& pool();

}  // namespace tk::test
