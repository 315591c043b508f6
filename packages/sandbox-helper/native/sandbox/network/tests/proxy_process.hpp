#pragma once

// The proxy as the launcher runs it: a child process whose first line on standard output
// is the hand-shake line. Standard error goes to a file, so that a test can read it at
// any point and a flood of error lines never blocks the proxy.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/network/tests/loopback.hpp"
#include "platform/files.hpp"
#include "platform/testing/subprocess.hpp"
#include "platform/testing/temp_dir.hpp"

namespace sandbox::testing {

class ProxyProcess {
 public:
  ProxyProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& env = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) platform::fatal("pipe failed");
    platform::testing::ExecVectors exec(argv, env);
    int err = ::open(stderr_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0) platform::fatal("cannot create the stderr file");
    pid_ = ::fork();
    if (pid_ < 0) platform::fatal("fork failed");
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      ::execve(exec.argv()[0], exec.argv(), exec.envp());
      ::_exit(127);
    }
    ::close(err);
    ::close(out[1]);
    out_.reset(out[0]);
    guard_reads(out_.get());  // a pipe ignores it; read_line polls instead
    first_line_ = read_line();
  }
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;
  ~ProxyProcess() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // The first line of standard output, line feed included (empty when none came).
  const std::string& first_line() const { return first_line_; }
  uint16_t http_port() const { return port(1); }
  uint16_t socks_port() const { return port(2); }
  pid_t pid() const { return pid_; }

  std::string stderr_text() const { return platform::read_file(stderr_path()).value_or(""); }

  // Waits until standard error holds `text` (false after a minute: a hang guard).
  bool wait_for_stderr(std::string_view text) const {
    return eventually([&] { return stderr_text().find(text) != std::string::npos; });
  }

  // How many descriptors the proxy holds open right now.
  size_t open_descriptors() const {
    size_t count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      ++count;
    }
    return count;
  }

  // Polls `condition` until it holds; false after a minute.
  template <class Condition>
  static bool eventually(Condition condition) {
    for (int i = 0; i < kHangGuardSeconds * 100; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }

 private:
  std::string read_line() {
    std::string line;
    char c;
    while (!line.ends_with('\n')) {
      ssize_t n = ::read(out_.get(), &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      line += c;
    }
    return line;
  }

  uint16_t port(int field) const {
    size_t start = 0;
    for (int i = 0; i < field; ++i) start = first_line_.find(' ', start) + 1;
    return static_cast<uint16_t>(std::stoul(first_line_.substr(start)));
  }

  std::filesystem::path stderr_path() const { return dir_ / "stderr.txt"; }

  platform::testing::TempDir dir_;
  pid_t pid_ = -1;
  platform::Fd out_;
  std::string first_line_;
};

}  // namespace sandbox::testing
