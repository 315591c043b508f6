#pragma once

#include <filesystem>
#include <vector>

#include "platform/error.hpp"
#include "platform/held_dir.hpp"

namespace brisqctl {

// A leftover that the sweep found dead but could not remove.
struct LeftoverFailure {
  std::filesystem::path dir;
  platform::Error error;
};

// Removes the leftovers of dead builds from the cache directory held: each directory
// named as a build names its spill, staging and aside directories whose lock file beside
// it (brisq/owned_dirs.hpp) can be locked at once. A directory without a lock file (made
// before builds kept one), a name that is a symbolic link and, for root, a lock file or a
// directory of another user's are left alone; a leftover that cannot be removed is skipped and
// reported. Everything is reached relative to the cache's descriptor, and no link is
// followed. Never fails: a cache that cannot be listed has nothing swept.
std::vector<LeftoverFailure> sweep_leftover_dirs(const platform::HeldDir& cache);

}  // namespace brisqctl
