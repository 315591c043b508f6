#include "brisq/indexing/history_count.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "brisq/indexing/index_builder.hpp"
#include "brisq/testing/git_fixture.hpp"
#include "brisq/testing/index_builder_fixture.hpp"
#include "platform/testing/must.hpp"

namespace brisq {
namespace {

using platform::testing::must;

namespace fs = std::filesystem;
using testing::GitSandbox;

uint64_t git_count(const GitSandbox& sb, const fs::path& repo, const std::string& rev) {
  return std::stoull(sb.git(repo, {"rev-list", "--first-parent", "--count", rev}));
}

// Builds `commit` into `cache` as brisqctl would.
void build_into(const fs::path& cache, const fs::path& repo, const CommitId& commit) {
  auto repository = must(git::Repository::open(repo));
  auto held = must(platform::HeldDir::open(cache));
  auto builder = must(new_index_builder(repo, commit, default_ngram_algorithm(), held, 64 << 20));
  auto built = build_commit_index(std::move(builder), repository, repo, commit, held,
                                  testing::RecordingFilter(), 2);
  ASSERT_TRUE(built) << built.error().full();
}

uint64_t count(const fs::path& repo, const CommitId& commit, const fs::path& cache) {
  auto repository = must(git::Repository::open(repo));
  return must(HistoryCount(repository, commit, cache).result());
}

// main: 9 commits on the first-parent chain, a side branch merged at the 7th.
struct History {
  GitSandbox sb;
  fs::path repo = sb.init("repo");
  CommitId head, ancestor, older;
  History() {
    for (int i = 0; i < 6; ++i) {
      GitSandbox::write(repo / "f.txt", fmt::format("version {}\n", i));
      sb.commit(repo);
    }
    sb.git(repo, {"checkout", "-q", "-b", "side", "HEAD~3"});
    for (int i = 0; i < 4; ++i) {
      GitSandbox::write(repo / "side.txt", fmt::format("side {}\n", i));
      sb.commit(repo);
    }
    sb.git(repo, {"checkout", "-q", "main"});
    sb.git(repo, {"merge", "-q", "--no-ff", "-m", "merge", "side"});
    for (int i = 0; i < 2; ++i) {
      GitSandbox::write(repo / "g.txt", fmt::format("later {}\n", i));
      sb.commit(repo);
    }
    head = sb.id(repo, "HEAD");
    ancestor = sb.id(repo, "HEAD~3");
    older = sb.id(repo, "HEAD~6");
  }
};

TEST(HistoryCount, StopsAtACachedAncestor) {
  History h;
  auto expected = git_count(h.sb, h.repo, "HEAD");
  ASSERT_EQ(expected, 9u);
  platform::testing::TempDir cache;
  EXPECT_EQ(count(h.repo, h.head, cache.path()), expected);

  build_into(cache.path(), h.repo, h.ancestor);
  EXPECT_EQ(count(h.repo, h.head, cache.path()), expected);
  // The walk ends at the ancestor's index: the parent of it need not even exist.
  auto parent = to_hex(h.sb.id(h.repo, "HEAD~4"));
  must(platform::remove_file(h.repo / ".git/objects" / parent.substr(0, 2) / parent.substr(2)));
  EXPECT_EQ(count(h.repo, h.head, cache.path()), expected);
  platform::testing::TempDir empty;
  EXPECT_EQ(count(h.repo, h.head, empty.path()), 5u);  // the missing parent counts and ends it
}

// Whatever an index directory of the ancestor holds, the count is git's unless that
// index is complete, of that very commit, and counts at least one commit.
TEST(HistoryCount, CachedCountsThatAreNotBelieved) {
  History h;
  auto expected = git_count(h.sb, h.repo, "HEAD");
  platform::testing::TempDir built;
  build_into(built.path(), h.repo, h.ancestor);
  build_into(built.path(), h.repo, h.older);

  // Another repository whose commit's count differs from the ancestor's.
  GitSandbox other;
  auto elsewhere = other.init("elsewhere");
  GitSandbox::write(elsewhere / "x.txt", "x\n");
  auto elsewhere_commit = other.commit(elsewhere);
  build_into(built.path(), elsewhere, elsewhere_commit);

  auto metadata = [](std::string text) {
    return [text](const fs::path& dir) { must(platform::write_file(dir / "metadata.json", text)); };
  };
  auto remove = [](std::string name) {
    return [name](const fs::path& dir) { must(platform::remove_file(dir / name)); };
  };
  struct Case {
    const char* name;
    const CommitId* source;  // whose index is put in the ancestor's place
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"intact", &h.ancestor, [](const fs::path&) {}},
      {"not JSON", &h.ancestor, metadata("{\"version\":4,\"git_revision\":")},
      {"empty", &h.ancestor, metadata("")},
      {"other version", &h.ancestor, metadata(R"({"version":3,"git_revision":100})")},
      {"no commit counted", &h.ancestor, metadata(R"({"version":4,"git_revision":0})")},
      {"negative", &h.ancestor, metadata(R"({"version":4,"git_revision":-6})")},
      {"sum past 64 bits", &h.ancestor,
       metadata(R"({"version":4,"git_revision":18446744073709551615})")},
      {"no index.bin", &h.ancestor, remove("index.bin")},
      {"no postings.bin", &h.ancestor, remove("postings.bin")},
      {"index.bin truncated", &h.ancestor,
       [](const fs::path& dir) { must(platform::write_file(dir / "index.bin", "BRSQ")); }},
      {"another commit's index", &h.older, [](const fs::path&) {}},
      {"another repository's index", &elsewhere_commit, [](const fs::path&) {}},
  };
  for (const auto& c : cases) {
    platform::testing::TempDir cache;
    auto dir = cache.path() / to_hex(h.ancestor);
    fs::copy(built.path() / to_hex(*c.source), dir, fs::copy_options::recursive);
    for (const auto& file : fs::directory_iterator(dir)) {
      fs::permissions(file.path(), fs::perms::owner_write, fs::perm_options::add);
    }
    c.damage(dir);
    EXPECT_EQ(count(h.repo, h.head, cache.path()), expected) << c.name;
    // Neither walking nor believing writes anything.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache.path()), {}), 1) << c.name;
  }

  // A cache shared with a full clone: a shallow clone stops at its own boundary, below
  // the commit whose full count the cache holds.
  h.sb.git(h.sb.path(""), {"clone", "-q", "--depth=3", "file://" + h.repo.string(),
                           h.sb.path("shallow").string()});
  auto shallow = h.sb.path("shallow");
  platform::testing::TempDir shared;
  build_into(shared.path(), h.repo, h.sb.id(h.repo, "HEAD~1"));
  EXPECT_EQ(git_count(h.sb, shallow, "HEAD"), 3u);
  EXPECT_EQ(count(shallow, h.head, shared.path()), 3u);
}

// With a commit-graph the graph answers, whatever the cache holds.
TEST(HistoryCount, CommitGraphBeforeTheCache) {
  History h;
  platform::testing::TempDir cache;
  build_into(cache.path(), h.repo, h.ancestor);
  must(platform::write_file(cache.path() / to_hex(h.ancestor) / "metadata.json",
                            R"({"version":4,"git_revision":1000})"));
  h.sb.git(h.repo, {"commit-graph", "write", "--reachable"});
  EXPECT_EQ(count(h.repo, h.head, cache.path()), git_count(h.sb, h.repo, "HEAD"));
  // Commits made after the graph are walked until the chain reaches a cached index or
  // the graph.
  for (int i = 0; i < 2; ++i) h.sb.commit(h.repo);
  build_into(cache.path(), h.repo, h.sb.id(h.repo, "HEAD~1"));
  EXPECT_EQ(count(h.repo, h.sb.id(h.repo, "HEAD"), cache.path()), git_count(h.sb, h.repo, "HEAD"));
}

}  // namespace
}  // namespace brisq
