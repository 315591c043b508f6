/*
 * Both calls retry flock when a signal interrupts it; the non-blocking one turns EWOULDBLOCK into
 * busy, and any other error fails with errno.
 */
#include "platform/lock.hpp"

#include <sys/file.h>

#include <cerrno>

namespace platform {

Result<LockAttempt> try_lock_exclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockAttempt::acquired;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return LockAttempt::busy;
    return fail_last_os();
  }
}

Status lock_exclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return {};
    if (errno == EINTR) continue;
    return fail_last_os();
  }
}

}  // namespace platform
