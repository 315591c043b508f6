#pragma once

// The directories a build makes in its cache and removes or publishes before it ends:
// the spill directory, the staging directory of a new index and the aside directory of
// an index being replaced. Each has a lock file beside it, "<directory name>.lock",
// made and locked before the directory and held for the directory's whole life. The
// system drops the lock when the process dies, however it dies, so a later build can
// tell a leftover of a dead build (lock free) from a live build's directory (lock held)
// and remove only the first. The lock file lies beside the directory, not in it, so that
// a published index holds its own files only.
//
// Every owned directory is also listed in the process, so that a termination signal can
// remove them all before the process ends (remove_owned_dirs_for_ending). Making,
// publishing and removing an owned directory happen under the list's lock, so the
// signal's clean-up never races a rename.

#include <filesystem>
#include <string_view>

#include "platform/error.hpp"

namespace brisq {

// What a lock file's name ends with: "<directory name>.lock".
inline constexpr std::string_view kOwnedDirLockSuffix = ".lock";

// Makes `dir` (one level; EEXIST when it or its lock file exists) and owns it.
platform::Status create_owned_dir(const std::filesystem::path& dir);

// Renames `from` to `to` and owns `to` (the index being replaced, moved aside). The
// rename's error, when it fails, keeps its OS code.
platform::Status move_to_owned_dir(const std::filesystem::path& from,
                                   const std::filesystem::path& to);

// Renames `from` to `to` and gives `from` up: its lock file goes after the rename. On
// failure `from` stays owned. A directory this process does not own is simply renamed.
platform::Status publish_owned_dir(const std::filesystem::path& from,
                                   const std::filesystem::path& to);

// Removes `dir` with everything in it, best effort, and gives it up. Its lock file goes
// with it; it stays when the directory could not be removed, so that a later build
// retries. A directory this process does not own is simply removed.
void remove_owned_dir(const std::filesystem::path& dir);

// Removes every owned directory and blocks every later make, publish or removal for
// good: for a process about to end on a signal.
void remove_owned_dirs_for_ending();

}  // namespace brisq
