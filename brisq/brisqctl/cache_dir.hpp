#pragma once

#include <filesystem>
#include <optional>

#include "platform/error.hpp"

namespace brisqctl {

// Where the indexes of a worktree live. A given cache path is used as it is (not made
// canonical, not created); otherwise "veltro/brisq" under the repository's common Git
// directory, created with its parents, so that linked worktrees share one cache.
platform::Result<std::filesystem::path> resolve_cache_dir(
    const std::filesystem::path& canonical_worktree,
    const std::optional<std::filesystem::path>& cache_path);

}  // namespace brisqctl
