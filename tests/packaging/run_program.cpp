/*
 * Starts a program as a child process, collects its two output streams through pipes and turns its
 * end into an exit status. It also works out which tk binary the tests should start, so a caller
 * can pass that path straight in. A failure to set up or wait for the child comes back as a result
 * whose status is still -1.
 */
#include "run_program.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace tk::test {

ProgramResult run_program(const std::string& path, const std::vector<std::string>& args) {
  ProgramResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) return result;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  // In a cross build the program runs under the build's emulator
  // (TK_TEST_EMULATOR, words separated by spaces).
  std::vector<std::string> words;
#if defined(TK_TEST_EMULATOR)
  const std::string_view emulator = TK_TEST_EMULATOR;
  for (size_t at = 0; at != std::string_view::npos;) {
    const size_t space = emulator.find(' ', at);
    const std::string_view word = emulator.substr(at, space == std::string_view::npos ? space : space - at);
    if (!word.empty()) words.emplace_back(word);
    at = space == std::string_view::npos ? space : space + 1;
  }
#endif
  words.push_back(path);
  std::vector<char*> argv;
  // These pointers refer into words, which must not grow or change from here until execvp.
  for (std::string& w : words) argv.push_back(w.data());
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    execvp(argv[0], argv.data());
    // Reached when execvp fails. _exit skips the parent's exit handlers, and the caller sees
    // status 127.
    _exit(127);
  }
  // The parent must drop its write ends, or read would never report end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (child < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  // Read both pipes as the program writes, so that neither fills up.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = read(fds[k].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[k]->append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[k].fd);
        // poll skips negative descriptors, so a finished pipe stays in its slot without waking the
        // loop.
        fds[k].fd = -1;
        --open_pipes;
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return result;
  // A child ended by a signal keeps the status -1.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

std::string tk_program() {
  if (const char* env = std::getenv("TK_TOOL"); env != nullptr && *env != '\0') return env;
  char self[PATH_MAX];
  // readlink adds no terminator, so the path's length comes from n.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "tk";
  const std::filesystem::path tests_dir = std::filesystem::path(std::string(self, static_cast<size_t>(n))).parent_path();
  // For example, /b/tests/run gives /b/tools/tk.
  return (tests_dir.parent_path() / "tools" / "tk").string();
}

}  // namespace tk::test
