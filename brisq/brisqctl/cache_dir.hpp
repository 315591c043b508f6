#pragma once

#include <filesystem>
#include <optional>

#include "platform/error.hpp"
#include "platform/held_dir.hpp"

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

// Opens the cache folder `dir` for the build, which then makes and opens everything in
// it relative to the folder held (platform/held_dir.hpp); `given` when --cache-path
// named it. The default folder is made with its parents; a given one must exist.
//
// Root writes a cache only where no one but root can rename a folder on the way: under
// sudo Git trusts the invoking user's repository, and a folder that another user can
// rename in lets them swap what root checked for what root then writes (a build.lock
// leading to a file of root's). Each entry from "/" down to the cache must be root's, a
// planted link being its planter's, and each folder writable by root alone unless
// sticky (as /tmp is); a link is walked to where it leads and judged there too. The
// folder reached is the one held, so that what was judged is what is written in. A
// refusal names the first entry that fails, whose it is, and --cache-path.
//
// The cache folder itself, where a build makes its names, must be writable by root alone,
// sticky or not (check_cache_names_for_root).
platform::Result<platform::HeldDir> open_cache_dir(const std::filesystem::path& dir, bool given);

// For root, before anything in the cache folder `dir` is read: a folder of root's that its
// group or all users can write, sticky or not, is refused. Anyone could have made a name in it
// first, and root would take their folder for its index, sweep their leftover, or fail on
// their folder at a name its build announced. Another user's folder is theirs: an index in it
// is read as they would read it, and root writes nothing there (open_cache_dir). Nothing is
// refused for other users, nor where nothing is there yet.
platform::Status check_cache_names_for_root(const std::filesystem::path& dir);

}  // namespace brisqctl
