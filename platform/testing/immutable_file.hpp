#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <filesystem>

#include "platform/fd.hpp"

namespace platform::testing {

// Sets or clears the immutable flag of a file, which makes even root's removal of it
// fail; false where the file system has no such flag.
inline bool set_immutable(const std::filesystem::path& file, bool on) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  int flags = 0;
  if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

}  // namespace platform::testing
