#include "brisq/brisqctl/cache_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brisq/brisqctl/resolve_commit.hpp"
#include "brisq/testing/git_fixture.hpp"
#include "platform/testing/must.hpp"

namespace brisqctl {
namespace {

using platform::testing::must;

using brisq::testing::GitSandbox;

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
