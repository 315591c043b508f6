/*
 * Takes the exclusive lock on build.lock in the held cache folder, so builds of one cache run one
 * at a time. acquire opens or creates the file relative to the folder's descriptor. As root, it
 * refuses a file that another user owns. It then tries the lock without blocking and, when the
 * lock is busy, prints a note and blocks until the other build releases it. lock_index_cache turns
 * any failure into a warning and no lock, so the caller goes on building anyway.
 */
#include "brisq/brisqctl/build_lock.hpp"

#include <fmt/format.h>

#include "brisq/brisqctl/stderr_line.hpp"
#include "platform/dir_at.hpp"
#include "platform/files.hpp"
#include "platform/lock.hpp"
#include "platform/users.hpp"
#include "platform/utf8.hpp"

namespace brisqctl {
namespace {

platform::Result<BuildLock> acquire(const platform::HeldDir& cache) {
  // Opened read-write, created when missing, never truncated; nothing is written to it.
  auto file = TRY(platform::open_or_create_at(cache.fd(), "build.lock"));
  // The owner check comes before any locking, so root never ends up waiting on a file that another
  // user could keep locked.
  if (platform::effective_user() == 0 && TRY(platform::status_of(file.get())).owner != 0) {
    return platform::fail("build.lock is another user's");
  }
  auto attempt = TRY(platform::try_lock_exclusive(file.get()));
  // The lock is tried without blocking first, so the waiting note is printed only when another
  // build actually holds it.
  if (attempt == platform::LockAttempt::busy) {
    write_stderr_line(fmt::format("Waiting for another brisqctl build on {} to finish",
                                  platform::utf8_lossy(cache.path().native())));
    TRY(platform::lock_exclusive(file.get()));
  }
  return BuildLock(std::move(file));
}

}  // namespace

std::optional<BuildLock> lock_index_cache(const platform::HeldDir& cache) {
  auto lock = acquire(cache);
  if (lock) return std::move(*lock);
  write_stderr_line(fmt::format(
      "Warning: could not lock the index cache at {} ({}); building without waiting for other "
      "builds",
      platform::utf8_lossy(cache.path().native()), lock.error().text()));
  return std::nullopt;
}

}  // namespace brisqctl
