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
// Each is a name in a parent directory held open (the cache), and every make, rename and
// removal is relative to that descriptor, never through a link: whoever can write the
// cache cannot point one elsewhere by swapping a name for a link.
//
// Every owned directory is also listed in the process, so that a termination signal can
// remove them all before the process ends (remove_owned_dirs_for_ending). Making,
// publishing and removing an owned directory happen under the list's lock, so the
// signal's clean-up never races a rename.

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/held_dir.hpp"

namespace brisq {

// What a lock file's name ends with: "<directory name>.lock".
inline constexpr std::string_view kOwnedDirLockSuffix = ".lock";

// Makes `name` in `parent` (one level; EEXIST when it or its lock file exists) and owns
// it. The answer is the new directory held open, judged as made (platform::
// make_new_dir_at), and shown as `parent` / `name`.
platform::Result<platform::HeldDir> create_owned_dir(const platform::HeldDir& parent,
                                                     const std::string& name);

// Renames `from` to `to` in `parent` and owns `to` (the index being replaced, moved
// aside). The rename's error, when it fails, keeps its OS code.
platform::Status move_to_owned_dir(const platform::HeldDir& parent, const std::string& from,
                                   const std::string& to);

// Renames `from` to `to` in `parent` and gives `from` up: its lock file goes after the
// rename. On failure `from` stays owned. A directory this process does not own is simply
// renamed.
platform::Status publish_owned_dir(const platform::HeldDir& parent, const std::string& from,
                                   const std::string& to);

// Removes `name` in `parent` with everything in it, best effort, and gives it up. Its
// lock file goes with it; it stays when the directory could not be removed, so that a
// later build retries. A directory this process does not own is simply removed.
void remove_owned_dir(const platform::HeldDir& parent, const std::string& name);

// Removes every owned directory and blocks every later make, publish or removal for
// good: for a process about to end on a signal.
void remove_owned_dirs_for_ending();

}  // namespace brisq
