// What Module::open checks before it hands a file to the dynamic loader:
// that the processor runs the instructions the module is built for, and that
// the file is a whole shared object for this machine. The loader itself maps
// whatever the program headers say, so a truncated file would end the
// process with a bus error, and a module built for a newer processor with an
// illegal instruction, instead of an error the host can report.
#pragma once
#include <string>

namespace tk::host::detail {

// Throws LoadError naming `path` and the features the module needs that this
// processor (or its operating system) lacks.
//
// Test facility: $TK_HOST_HIDE_CPU_FEATURES, a comma-separated list of
// feature names as the message prints them (AVX, AVX2, FMA, BMI1, BMI2,
// F16C, LZCNT, MOVBE, and YMM for the operating system's support of the AVX
// register state), makes the check treat those features as absent, so that
// the refusal can be tested on a processor that has them all.
void require_processor_for_module(const char* path);

// Throws LoadError naming `path` when the file cannot be read, is not a
// little-endian ELF64 shared object for this machine, or has an ELF header,
// program header or segment that reaches past its end. A path without a '/'
// is left to the loader's search and not checked.
void require_whole_module_file(const std::string& path);

}  // namespace tk::host::detail
