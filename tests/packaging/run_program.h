// Running a program of this build (tk) with exact arguments and collecting
// its standard output and exit status.
#pragma once

#include <string>
#include <vector>

namespace tk::test {

struct ProgramResult {
  int exit_status = -1;  // -1: did not exit normally
  std::string out;       // standard output
  std::string err;       // standard error
};

ProgramResult run_program(const std::string& path, const std::vector<std::string>& args);

// The tk program of this build: $TK_TOOL when set, else tools/tk beside the
// tests' own directory.
std::string tk_program();

}  // namespace tk::test
