#include "brisq/brisqctl/cache_dir.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "brisq/git/git.hpp"
#include "platform/files.hpp"
#include "platform/users.hpp"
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

// The name the password database gives, else the number.
std::string user_text(platform::UserId user) {
  if (auto entry = platform::user_entry(user); entry && !entry->name.empty()) {
    return "user " + entry->name;
  }
  return fmt::format("uid {}", user);
}

// The first of `entry` itself and the folder it leads to that is not root's, with its owner.
std::optional<std::pair<std::filesystem::path, platform::UserId>> not_roots(
    const std::filesystem::path& entry) {
  std::vector<std::filesystem::path> looks{entry};
  if (auto reached = platform::canonical(entry)) looks.push_back(std::move(*reached));
  for (const auto& look : looks) {
    auto owner = platform::owner_of(look);
    if (owner && *owner != 0) return std::pair(look, *owner);
  }
  return std::nullopt;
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

platform::Status check_root_owns_default_cache(const std::filesystem::path& dir) {
  // The default folder is "veltro/brisq" under the Git directory.
  const std::filesystem::path veltro = dir.parent_path();
  for (const auto& entry : {veltro.parent_path(), veltro, dir}) {
    // Nothing lies below a missing entry; root makes the rest in a folder of its own.
    if (!platform::exists(entry)) break;
    if (auto other = not_roots(entry)) {
      return platform::fail(fmt::format(
          "refusing to write the index cache into another user's repository as root: {} is "
          "owned by {}; run brisqctl as that user, or give --cache-path a folder of root's own",
          platform::utf8_lossy(other->first.native()), user_text(other->second)));
    }
  }
  return {};
}

}  // namespace brisqctl
