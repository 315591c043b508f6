#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/child_process.hpp"
#include "platform/files.hpp"

namespace platform {

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself; kept open across exec like any standard stream.
    if (::open("/dev/null", O_RDWR) < 0) break;
  }
  note_signals_at_start();  // children get them back as they were
  ::signal(SIGPIPE, SIG_IGN);
  // Left ignored by whoever started us, the system would reap our children itself and
  // their exit status would be lost.
  ::signal(SIGCHLD, SIG_DFL);
}

void never_stop_for_the_terminal() {
  ::signal(SIGTTOU, SIG_IGN);
  ::signal(SIGTTIN, SIG_IGN);
}

Status write_stdout(std::string_view bytes) {
  return write_all(STDOUT_FILENO, bytes);
}

Status write_stderr(std::string_view bytes) {
  return write_all(STDERR_FILENO, bytes);
}

void write_stderr_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  (void)write_stderr(line);
}

}  // namespace platform
