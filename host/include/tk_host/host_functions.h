// The reference host's functions: what the module binds by name at start-up
// (abort, range stealing, range reporting) and the frame-chain accessor it
// gets from burst.setup_extra.
#pragma once

#include <string>
#include <vector>

#include "tk_host/errors.h"

namespace tk::host {

// Address of the calling thread's frame-chain head, the accessor the module
// gets from burst.setup_extra. The head is null whenever no kernel runs.
void** frame_chain_head();

// The reference resolver: maps the three host-function names to this host's
// functions and returns null for any other name (and remembers that name, see
// unresolved_names()).
void* resolve_host_function(const char* name);

// Names the reference resolver was asked for and could not resolve since the
// last call of this function (which clears the list).
std::vector<std::string> take_unresolved_names();

// The host's abort function: throws KernelError(type_name, message).
[[noreturn]] void host_abort(const char* type_name, const char* message);

}  // namespace tk::host
