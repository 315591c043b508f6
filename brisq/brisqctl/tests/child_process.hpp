#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/testing/subprocess.hpp"

namespace brisqctl::testing {

// A program running beside the test: standard output goes to a file, standard error
// to a pipe the test can read while the program runs.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::filesystem::path& out_file)
      : out_file_(out_file) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) platform::fatal("pipe failed");
    platform::testing::ExecVectors exec(argv, env);
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) platform::fatal("cannot create the output file");

    pid_ = ::fork();
    if (pid_ < 0) platform::fatal("fork failed");
    if (pid_ == 0) {
      // As a shell starts a command in the foreground: a test run in the background
      // must not hand its ignored SIGINT down to the program.
      for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
      ::dup2(out, 1);
      ::dup2(err[1], 2);
      ::execve(exec.argv()[0], exec.argv(), exec.envp());
      ::_exit(127);
    }
    ::close(out);
    ::close(err[1]);
    err_ = err[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      finish();
    }
    if (err_ >= 0) ::close(err_);
  }

  // Reads standard error until it holds `text`; false when the stream ends first or
  // nothing arrives for a minute (a hang, not a timing assumption).
  bool wait_for_stderr(std::string_view text) {
    while (err_text_.find(text) == std::string::npos) {
      if (!read_some(60'000)) return false;
    }
    return true;
  }

  void kill(int signal) { ::kill(pid_, signal); }
  pid_t pid() const { return pid_; }

  // Waits for the exit and collects both streams.
  platform::testing::Output finish() {
    while (read_some(-1)) {
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    platform::testing::Output result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = platform::read_file(out_file_).value_or("");
    result.err = err_text_;
    return result;
  }

 private:
  bool read_some(int timeout_ms) {
    pollfd fd{err_, POLLIN, 0};
    int ready = ::poll(&fd, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(err_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    err_text_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  std::filesystem::path out_file_;
  pid_t pid_ = -1;
  int err_ = -1;
  std::string err_text_;
};

}  // namespace brisqctl::testing
