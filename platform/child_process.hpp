#pragma once

#include <sys/types.h>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

// Starting a program as a child process and waiting for it: the POSIX meaning of
// CreateProcessW and of waiting for a process's exit code.
namespace platform {

struct ProcessSpec {
  // argv[0] names the program. A name without "/" is looked up in the PATH of `env` (the
  // child's own search path); a name with "/" is used as it is, from `cwd`.
  std::vector<std::string> argv;
  // The child's whole environment as "NAME=value" entries; nothing: this process's own.
  std::optional<std::vector<std::string>> env;
  // The child's working folder; empty: this process's own. A PWD in the child's
  // environment is set to name it (folder_name_for_pwd), as a shell entering it would.
  std::string cwd;
  // The descriptors the child gets as its standard input, output and error.
  std::array<int, 3> stdio = {0, 1, 2};
  // The child is killed when this process ends, however it ends (even by SIGKILL). Start
  // such a child from a thread that lives as long as the process: the system ties this
  // to the starting thread.
  bool end_with_parent = false;
  // The child leads a process group of its own, so that what reaches this process's group
  // (the terminal's Ctrl-C and hang-up, a kill of the whole group) does not reach it.
  bool own_process_group = false;
  // Told the child's pid once the child runs, before this process handles any signal that
  // came while it started (they wait until then): a handler that passes signals on to the
  // child knows it by then. Not called when the start fails.
  void (*on_start)(pid_t child) = nullptr;
};

// Why a program did not start. `code` is the code callers report for it: 2 when there is
// no such program, 267 when the working folder cannot be entered, 5 when access is
// denied, 193 when the file is not a program, otherwise windows_error_code of the errno.
// `message` is the system's message for the errno, without the code.
struct StartFailure {
  int code = 0;
  std::string message;
};

// A started child. Waiting reaps it; a child never waited for is killed and reaped when
// its handle goes.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_{pid} {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Waits without a time limit; the exit status, or 128 + N for a child killed by signal N.
  Result<int> wait();
  // Kills the child; waiting, or the handle's end, reaps it.
  void kill();

 private:
  pid_t pid_ = -1;
};

// Resolves the program, then starts the child in this process's memory (as vfork does,
// without copying the address space); the child enters `cwd` and execs. It handles signals
// as exec leaves them: a signal with a handler here has its default there, an ignored one
// stays ignored (nohup), and SIGPIPE and SIGCHLD are as they were when this process
// started (see note_signals_at_start). Which step failed before the program ran comes back
// with the failure, so a missing program and a bad working folder stay distinct.
std::expected<ChildProcess, StartFailure> start_process(const ProcessSpec& spec);

// Notes whether SIGPIPE and SIGCHLD are ignored now, before this process sets them its own
// way (prepare_process does both), so that children get them back as they were. Only the
// first call counts; without one, children get them as this process handles them.
void note_signals_at_start();

// The longest entry ("NAME=value", in bytes) of a child's environment, or argument, that a
// program can be started with: the system refuses a longer one (E2BIG).
size_t longest_start_string();

// Whether descriptor `fd` is open in this process.
bool is_open_descriptor(int fd);
// Lets children inherit descriptor `fd` (clears close-on-exec); it stays so.
Status set_inheritable(int fd);

// The Windows error code with the meaning of an errno, for the few meanings callers
// report (not found 2, access denied 5, bad descriptor 6, not a program 193, name too
// long 206); any other errno as it is.
int windows_error_code(int errno_value);

}  // namespace platform
