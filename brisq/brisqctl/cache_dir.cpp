#include "brisq/brisqctl/cache_dir.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <utility>

#include "brisq/git/git.hpp"
#include "platform/dir_at.hpp"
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

std::string shown(const std::filesystem::path& path) {
  return platform::utf8_lossy(path.native());
}

// The refusal for an entry another user owns. Of a default cache, the repository's
// owner is told too: root's own repository may lie in a folder of that user's.
platform::Error owned_by_another(const platform::WalkedEntry& entry,
                                 const std::optional<std::filesystem::path>& repository) {
  std::optional<platform::UserId> repository_owner;
  if (repository) {
    if (auto status = platform::status_of_path(*repository)) repository_owner = status->owner;
  }
  if (repository_owner == entry.owner) {
    return platform::Error(fmt::format(
        "refusing to write the index cache into another user's repository as root: {} is owned "
        "by {}; run brisqctl as that user, or give --cache-path a folder of root's own",
        shown(entry.path), user_text(entry.owner)));
  }
  std::string whose = fmt::format("{} is owned by {}", shown(entry.path), user_text(entry.owner));
  if (repository_owner) {
    whose += fmt::format(" and the repository {} by {}", shown(*repository),
                         user_text(*repository_owner));
  }
  return platform::Error(fmt::format(
      "refusing to write the index cache as root: {}; give --cache-path a folder of root's own",
      whose));
}

// Whether anyone but root can rename what lies in or at `entry`.
platform::Status judge_for_root(const platform::WalkedEntry& entry,
                                const std::optional<std::filesystem::path>& repository) {
  if (entry.owner != 0) return platform::fail(owned_by_another(entry, repository));
  if (!platform::others_can_rename_in(entry)) return {};
  return platform::fail(fmt::format(
      "refusing to write the index cache where other users can rename its folders as root: {} "
      "is writable by {} and not sticky; make it writable by root alone, or give --cache-path a "
      "folder of root's own",
      shown(entry.path), entry.others_writable ? "all users" : "its group"));
}

// Whether anyone but root can make a name in the cache folder root holds.
platform::Status judge_names_for_root(const platform::WalkedEntry& folder) {
  if (folder.owner != 0 || !(folder.group_writable || folder.others_writable)) return {};
  return platform::fail(fmt::format(
      "refusing to use the index cache where other users can add names as root: {} is writable "
      "by {}; make it writable by root alone, or give --cache-path a folder of root's own",
      shown(folder.path), folder.others_writable ? "all users" : "its group"));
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

platform::Result<platform::HeldDir> open_cache_dir(const std::filesystem::path& dir, bool given) {
  if (platform::effective_user() != 0) {
    if (!given) TRY(platform::make_dirs(dir));
    return platform::HeldDir::open(dir);
  }
  platform::Fd folder;
  if (given) {
    auto judge = [](const platform::WalkedEntry& entry) { return judge_for_root(entry, {}); };
    folder = TRY(platform::open_existing_dir_judged(dir, judge));
  } else {
    // The default cache is "veltro/brisq" in the repository's Git directory.
    std::filesystem::path repository = dir.parent_path().parent_path();
    auto judge = [&](const platform::WalkedEntry& entry) {
      return judge_for_root(entry, repository);
    };
    folder = TRY(platform::open_dir_judged(dir, judge));
  }
  TRY(judge_names_for_root(TRY(platform::walked_entry_of(folder.get(), dir))));
  return platform::HeldDir(std::move(folder), dir);
}

platform::Status check_cache_names_for_root(const std::filesystem::path& dir) {
  if (platform::effective_user() != 0) return {};
  // A folder that cannot be reached holds nothing to read; the build's walk judges it.
  auto held = platform::HeldDir::open(dir);
  if (!held) return {};
  auto folder = platform::walked_entry_of(held->fd(), dir);
  return folder ? judge_names_for_root(*folder) : platform::Status();
}

}  // namespace brisqctl
