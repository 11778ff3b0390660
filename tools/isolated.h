// Running a piece of `tk check` in a child process, so that a kernel that
// crashes, traps or hangs is reported instead of taking the checker down.
#pragma once

#include <functional>
#include <string>

namespace tk::cli {

struct Outcome {
  bool passed = false;
  std::string message;  // why it failed; empty when it passed
};

// Runs `work` in a forked child (or, with `in_process`, right here). It
// passes when it returns; a thrown exception's text, a fatal signal or
// running past `timeout_seconds` makes it fail. The calling process must not
// have started threads of its own when forking.
Outcome run_isolated(const std::function<void()>& work, bool in_process, unsigned timeout_seconds);

}  // namespace tk::cli
