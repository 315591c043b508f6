#pragma once

#include <filesystem>
#include <optional>

#include "platform/fd.hpp"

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
// build.lock is made in `folder`, the cache directory already open, else in the folder
// `cache_dir` names; never through a link in its place, which could lead anywhere.
std::optional<BuildLock> lock_index_cache(const std::filesystem::path& cache_dir,
                                          platform::Fd folder = {});

}  // namespace brisqctl
