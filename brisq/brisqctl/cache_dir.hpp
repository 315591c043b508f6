#pragma once

#include <filesystem>
#include <optional>

#include "platform/error.hpp"

namespace brisqctl {

// Where the indexes of a worktree live. A given cache path is used as it is (not made
// canonical, not created); otherwise "veltro/brisq" under the repository's common Git
// directory, so that linked worktrees share one cache. Nothing is created here: the
// build makes the default folder once it has opened the repository, so that nothing is
// written into one this process may not open (another user's).
platform::Result<std::filesystem::path> resolve_cache_dir(
    const std::filesystem::path& canonical_worktree,
    const std::optional<std::filesystem::path>& cache_path);

// A given cache path must name an existing folder, since nothing creates it. Checked
// before the cache is used, so that a mistyped path is one error that names it rather
// than a lock warning and a failed spill folder.
platform::Status check_given_cache_dir(const std::filesystem::path& dir);

// Root writes no default cache into another user's repository: under sudo Git trusts the
// invoking user's repository, and what root made there its owner could neither write nor
// remove. Each entry on the way that exists, from the Git directory down to the cache,
// must be root's: the entry itself (a planted link is its planter's) and the folder it
// leads to. The refusal names the owner and --cache-path.
platform::Status check_root_owns_default_cache(const std::filesystem::path& dir);

}  // namespace brisqctl
