#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include "brisq/brisqctl/run_cli.hpp"

namespace {

// A standard descriptor that the caller left closed would be handed to the next file
// we open (build.lock first), and our messages would then be written into that file.
void open_missing_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself; kept open across exec like any standard stream.
    if (::open("/dev/null", O_RDWR) < 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  open_missing_standard_fds();
  // A closed output pipe shows up as a failed write, not as a killed process.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  return brisqctl::run_cli(args);
}
