#include "platform/lock_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/lock.hpp"

namespace platform {
namespace {

// True when `path` still names the file open at `fd`: nobody unlinked or replaced it.
bool still_linked(int fd, const Path& path) {
  struct stat open_file, named;
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

Result<Fd> create_locked_file(const Path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return fail_last_os();
  // Between our create and our lock, a sweep may have taken the file for a leftover and
  // removed it: the name is then as good as taken.
  auto attempt = TRY(try_lock_exclusive(fd.get()));
  if (attempt != LockAttempt::acquired || !still_linked(fd.get(), path)) return fail_os(EEXIST);
  return fd;
}

Result<std::optional<Fd>> try_lock_existing_file(const Path& path) {
  // Non-blocking, so that a FIFO put in the file's place cannot stall the caller.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ELOOP) return std::nullopt;
    return fail_last_os();
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail_last_os();
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (TRY(try_lock_exclusive(fd.get())) != LockAttempt::acquired) return std::nullopt;
  if (!still_linked(fd.get(), path)) return std::nullopt;
  return fd;
}

}  // namespace platform
