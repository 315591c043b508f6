#include "platform/append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {

Result<Fd> open_append(const Path& path, int mode) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 mode);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail_last_os();
  Fd fd(raw);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail_last_os();
  // The path stays out of the text: some callers must not show it.
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  return fd;
}

}  // namespace platform
