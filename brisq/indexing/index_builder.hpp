#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "brisq/commit_id.hpp"
#include "brisq/git/git.hpp"
#include "brisq/index_files/disk_index_directory.hpp"
#include "brisq/indexing/builder_state.hpp"
#include "brisq/indexing/file_channel.hpp"
#include "brisq/indexing/filter.hpp"
#include "platform/error.hpp"
#include "platform/held_dir.hpp"

// Indexing one commit: the tree walk, the indexing workers and the build driver.
//
// The walk runs on the calling thread and streams the tree's files, breadth-first,
// through a FileChannel to the indexing workers on threads of their own. The
// walk never has to index anything itself, so one worker cannot deadlock it on a
// full channel.
namespace brisq {

// Takes entries from `channel` until it ends and indexes each accepted file into
// `builder`, counting the paths `filter` accepts in `accepted_file_count`. A file
// that cannot be read or is not text is skipped. Fails only when the builder does
// (a failed spill, too many documents); it then cancels the channel so the walk stops.
platform::Status index_worker(FileChannel& channel, const git::Repository& repository,
                              const std::optional<std::string>& prefix, const Filter& filter,
                              std::atomic<uint64_t>& accepted_file_count, IndexBuilder& builder);

// Indexes the tree of `object_id` (a commit or a tree) of `repository` into `builder`,
// its paths under `prefix` when given, on `threads` indexing threads (0: one per
// processor this process may run on), started and joined before it returns. Returns
// how many paths the filter accepted.
// Streams the walk to the workers, and a walk that fails keeps what they indexed before
// it; with the builder's parallel_threads set, collects the whole tree first (a failed
// walk then indexes nothing) and indexes the list on at most that many threads.
platform::Result<uint64_t> index_tree(IndexBuilder& builder, const git::Repository& repository,
                                      const CommitId& object_id,
                                      const std::optional<std::string>& prefix,
                                      const Filter& filter, unsigned threads);

// Builds and installs the index of `commit_id`: its tree, then the trees of the
// submodules listed in .gitmodules, each at the commit that `commit_id` records for it
// (a submodule that cannot be opened or read is skipped without a message), then the
// first-parent history count, the merge of the postings and the index files. Each
// tree is indexed on `threads` threads as index_tree takes them. Consumes the builder. Returns the
// number of files the filter accepted and the installed index directory.
platform::Result<std::pair<uint64_t, IndexDirectory>> build_commit_index(
    std::unique_ptr<IndexBuilder> builder, const git::Repository& repository,
    const std::filesystem::path& worktree, const CommitId& commit_id,
    const platform::HeldDir& cache, const Filter& filter, unsigned threads);

}  // namespace brisq
