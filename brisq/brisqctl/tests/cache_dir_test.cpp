#include "brisq/brisqctl/cache_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "brisq/brisqctl/resolve_commit.hpp"
#include "brisq/testing/git_fixture.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/unused_user.hpp"

namespace brisqctl {
namespace {

using platform::testing::must;

using brisq::testing::GitSandbox;
using std::filesystem::path;

void must_chown(const path& entry, uid_t user) {
  ASSERT_EQ(::lchown(entry.c_str(), user, user), 0) << entry;
}

// Root's refusal of a cache folder others can make names in: the folder, and who writes it.
constexpr const char* kAddsNames =
    "refusing to use the index cache where other users can add names as root: {} is writable by "
    "{}; make it writable by root alone, or give --cache-path a folder of root's own";

TEST(CacheDir, FollowsTheCommonGitDirectory) {
  GitSandbox sb;
  auto repo = sb.init("repo");
  GitSandbox::write(repo / "sub/a.txt", "a\n");
  sb.commit(repo);
  sb.git(repo, {"worktree", "add", "-q", sb.path("linked").string()});
  auto shared = repo / ".git/veltro/brisq";

  for (auto worktree : {repo, repo / "sub", sb.path("linked"), sb.path("linked/sub")}) {
    auto dir = resolve_cache_dir(worktree, std::nullopt);
    ASSERT_TRUE(dir) << dir.error().full();
    EXPECT_EQ(*dir, shared) << worktree;
  }
  // The build makes it, once it has opened the repository.
  EXPECT_FALSE(platform::exists(repo / ".git/veltro"));

  // A given path is taken as it is: neither made canonical nor created.
  auto given = resolve_cache_dir(repo, sb.path("x/../missing"));
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, sb.path("x/../missing"));
  EXPECT_FALSE(platform::exists(sb.path("missing")));

  auto plain = sb.path("plain");
  must(platform::make_dirs(plain));
  auto outside = resolve_cache_dir(plain, std::nullopt);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text(),
            fmt::format("failed to open Git repository: Could not find a git repository in '{}' "
                        "or in any of its parents",
                        plain.string()));
}

// Root writes its default cache only where no one else can rename a folder on the way:
// each entry from "/" down is root's, a link taken as itself and as what it leads to, and
// each folder writable by root alone unless sticky. A refusal names the first entry that
// fails, before anything is made below it; a cache that passes is made and held open.
TEST(CacheDir, RootWritesOnlyWhereNoOtherUserCanRenameOnTheWay) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing folders to another user needs root";
  uid_t other = 4242;
  while (::getpwuid(other)) ++other;
  platform::testing::TempDir tmp;
  const path top = must(platform::canonical(tmp.path()));
  const std::string owned_by = fmt::format(
      "refusing to write the index cache into another user's repository as root: {{}} is owned "
      "by uid {}; run brisqctl as that user, or give --cache-path a folder of root's own",
      other);
  // Root's own repository: what is whose is told.
  const std::string owned_on_the_way = fmt::format(
      "refusing to write the index cache as root: {{}} is owned by uid {} and the repository {{}} "
      "by user root; give --cache-path a folder of root's own",
      other);
  const std::string writable =
      "refusing to write the index cache where other users can rename its folders as root: {} "
      "is writable by {} and not sticky; make it writable by root alone, or give --cache-path a "
      "folder of root's own";
  auto mode = [](const path& folder, mode_t bits) {
    ASSERT_EQ(::chmod(folder.c_str(), bits), 0) << folder;
  };

  // Each arranges the Git directory `git` (made, root's, in a folder of its own) and gives
  // the refusal expected, or nothing.
  using Refusal = std::optional<std::string>;
  const std::pair<const char*, std::function<Refusal(const path& git)>> cases[] = {
      {"no cache yet", [](const path&) { return Refusal(); }},
      {"a cache of root's",
       [](const path& git) {
         must(platform::make_dirs(git / "veltro/brisq"));
         return Refusal();
       }},
      {"in a sticky folder all users write, as /tmp",
       [&](const path& git) {
         mode(git.parent_path(), 01777);
         return Refusal();
       }},
      {"root's link to a folder of root's",
       [&](const path& git) {
         must(platform::make_dirs(git.parent_path() / "roots"));
         std::filesystem::create_directory_symlink("../roots", git / "veltro");
         return Refusal();
       }},
      {"another's Git directory",
       [&](const path& git) {
         must_chown(git, other);
         return fmt::format(fmt::runtime(owned_by), git.string());
       }},
      {"root's repository in another's folder",
       [&](const path& git) {
         must_chown(git.parent_path(), other);
         return fmt::format(fmt::runtime(owned_on_the_way), git.parent_path().string(),
                            git.string());
       }},
      {"another's veltro",
       [&](const path& git) {
         must(platform::make_dirs(git / "veltro"));
         must_chown(git / "veltro", other);
         return fmt::format(fmt::runtime(owned_on_the_way), (git / "veltro").string(),
                            git.string());
       }},
      {"another's brisq",
       [&](const path& git) {
         must(platform::make_dirs(git / "veltro/brisq"));
         must_chown(git / "veltro/brisq", other);
         return fmt::format(fmt::runtime(owned_on_the_way), (git / "veltro/brisq").string(),
                            git.string());
       }},
      {"another's link to a folder of root's",
       [&](const path& git) {
         must(platform::make_dirs(git.parent_path() / "roots"));
         std::filesystem::create_directory_symlink(git.parent_path() / "roots", git / "veltro");
         must_chown(git / "veltro", other);
         return fmt::format(fmt::runtime(owned_on_the_way), (git / "veltro").string(),
                            git.string());
       }},
      {"root's link to another's folder",
       [&](const path& git) {
         must(platform::make_dirs(git.parent_path() / "theirs"));
         must_chown(git.parent_path() / "theirs", other);
         std::filesystem::create_directory_symlink(git.parent_path() / "theirs", git / "veltro");
         return fmt::format(fmt::runtime(owned_on_the_way), (git.parent_path() / "theirs").string(),
                            git.string());
       }},
      {"a group-writable folder on the way",
       [&](const path& git) {
         mode(git.parent_path(), 0775);
         return fmt::format(fmt::runtime(writable), git.parent_path().string(), "its group");
       }},
      {"a folder all users write, not sticky",
       [&](const path& git) {
         mode(git, 0777);
         return fmt::format(fmt::runtime(writable), git.string(), "all users");
       }},
      {"a cache of root's that all users write, sticky",
       [&](const path& git) {
         must(platform::make_dirs(git / "veltro/brisq"));
         mode(git / "veltro/brisq", 01777);
         return fmt::format(fmt::runtime(kAddsNames), (git / "veltro/brisq").string(), "all users");
       }},
      {"root's link to a group-writable folder",
       [&](const path& git) {
         must(platform::make_dirs(git.parent_path() / "shared"));
         mode(git.parent_path() / "shared", 02775);
         std::filesystem::create_directory_symlink(git.parent_path() / "shared", git / "veltro");
         return fmt::format(fmt::runtime(writable), (git.parent_path() / "shared").string(),
                            "its group");
       }},
  };
  int n = 0;
  for (auto& [what, arrange] : cases) {
    SCOPED_TRACE(what);
    const path git = top / std::to_string(n++) / ".git";
    must(platform::make_dirs(git));
    const Refusal refused = arrange(git);
    const bool existed = platform::exists(git / "veltro/brisq");
    auto opened = open_cache_dir(git / "veltro/brisq", false);
    if (!refused) {
      ASSERT_TRUE(opened) << opened.error().full();
      // Made, and the very folder held open.
      struct stat held, named;
      ASSERT_EQ(::fstat(opened->fd(), &held), 0);
      ASSERT_EQ(::stat((git / "veltro/brisq").c_str(), &named), 0);
      EXPECT_EQ(held.st_ino, named.st_ino);
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(), *refused);
    // Nothing made below the refusal.
    EXPECT_EQ(platform::exists(git / "veltro/brisq"), existed);
  }
}

// A given cache is reached by root through the same walk: refused where another user owns
// or can rename a folder on the way, naming that folder; never made; a folder of root's
// own, in a sticky folder too, under a path with spaces or given relative, is held.
TEST(CacheDir, RootReachesAGivenCacheByTheSameJudgedWalk) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing folders to another user needs root";
  uid_t other = 4242;
  while (::getpwuid(other)) ++other;
  platform::testing::TempDir tmp;
  const path top = must(platform::canonical(tmp.path()));
  const std::string owned = fmt::format(
      "refusing to write the index cache as root: {{}} is owned by uid {}; give --cache-path a "
      "folder of root's own",
      other);

  using Refusal = std::optional<std::string>;
  // Each makes what it needs under its own folder and answers the path to give.
  struct Case {
    const char* what;
    std::function<path(const path& mine)> arrange;
    std::function<Refusal(const path& mine)> refusal;
  };
  auto none = [](const path&) { return Refusal(); };
  const Case cases[] = {
      {"a folder of root's", [](const path& mine) { return mine / "cache"; }, none},
      {"a path with spaces", [](const path& mine) { return mine / "the cache"; }, none},
      {"a relative path",
       [](const path& mine) {
         return std::filesystem::relative(mine / "cache", std::filesystem::current_path());
       },
       none},
      {"root's folder in a sticky folder all users write",
       [](const path& mine) {
         EXPECT_EQ(::chmod(mine.c_str(), 01777), 0);
         return mine / "cache";
       },
       none},
      {"root's folder that its group writes, sticky",
       [](const path& mine) {
         EXPECT_EQ(::chmod((mine / "cache").c_str(), 01770), 0);
         return mine / "cache";
       },
       [](const path& mine) {
         return fmt::format(fmt::runtime(kAddsNames), (mine / "cache").string(), "its group");
       }},
      {"another's folder",
       [&](const path& mine) {
         must_chown(mine / "cache", other);
         return mine / "cache";
       },
       [&](const path& mine) {
         return fmt::format(fmt::runtime(owned), (mine / "cache").string());
       }},
      {"root's folder in another's",
       [&](const path& mine) {
         must_chown(mine, other);
         return mine / "cache";
       },
       [&](const path& mine) { return fmt::format(fmt::runtime(owned), mine.string()); }},
      {"another's link to root's folder",
       [&](const path& mine) {
         std::filesystem::create_directory_symlink(mine / "cache", mine / "link");
         must_chown(mine / "link", other);
         return mine / "link";
       },
       [&](const path& mine) {
         return fmt::format(fmt::runtime(owned), (mine / "link").string());
       }},
      {"a group-writable folder",
       [](const path& mine) {
         EXPECT_EQ(::chmod(mine.c_str(), 0775), 0);
         return mine / "cache";
       },
       [](const path& mine) {
         return fmt::format(
             "refusing to write the index cache where other users can rename its folders as "
             "root: {} is writable by its group and not sticky; make it writable by root alone, "
             "or give --cache-path a folder of root's own",
             mine.string());
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const path mine = top / std::to_string(n++);
    must(platform::make_dirs(mine / "cache"));
    must(platform::make_dirs(mine / "the cache"));
    const path given = c.arrange(mine);
    const Refusal refused = c.refusal(mine);
    auto opened = open_cache_dir(given, true);
    if (refused) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().text(), *refused);
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().full();
    EXPECT_EQ(opened->path(), given);
    struct stat held, named;
    ASSERT_EQ(::fstat(opened->fd(), &held), 0);
    ASSERT_EQ(::stat(given.c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
  }

  // Nothing is made for a given cache, not even in root's own folder.
  auto missing = open_cache_dir(top / "missing/cache", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), ENOENT);
  EXPECT_FALSE(platform::exists(top / "missing"));
}

// Before root reads anything in a cache, a folder of root's that others can make names in,
// sticky or not, is refused, a link to one too. Another user's folder is theirs to read, and
// a folder not made yet holds nothing.
TEST(CacheDir, RootReadsNoCacheOthersCanAddNamesTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing folders to another user needs root";
  const uid_t other = platform::testing::unused_user();
  platform::testing::TempDir tmp;
  const path top = must(platform::canonical(tmp.path()));
  // Each arranges the folder `cache` (made, root's, mode 0755) and gives the path to check.
  struct Case {
    const char* what;
    std::function<path(const path& cache)> arrange;
    std::optional<const char*> whom;  // who can add names, when refused
  };
  auto chmod_to = [](const path& folder, mode_t bits) {
    EXPECT_EQ(::chmod(folder.c_str(), bits), 0) << folder;
  };
  const Case cases[] = {
      {"root's alone", [](const path& cache) { return cache; }, std::nullopt},
      {"all users, sticky",
       [&](const path& cache) {
         chmod_to(cache, 01777);
         return cache;
       },
       "all users"},
      {"its group, not sticky",
       [&](const path& cache) {
         chmod_to(cache, 0775);
         return cache;
       },
       "its group"},
      {"a link to root's folder all users write",
       [&](const path& cache) {
         chmod_to(cache, 01777);
         std::filesystem::create_directory_symlink(cache, cache.string() + "-link");
         return path(cache.string() + "-link");
       },
       "all users"},
      {"another's folder all users write",
       [&](const path& cache) {
         must_chown(cache, other);
         chmod_to(cache, 01777);
         return cache;
       },
       std::nullopt},
      {"not made yet", [](const path& cache) { return cache / "missing"; }, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const path cache = top / std::to_string(n++);
    must(platform::make_dirs(cache));
    chmod_to(cache, 0755);
    const path given = c.arrange(cache);
    auto checked = check_cache_names_for_root(given);
    if (!c.whom) {
      EXPECT_TRUE(checked) << checked.error().full();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text(),
              fmt::format(fmt::runtime(kAddsNames), given.string(), *c.whom));
  }
}

TEST(ResolveCommit, GivenIdOrHead) {
  GitSandbox sb;
  auto repo = sb.init("repo");
  auto head = sb.commit(repo);
  auto hex = brisq::to_hex(head);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));

  EXPECT_EQ(must(resolve_commit(repo, std::nullopt)), head);
  EXPECT_EQ(must(resolve_commit(repo, hex)), head);
  EXPECT_EQ(must(resolve_commit(repo, upper)), head);
  // A well-formed id is not looked up here.
  EXPECT_TRUE(resolve_commit(sb.path("nowhere"), std::string(40, 'a')));

  const std::pair<std::string, std::string> errors[] = {
      {hex.substr(0, 7), "A hash sized 7 hexadecimal characters is invalid"},
      {"", "A hash sized 0 hexadecimal characters is invalid"},
      {std::string(39, 'a') + "g", "Invalid character encountered"},
  };
  for (auto& [given, text] : errors) {
    auto result = resolve_commit(repo, given);
    ASSERT_FALSE(result) << given;
    EXPECT_EQ(result.error().text(), text);
  }

  auto unborn = sb.init("unborn");
  auto result = resolve_commit(unborn, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Branch 'refs/heads/main' does not have any commits");
}

}  // namespace
}  // namespace brisqctl
