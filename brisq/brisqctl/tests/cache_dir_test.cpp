#include "brisq/brisqctl/cache_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <functional>

#include "brisq/brisqctl/resolve_commit.hpp"
#include "brisq/testing/git_fixture.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisqctl {
namespace {

using platform::testing::must;

using brisq::testing::GitSandbox;
using std::filesystem::path;

void must_chown(const path& entry, uid_t user) {
  ASSERT_EQ(::lchown(entry.c_str(), user, user), 0) << entry;
}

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

// Root writes its default cache only where each entry on the way that exists is its own;
// a refusal names the first that is not, a link taken as itself and as what it leads to.
TEST(CacheDir, RootWritesOnlyWhereEachEntryOnTheWayIsItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing folders to another user needs root";
  uid_t other = 4242;
  while (::getpwuid(other)) ++other;
  platform::testing::TempDir tmp;
  const path top = must(platform::canonical(tmp.path()));

  // Each arranges the Git directory `git` (made, root's) and says what is refused.
  const std::pair<const char*, std::function<path(const path& git)>> cases[] = {
      {"no cache yet", [](const path&) { return path(); }},
      {"a cache of root's",
       [](const path& git) {
         must(platform::make_dirs(git / "veltro/brisq"));
         return path();
       }},
      {"another's Git directory",
       [&](const path& git) {
         must_chown(git, other);
         return git;
       }},
      {"another's veltro",
       [&](const path& git) {
         must(platform::make_dirs(git / "veltro"));
         must_chown(git / "veltro", other);
         return git / "veltro";
       }},
      {"another's brisq",
       [&](const path& git) {
         must(platform::make_dirs(git / "veltro/brisq"));
         must_chown(git / "veltro/brisq", other);
         return git / "veltro/brisq";
       }},
      {"another's link to a folder of root's",
       [&](const path& git) {
         must(platform::make_dirs(git.parent_path() / "roots"));
         std::filesystem::create_directory_symlink(git.parent_path() / "roots", git / "veltro");
         must_chown(git / "veltro", other);
         return git / "veltro";
       }},
      {"root's link to another's folder",
       [&](const path& git) {
         must(platform::make_dirs(git.parent_path() / "theirs"));
         must_chown(git.parent_path() / "theirs", other);
         std::filesystem::create_directory_symlink(git.parent_path() / "theirs", git / "veltro");
         return git.parent_path() / "theirs";
       }},
  };
  int n = 0;
  for (auto& [what, arrange] : cases) {
    SCOPED_TRACE(what);
    const path git = top / std::to_string(n++) / ".git";
    must(platform::make_dirs(git));
    const path refused = arrange(git);
    auto checked = check_root_owns_default_cache(git / "veltro/brisq");
    if (refused.empty()) {
      EXPECT_TRUE(checked) << checked.error().full();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text(),
              fmt::format("refusing to write the index cache into another user's repository as "
                          "root: {} is owned by uid {}; run brisqctl as that user, or give "
                          "--cache-path a folder of root's own",
                          refused.string(), other));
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
