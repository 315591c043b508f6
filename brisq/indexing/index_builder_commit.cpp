#include <string>
#include <unordered_set>
#include <vector>

#include "brisq/index_files/index_writer.hpp"
#include "brisq/indexing/history_count.hpp"
#include "brisq/indexing/index_builder.hpp"
#include "brisq/postings/segment_merger.hpp"
#include "platform/utf8.hpp"

// The build of one commit: its tree and its submodules while its history is counted,
// then the merge of the postings and the index files.
namespace brisq {
namespace {

bool valid_submodule_path(const std::string& path) {
  if (path.empty() || path.front() == '/' || !platform::is_utf8(path)) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    if (std::string_view(path).substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

struct SubmoduleTarget {
  std::string path;
  CommitId commit_id;
};

// The submodules of .gitmodules that the built commit records, in listed order.
platform::Result<std::vector<SubmoduleTarget>> submodule_targets(git::Handle& handle,
                                                                 const CommitId& commit_id) {
  auto names = TRY(handle.submodule_names());
  std::vector<SubmoduleTarget> targets;
  std::unordered_set<std::string> seen;
  for (const auto& name : names) {
    auto path = handle.submodule_path(name);
    // A path leaving the work tree, or indexed already, would misplace documents.
    if (!path || !valid_submodule_path(*path) || seen.contains(*path)) continue;
    auto gitlink = handle.gitlink(commit_id, *path);
    if (!gitlink || !*gitlink) continue;
    seen.insert(*path);
    targets.push_back({std::move(*path), **gitlink});
  }
  return targets;
}

}  // namespace

platform::Result<std::pair<uint64_t, IndexDirectory>> build_commit_index(
    std::unique_ptr<IndexBuilder> builder, const git::Repository& repository,
    const std::filesystem::path& worktree, const CommitId& commit_id,
    const platform::HeldDir& cache, const Filter& filter, unsigned threads) {
  repository.read_ahead_packs();
  // The history count needs nothing of the indexing, so it runs beside it.
  HistoryCount history(repository, commit_id, cache.path());
  // The submodules are looked up before the posting map fills: finding .gitmodules may
  // read the whole Git index (tens of megabytes for a large work tree), which the
  // repository handle keeps until it goes.
  std::vector<SubmoduleTarget> targets;
  {
    auto handle = TRY(repository.handle());
    TRY(git::check_git_index_file(repository.git_dir()));
    targets = TRY(submodule_targets(handle, commit_id));
  }
  uint64_t total =
      TRY(index_tree(*builder, repository, builder->commit_id(), std::nullopt, filter, threads));
  for (const auto& target : targets) {
    auto submodule = git::Repository::open(worktree / target.path);
    if (!submodule) continue;
    auto counted = index_tree(*builder, *submodule, target.commit_id, target.path, filter, threads);
    if (counted) total += *counted;
  }

  auto revision = TRY(history.result());

  std::string hasher(builder->algorithm().name());
  std::vector<std::string> paths = builder->take_document_paths();
  auto merged = TRY(platform::with_context(into_segment_merger(builder->spillable()),
                                           "failed to finalize index"));
  auto directory = TRY(platform::with_context(
      write_disk_index(cache, builder->commit_id(), revision, std::move(paths), std::move(merged),
                       hasher, std::nullopt, {}, builder->take_definitions()),
      "failed to serialize index"));
  return std::pair{total, std::move(directory)};
}

}  // namespace brisq
