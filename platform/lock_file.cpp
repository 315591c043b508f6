#include "platform/lock_file.hpp"

#include <cerrno>

#include "platform/dir_at.hpp"
#include "platform/lock.hpp"

namespace platform {
namespace {

// True when `name` still names the file open at `fd`: nobody unlinked or replaced it.
bool still_linked(int fd, int dir, const std::string& name) {
  auto open_file = status_of(fd);
  auto named = status_at(dir, name);
  return open_file && named && open_file->same_file(*named);
}

}  // namespace

Result<Fd> create_locked_file_at(int dir, const std::string& name) {
  Fd fd = TRY(create_new_read_write_at(dir, name, 0644));
  // Between our create and our lock, a sweep may have taken the file for a leftover and
  // removed it: the name is then as good as taken.
  auto attempt = TRY(try_lock_exclusive(fd.get()));
  if (attempt != LockAttempt::acquired || !still_linked(fd.get(), dir, name)) {
    return fail_os(EEXIST);
  }
  return fd;
}

Result<std::optional<Fd>> try_lock_existing_file_at(int dir, const std::string& name) {
  // Non-blocking, so that a FIFO put in the file's place cannot stall the caller.
  auto fd = open_read_at(dir, name);
  if (!fd) {
    int code = fd.error().os_code();
    if (code == ENOENT || code == ELOOP) return std::nullopt;
    return fail(std::move(fd).error());
  }
  if (!TRY(status_of(fd->get())).is_regular()) return std::nullopt;
  if (TRY(try_lock_exclusive(fd->get())) != LockAttempt::acquired) return std::nullopt;
  if (!still_linked(fd->get(), dir, name)) return std::nullopt;
  return std::move(*fd);
}

}  // namespace platform
