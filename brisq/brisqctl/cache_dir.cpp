#include "brisq/brisqctl/cache_dir.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "brisq/git/git.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"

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
  return TRY(cache_base(canonical_worktree)) / "veltro" / "brisq";
}

platform::Status check_given_cache_dir(const std::filesystem::path& dir) {
  if (platform::is_dir(dir)) return {};
  // The system's reason: missing, not a folder, or not reachable.
  auto reached = platform::canonical(dir);
  platform::Error error = reached ? platform::Error::os(ENOTDIR) : std::move(reached.error());
  std::string text = fmt::format(
      "could not use the cache folder {}: {}; --cache-path must name an existing folder, it is "
      "not created",
      platform::utf8_lossy(dir.native()), error.text());
  return platform::fail(std::move(error).context(std::move(text)));
}

}  // namespace brisqctl
