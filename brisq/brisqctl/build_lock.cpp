#include "brisq/brisqctl/build_lock.hpp"

#include <fmt/format.h>

#include "brisq/brisqctl/stderr_line.hpp"
#include "platform/files.hpp"
#include "platform/lock.hpp"
#include "platform/utf8.hpp"

namespace brisqctl {
namespace {

platform::Result<BuildLock> acquire(const std::filesystem::path& cache_dir, platform::Fd folder) {
  if (!folder) folder = TRY(platform::open_dir(cache_dir));
  // Opened read-write, created when missing, never truncated; nothing is written to it.
  auto file = TRY(platform::open_or_create_at(folder.get(), "build.lock"));
  auto attempt = TRY(platform::try_lock_exclusive(file.get()));
  if (attempt == platform::LockAttempt::busy) {
    write_stderr_line(fmt::format("Waiting for another brisqctl build on {} to finish",
                                  platform::utf8_lossy(cache_dir.native())));
    TRY(platform::lock_exclusive(file.get()));
  }
  return BuildLock(std::move(file));
}

}  // namespace

std::optional<BuildLock> lock_index_cache(const std::filesystem::path& cache_dir,
                                          platform::Fd folder) {
  auto lock = acquire(cache_dir, std::move(folder));
  if (lock) return std::move(*lock);
  write_stderr_line(fmt::format(
      "Warning: could not lock the index cache at {} ({}); building without waiting for other "
      "builds",
      platform::utf8_lossy(cache_dir.native()), lock.error().text()));
  return std::nullopt;
}

}  // namespace brisqctl
