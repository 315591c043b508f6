#include "brisq/brisqctl/cache_dir.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <utility>

#include "brisq/git/git.hpp"
#include "platform/dir_walk.hpp"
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

// Whether anyone but root can rename what lies in or at `entry`.
platform::Status judge_for_root(const platform::WalkedEntry& entry) {
  std::string shown = platform::utf8_lossy(entry.path.native());
  if (entry.owner != 0) {
    return platform::fail(fmt::format(
        "refusing to write the index cache into another user's repository as root: {} is owned "
        "by {}; run brisqctl as that user, or give --cache-path a folder of root's own",
        shown, user_text(entry.owner)));
  }
  if (!platform::others_can_rename_in(entry)) return {};
  return platform::fail(fmt::format(
      "refusing to write the index cache where other users can rename its folders as root: {} "
      "is writable by {} and not sticky; make it writable by root alone, or give --cache-path a "
      "folder of root's own",
      shown, entry.others_writable ? "all users" : "its group"));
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

platform::Result<platform::Fd> open_root_default_cache(const std::filesystem::path& dir) {
  return platform::open_dir_judged(dir, judge_for_root);
}

}  // namespace brisqctl
