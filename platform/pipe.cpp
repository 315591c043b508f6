#include "platform/pipe.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

Result<Pipe> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail_last_os();
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

Result<Fd> open_null_device() {
  int fd;
  do {
    fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail_last_os();
  return Fd(fd);
}

Result<Path> current_executable() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n >= 0) {
    if (static_cast<size_t>(n) == sizeof buffer) return fail_os(ENAMETOOLONG);
    return Path(std::string(buffer, static_cast<size_t>(n)));
  }
  if (errno != ENOENT) return fail_last_os();
  // No /proc (a chroot, a minimal container): the name the program was started by, which
  // names it still, as this process never changes its own working folder.
  const auto* started_as = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (started_as == nullptr || ::realpath(started_as, buffer) == nullptr) return fail_os(ENOENT);
  return Path(std::string(buffer));
}

}  // namespace platform
