#include "brisq/brisqctl/cache_dir.hpp"

#include "brisq/git/git.hpp"
#include "platform/files.hpp"

namespace brisqctl {
namespace {

platform::Result<std::filesystem::path> cache_base(const std::filesystem::path& worktree) {
  // The usual case needs no repository at all.
  if (platform::is_dir(worktree / ".git")) return worktree / ".git";
  auto repository = brisq::git::Repository::discover(worktree);
  if (!repository) {
    std::string text = "failed to open Git repository: " + repository.error().text();
    TRY(platform::with_context(std::move(repository), std::move(text)));
  }
  return platform::canonical(repository->common_dir());
}

}  // namespace

platform::Result<std::filesystem::path> resolve_cache_dir(
    const std::filesystem::path& canonical_worktree,
    const std::optional<std::filesystem::path>& cache_path) {
  if (cache_path) return *cache_path;
  auto base = TRY(cache_base(canonical_worktree));
  auto dir = base / "veltro" / "brisq";
  TRY(platform::make_dirs(dir));
  return dir;
}

}  // namespace brisqctl
