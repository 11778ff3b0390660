// Child-process isolation for the checker.
#include "isolated.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace tk::cli {
namespace {

// Catches everything thrown, so in the child no exception unwinds past the fork into the caller's
// frames.
Outcome run_here(const std::function<void()>& work) {
  try {
    work();
    return {true, {}};
  } catch (const std::exception& e) {
    return {false, e.what()};
  } catch (...) {
    return {false, "unknown exception"};
  }
}

// Loops because write may take only part of the text. On an error it gives up, and the exit status
// still carries the verdict.
void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string read_all(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

Outcome run_isolated(const std::function<void()>& work, bool in_process, unsigned timeout_seconds) {
  if (in_process) return run_here(work);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {false, std::string("cannot create a pipe: ") + std::strerror(errno)};
  std::fflush(nullptr);  // nothing buffered may be written twice
  const pid_t child = fork();
  if (child < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return {false, std::string("cannot fork: ") + std::strerror(errno)};
  }
  if (child == 0) {
    close(pipe_fds[0]);
    // A timeout of 0 sets no alarm, so the work may then run without limit.
    alarm(timeout_seconds);  // the default action of SIGALRM ends the child
    const Outcome outcome = run_here(work);
    write_all(pipe_fds[1], outcome.message);
    // Skips the exit handlers and static destructors inherited from the parent.
    _exit(outcome.passed ? 0 : 1);
  }
  // The parent's copy of the write end must go first, or read_all would never see end of file.
  close(pipe_fds[1]);
  // Drained before waitpid, since a message larger than the pipe's capacity would block the child
  // in write while the parent waited.
  const std::string message = read_all(pipe_fds[0]);
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return {false, std::string("cannot wait for the child: ") + std::strerror(errno)};
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {true, {}};
    // An exception with empty text sends nothing, giving "exited with status 1".
    return {false, message.empty() ? "exited with status " + std::to_string(WEXITSTATUS(status)) : message};
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGALRM) return {false, "did not finish within " + std::to_string(timeout_seconds) + " s"};
    // The abbreviation lacks its prefix, "SEGV" for SIGSEGV, and is null for an unknown number,
    // which is then printed instead.
    const char* name = sigabbrev_np(sig);
    return {false, std::string("crashed with signal ") + (name != nullptr ? std::string("SIG") + name : std::to_string(sig)) +
                       " (" + strsignal(sig) + ")"};
  }
  return {false, "ended in an unknown way"};
}

}  // namespace tk::cli
