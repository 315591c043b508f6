#pragma once

#include <filesystem>
#include <vector>

#include "platform/error.hpp"

namespace brisqctl {

// A leftover that the sweep found dead but could not remove.
struct LeftoverFailure {
  std::filesystem::path dir;
  platform::Error error;
};

// Removes the leftovers of dead builds from a cache directory: each directory named as
// a build names its spill, staging and aside directories whose lock file beside it
// (brisq/owned_dirs.hpp) can be locked at once. A directory without a lock file (made
// before builds kept one) and a name that is a symbolic link are left alone; a leftover
// that cannot be removed is skipped and reported. Never fails: a cache that cannot be
// listed has nothing swept.
std::vector<LeftoverFailure> sweep_leftover_dirs(const std::filesystem::path& cache_dir);

}  // namespace brisqctl
