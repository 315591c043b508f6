#include "brisq/brisqctl/run_cli.hpp"

#include <fmt/format.h>

#include <chrono>
#include <variant>

#include "brisq/brisqctl/allocator.hpp"
#include "brisq/brisqctl/build_lock.hpp"
#include "brisq/brisqctl/cache_dir.hpp"
#include "brisq/brisqctl/cli.hpp"
#include "brisq/brisqctl/duration_text.hpp"
#include "brisq/brisqctl/leftover_dirs.hpp"
#include "brisq/brisqctl/memory_limit.hpp"
#include "brisq/brisqctl/resolve_commit.hpp"
#include "brisq/brisqctl/result_line.hpp"
#include "brisq/brisqctl/stderr_line.hpp"
#include "brisq/git/git.hpp"
#include "brisq/index_files/disk_index.hpp"
#include "brisq/indexing/builder_state.hpp"
#include "brisq/indexing/filter.hpp"
#include "brisq/indexing/index_builder.hpp"
#include "brisq/ngrams/ngrams.hpp"
#include "brisq/postings/spillable_index.hpp"
#include "platform/files.hpp"
#include "platform/standard_streams.hpp"
#include "platform/system_info.hpp"
#include "platform/termination.hpp"
#include "platform/utf8.hpp"

namespace brisqctl {
namespace {

using std::filesystem::path;

constexpr uint64_t kMinimumLimitMb = brisq::SpillableIndex::kMinMemoryLimitBytes >> 20;

std::string path_text(const path& p) {
  return platform::utf8_lossy(p.native());
}

// The worktree as the system resolves it; a failure names the path as given.
platform::Result<path> canonical_worktree(const path& given) {
  auto worktree = platform::canonical(given);
  if (!worktree) {
    std::string text = fmt::format("could not open the worktree {}: {}", path_text(given),
                                   worktree.error().text());
    worktree.error().context(std::move(text));
  }
  return worktree;
}

BuildSuccess reused(const brisq::CachedIndex& cached) {
  return BuildSuccess{cached.document_count, path_text(cached.directory.final_path)};
}

// Removes what killed builds left in the cache; what cannot go stays, with a note.
void sweep_leftovers(const platform::HeldDir& cache) {
  for (const auto& failure : sweep_leftover_dirs(cache)) {
    write_stderr_line(
        fmt::format("Warning: could not remove {} left behind by an ended build ({}); skipping it",
                    path_text(failure.dir), failure.error.text()));
  }
}

// Steps from the filter on, with the lock (if any) already taken by the caller.
Outcome build_index(const Build& args, const brisq::git::Repository& repository,
                    const path& worktree, const platform::HeldDir& cache,
                    const brisq::CommitId& commit) {
  auto filter = brisq::make_filter(args.filter.value_or(brisq::FilterKind::no_filter));
  TRY(look_up_commit(repository, commit));

  uint64_t megabytes =
      args.memory_limit ? *args.memory_limit : default_memory_limit_mb(cache.path(), repository);
  // A limit too large for a byte count in 64 bits means "no practical limit".
  uint64_t bytes = megabytes > (UINT64_MAX >> 20) ? UINT64_MAX : megabytes << 20;
  tune_allocator(bytes);
  auto builder = TRY(
      brisq::new_index_builder(worktree, commit, brisq::default_ngram_algorithm(), cache, bytes));
  if (megabytes < kMinimumLimitMb) {
    write_stderr_line(
        fmt::format("Warning: memory limit {}MB is below minimum ({}MB), using {}MB instead",
                    megabytes, kMinimumLimitMb, kMinimumLimitMb));
  }
  write_stderr_line(fmt::format("Using memory-bounded indexing with {}MB limit (spill dir: {})",
                                std::max(megabytes, kMinimumLimitMb),
                                path_text(builder->spill_dir())));

  auto built = TRY(brisq::build_commit_index(std::move(builder), repository, worktree, commit,
                                             cache, *filter, platform::available_processors()));
  return BuildSuccess{built.first, path_text(built.second.final_path)};
}

Outcome run_build(const Build& args) {
  auto worktree = TRY(canonical_worktree(args.worktree));
  auto cache_dir = TRY(resolve_cache_dir(worktree, args.cache_path));
  // The result line carries the index directory as JSON text, which cannot hold such a
  // path: it would name a directory that does not exist.
  if (!platform::is_utf8(cache_dir.native())) {
    return platform::fail(fmt::format(
        "the index cache directory {} is not valid UTF-8; give --cache-path a UTF-8 path",
        path_text(cache_dir)));
  }
  auto commit = TRY(resolve_commit(worktree, args.commit));
  if (args.cache_path) TRY(check_given_cache_dir(cache_dir));
  // Before the index is looked up: in a folder others add names to, it could be theirs.
  TRY(check_cache_names_for_root(cache_dir));

  // Reading a complete index writes nothing, so root may reuse one wherever it lies.
  if (auto cached = brisq::open_cached_index(cache_dir, commit)) {
    write_stderr_line(
        fmt::format("Index for commit {} already exists; nothing to build", brisq::to_hex(commit)));
    return reused(*cached);
  }

  // Opened before anything is written: Git refuses a repository of another user, and root
  // must not leave a cache there that its owner cannot write. Under sudo Git opens the
  // invoking user's repository for root all the same: the cache refuses it then.
  auto repository = TRY(brisq::git::Repository::open(worktree));
  // Everything the build makes is made in this folder, as held here.
  platform::HeldDir cache = TRY(open_cache_dir(cache_dir, args.cache_path.has_value()));
  sweep_leftovers(cache);
  auto wait_start = std::chrono::steady_clock::now();
  // Held until this function returns, so never across the result line.
  std::optional<BuildLock> lock = lock_index_cache(cache);
  // Another build may have finished this commit while we waited.
  if (auto cached = brisq::open_cached_index(cache_dir, commit)) {
    write_stderr_line(fmt::format(
        "Index for commit {} was built by another process while waiting {}; reusing it",
        brisq::to_hex(commit), duration_text(std::chrono::steady_clock::now() - wait_start)));
    return reused(*cached);
  }
  return build_index(args, repository, worktree, cache, commit);
}

}  // namespace

int run_cli(std::span<const std::string> argv) {
  auto parsed = parse_command_line(argv);
  if (auto* exit = std::get_if<CliExit>(&parsed)) {
    auto write = exit->to_stdout ? platform::write_stdout : platform::write_stderr;
    (void)write(exit->text);
    return exit->status;
  }
  Outcome outcome = run_build(std::get<Build>(parsed));
  // A build ended by a signal reports nothing: the signal ends the process.
  platform::hold_while_ending();
  write_result_line(outcome);
  return 0;
}

}  // namespace brisqctl
