#pragma once

#include <optional>

#include "platform/fd.hpp"
#include "platform/held_dir.hpp"

namespace brisqctl {

// The exclusive lock on `build.lock` in a cache directory: builds of one cache take
// turns. Closing the file releases the lock, so the lock is held exactly as long as
// this object lives (and never beyond the process).
class BuildLock {
 public:
  explicit BuildLock(platform::Fd file) : file_(std::move(file)) {}

 private:
  platform::Fd file_;
};

// Takes the lock, waiting for another build with a note on standard error. When the
// lock cannot be used at all, warns and returns nothing: the build then goes on
// without it, since each build installs through a staging directory of its own.
// build.lock is made in the cache folder held, never through a link in its place, which
// could lead anywhere. Root uses no build.lock of another user's, who could hold it for
// ever.
std::optional<BuildLock> lock_index_cache(const platform::HeldDir& cache);

}  // namespace brisqctl
