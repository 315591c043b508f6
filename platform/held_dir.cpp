#include "platform/held_dir.hpp"

#include <fcntl.h>

#include <cerrno>
#include <utility>

namespace platform {

HeldDir::HeldDir(Fd fd, Path shown)
    : fd_{std::make_shared<const Fd>(std::move(fd))}, path_{std::move(shown)} {}

Result<HeldDir> HeldDir::open(const Path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail_last_os();
  return HeldDir(Fd(fd), path);
}

HeldDir HeldDir::shown_as(Path shown) const {
  HeldDir copy = *this;
  copy.path_ = std::move(shown);
  return copy;
}

}  // namespace platform
