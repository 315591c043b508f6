/*
 * Runs a command for a test until it ends. ExecVectors makes owned argv and envp before the fork.
 * The child points its standard streams at three pipes and execs. The parent writes the input and
 * drains both outputs in one poll loop, so neither side stalls on a full pipe. It then collects
 * the child's status.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/error.hpp"

extern char** environ;

namespace platform::testing {

struct Output {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;                         // empty: the test's own
  std::map<std::string, std::string> env;  // added to (or replacing in) the test's environment
  std::string input;                       // written to standard input
};

// argv and envp as execve takes them, owning their strings: the test's environment
// with `changes` added or replacing.
class ExecVectors {
 public:
  // An inherited entry is kept unless its name, the text before the first '=', is a key of
  // `changes`; then every change is appended. So a PATH in `changes` leaves only the new PATH.
  ExecVectors(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& changes)
      : argv_strings_(argv) {
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      if (!changes.contains(entry.substr(0, entry.find('=')))) env_strings_.push_back(entry);
    }
    for (auto& [k, v] : changes) env_strings_.push_back(k + "=" + v);
    // The pointer vectors are built only after every string is in place, so they point into
    // storage that no longer moves. The trailing null ends each list, as execve requires.
    for (auto& s : argv_strings_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
    for (auto& s : env_strings_) envp_.push_back(s.data());
    envp_.push_back(nullptr);
  }
  // A copy would hold pointers into the other object's strings.
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;

  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> argv_strings_, env_strings_;
  std::vector<char*> argv_, envp_;
};

// Runs argv[0] (looked up in PATH) to completion, capturing both output streams.
inline Output run(const std::vector<std::string>& argv, const RunOptions& options = {}) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
  // Every pipe end is close-on-exec. dup2 onto 0–2 clears that flag on the copies, so only the
  // standard streams reach the new program.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    fatal("pipe failed");

  // Built before fork, so the child has nothing to allocate before it execs.
  ExecVectors exec(argv, options.env);

  pid_t pid = ::fork();
  if (pid < 0) fatal("fork failed");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // 127 is the shell's status for a command that could not be run. A bad cwd and a failed exec
    // both give it.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    ::execvpe(exec.argv()[0], exec.argv(), exec.envp());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);

  Output result;
  size_t written = 0;
  // With no input, stdin is closed at once, so the child reads end of file instead of waiting.
  if (options.input.empty()) {
    ::close(in[1]);
    in[1] = -1;
  }
  // The loop ends once both output pipes are closed; stdin is polled only while it is still open.
  int open_streams = 2;
  while (open_streams > 0) {
    // A closed stream keeps -1 in its slot, which poll skips, so index 0 stays stdout, 1 stderr
    // and 2 stdin.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (::poll(fds, in[1] >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      fatal("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP alone still gets a read, which returns 0 and so closes the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // Data is appended to its stream. End of file, or any read error other than EINTR, closes
      // that end and counts it done.
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        --open_streams;
      }
    }
    // Writing resumes at `written`, taking as much as the pipe accepts each round. A failed write
    // closes stdin, as does the last byte, so the child sees end of file. With SIGPIPE ignored, a
    // child that closed its stdin gives EPIPE here.
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(in[1], options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == options.input.size()) {
        ::close(in[1]);
        in[1] = -1;
      }
    }
  }
  // Reached when the child closed both outputs before taking all the input.
  if (in[1] >= 0) ::close(in[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGTERM (15) reports 143; an exit with 3 reports 3.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace platform::testing
