#include "platform/child_process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/working_folder.hpp"

extern char** environ;

namespace platform {
namespace {

// Why the child could not exec: the step and its errno.
enum class Step : int { setup, enter_folder, exec };
struct StepFailure {
  Step step;
  int error;
};

// What prepare_process changes for this process alone (SIGPIPE ignored, SIGCHLD at its
// default); children get these back as this process started with them.
constexpr int kRestoredSignals[] = {SIGPIPE, SIGCHLD};

constexpr uint64_t signal_bit(int signal) {
  return uint64_t{1} << (signal - 1);
}

constexpr uint64_t kRestoredBits = [] {
  uint64_t bits = 0;
  for (int signal : kRestoredSignals) bits |= signal_bit(signal);
  return bits;
}();

// Where execvp looks when there is no PATH at all.
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

std::string_view search_path_of(const ProcessSpec& spec) {
  if (!spec.env) {
    const char* value = ::getenv("PATH");
    return value ? std::string_view(value) : kDefaultSearchPath;
  }
  for (const std::string& entry : *spec.env) {
    if (entry.starts_with("PATH=")) return std::string_view(entry).substr(5);
  }
  return kDefaultSearchPath;
}

// The path to exec for `name`: itself when it holds a "/", else the first executable
// regular file of that name in the search path's folders (an empty entry is the working
// folder). Relative candidates are tested from `cwd`, where the child will exec them.
std::expected<std::string, int> resolve_program(const std::string& name,
                                                std::string_view search_path,
                                                const std::string& cwd) {
  if (name.empty()) return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  bool denied = false;
  size_t start = 0;
  for (;;) {
    size_t end = search_path.find(':', start);
    std::string_view folder = search_path.substr(start, end - start);
    std::string candidate = std::string(folder.empty() ? "." : folder) + "/" + name;
    std::string probe = candidate[0] == '/' || cwd.empty() ? candidate : cwd + "/" + candidate;
    struct stat info {};
    if (::stat(probe.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(probe.c_str(), X_OK) == 0) return candidate;
      denied = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::unexpected(denied ? EACCES : ENOENT);
}

StartFailure start_failure(Step step, int error) {
  int code = windows_error_code(error);
  if (step == Step::enter_folder) code = 267;  // ERROR_DIRECTORY
  if (step == Step::exec && error == ENOEXEC) code = 193;
  return StartFailure{code, os_message(error)};
}

// What the child is handed; it shares this process's memory until it execs or exits, so
// a failure is written straight into `failure`.
struct ChildStart {
  std::array<int, 3> stdio;
  const char* cwd;
  const char* program;
  char* const* argv;
  char* const* envp;
  pid_t parent;
  bool own_process_group;
  uint64_t ignored_at_start;  // the signals this process handles its own way: as they were
  std::optional<StepFailure> failure;
};

// In the child, between clone and exec: only async-signal-safe calls from here on, and
// nothing that takes a lock or allocates, since the parent's memory is its own. Left out
// of address sanitizing, which takes the borrowed stack for a stack switch gone wrong.
[[noreturn, gnu::no_sanitize_address]] void give_up(ChildStart& start, Step step, int error) {
  start.failure = StepFailure{step, error};
  ::_exit(127);
}

[[gnu::no_sanitize_address]] int exec_child(void* raw) {
  ChildStart& start = *static_cast<ChildStart*>(raw);
  if (start.parent > 0) {
    // Asked before the check: a parent gone in between is seen by the check.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(start, Step::setup, errno);
    if (::getppid() != start.parent) ::_exit(127);
  }
  std::array<int, 3> sources{};
  for (int i = 0; i < 3; ++i) {
    sources[i] = start.stdio[i] == i ? i : ::fcntl(start.stdio[i], F_DUPFD_CLOEXEC, 3);
    if (sources[i] < 0) give_up(start, Step::setup, errno);
  }
  for (int i = 0; i < 3; ++i) {
    int done = sources[i] == i ? ::fcntl(i, F_SETFD, 0) : ::dup2(sources[i], i);
    if (done < 0) give_up(start, Step::setup, errno);
  }
  if (start.own_process_group && ::setpgid(0, 0) != 0) give_up(start, Step::setup, errno);
  // As exec would: handlers go (they are this process's copies, so none of the parent's
  // code can run here either), what is ignored stays ignored.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  struct sigaction ignore_action = default_action;
  ignore_action.sa_handler = SIG_IGN;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    uint64_t bit = signal_bit(signal);
    bool ignored = (kRestoredBits & bit) != 0 ? (start.ignored_at_start & bit) != 0
                                              : current.sa_handler == SIG_IGN;
    ::sigaction(signal, ignored ? &ignore_action : &default_action, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (start.cwd && ::chdir(start.cwd) != 0) give_up(start, Step::enter_folder, errno);
  ::execve(start.program, start.argv, start.envp);
  give_up(start, Step::exec, errno);
}

// Which of the restored signals were ignored before this process changed them, one bit
// per signal; -1 while not noted.
std::atomic<int64_t> noted_at_start{-1};

// The restored signals ignored now.
uint64_t ignored_now() {
  uint64_t ignored = 0;
  for (int signal : kRestoredSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      ignored |= signal_bit(signal);
  }
  return ignored;
}

uint64_t ignored_at_start() {
  int64_t noted = noted_at_start.load();
  return noted >= 0 ? static_cast<uint64_t>(noted) : ignored_now();
}

// Room for exec_child's frames; it calls nothing deep.
constexpr size_t kChildStackBytes = 64 * 1024;

// A child that enters a folder of its own finds that folder's name in its PWD, when its
// environment holds one: what a program that reads PWD instead of asking the system trusts.
void name_working_folder(std::vector<std::string>& env, const std::string& cwd) {
  std::optional<std::string> name;
  for (std::string& entry : env) {
    if (!entry.starts_with("PWD=")) continue;
    if (!name) name = folder_name_for_pwd(cwd);
    if (!name) return;
    entry = "PWD=" + *name;
  }
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_{std::exchange(other.pid_, -1)} {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    this->~ChildProcess();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

void ChildProcess::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

Result<int> ChildProcess::wait() {
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, 0) >= 0) break;
    if (errno != EINTR) return fail_last_os();
  }
  pid_ = -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::expected<ChildProcess, StartFailure> start_process(const ProcessSpec& spec) {
  if (spec.argv.empty()) return std::unexpected(start_failure(Step::exec, ENOENT));
  auto program = resolve_program(spec.argv[0], search_path_of(spec), spec.cwd);
  if (!program) return std::unexpected(start_failure(Step::exec, program.error()));

  std::vector<std::string> argv_texts = spec.argv;
  std::vector<std::string> env_texts;
  if (spec.env) {
    env_texts = *spec.env;
  } else {
    for (char** entry = environ; entry && *entry; ++entry) env_texts.emplace_back(*entry);
  }
  if (!spec.cwd.empty()) name_working_folder(env_texts, spec.cwd);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  ChildStart start{spec.stdio,
                   spec.cwd.empty() ? nullptr : spec.cwd.c_str(),
                   program->c_str(),
                   argv.data(),
                   envp.data(),
                   spec.end_with_parent ? ::getpid() : 0,
                   spec.own_process_group,
                   ignored_at_start(),
                   {}};
  // The child borrows this process's memory and runs until it execs, while this thread
  // waits: no copy of the address space, which is most of a fork's cost. Signals stay
  // blocked meanwhile, so that no handler of ours runs on the child's stack, and until
  // on_start has been told of the child. The stack is left unfilled: its untouched pages
  // cost nothing.
  auto stack = std::make_unique_for_overwrite<std::byte[]>(kChildStackBytes);
  sigset_t all, saved;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid_t pid =
      ::clone(exec_child, stack.get() + kChildStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  int clone_error = errno;
  if (pid > 0 && !start.failure && spec.on_start) spec.on_start(pid);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) return std::unexpected(start_failure(Step::setup, clone_error));
  ChildProcess child(pid);
  if (!start.failure) return child;
  // The child has already given up; reaping it is all that is left.
  (void)child.wait();
  return std::unexpected(start_failure(start.failure->step, start.failure->error));
}

void note_signals_at_start() {
  int64_t expected = -1;
  noted_at_start.compare_exchange_strong(expected, static_cast<int64_t>(ignored_now()));
}

size_t longest_start_string() {
  // The kernel's MAX_ARG_STRLEN, 32 pages with the terminating zero.
  return 32 * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) - 1;
}

bool is_open_descriptor(int fd) {
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

Status set_inheritable(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0) return fail_last_os();
  return {};
}

int windows_error_code(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return 2;  // ERROR_FILE_NOT_FOUND
    case ENOTDIR:
      return 3;  // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
      return 5;  // ERROR_ACCESS_DENIED
    case EBADF:
      return 6;  // ERROR_INVALID_HANDLE
    case ENOMEM:
      return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case ENOEXEC:
      return 193;  // ERROR_BAD_EXE_FORMAT
    case E2BIG:
    case ENAMETOOLONG:
      return 206;  // ERROR_FILENAME_EXCED_RANGE
    default:
      return errno_value;
  }
}

}  // namespace platform
