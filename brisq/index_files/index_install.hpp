#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "brisq/commit_id.hpp"
#include "brisq/index_files/disk_index_directory.hpp"
#include "platform/error.hpp"
#include "platform/held_dir.hpp"

namespace brisq {

// "<hex>.staging.<pid>.<random>": where a new index of the commit is written.
std::string staging_dir_name(const CommitId& commit);

// True for a staging name, or for the "<hex>.replaced.<pid>.<random>" name an index
// being replaced is moved aside to.
bool is_staging_or_aside_name(std::string_view name);

// Both installers work on names in the cache held open, which holds the staging and the
// final directory: every rename and removal is relative to it and never follows a link
// (owned_dirs.hpp). Reading an index that lies there goes by its path.

// Installs a finished staging directory under its final name by rename. When another
// process got there first with a complete full index, that one is kept and ours removed.
// A final directory that is not a complete full index (corrupt, stale, layered) is
// replaced as commit_index replaces one. The staging directory never outlives the call.
platform::Result<IndexDirectory> finalize_staging(IndexDirectory dir,
                                                  const platform::HeldDir& cache);

// Installs a full index over the commit's existing (layered) index: removes the indexes
// layered on top of it, moves it aside, renames the new one in, removes the old one.
platform::Result<IndexDirectory> commit_index(IndexDirectory dir, const platform::HeldDir& cache,
                                              const CommitId& commit);

}  // namespace brisq
