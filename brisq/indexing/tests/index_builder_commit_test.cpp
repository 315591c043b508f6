#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "brisq/index_files/disk_index.hpp"
#include "brisq/indexing/index_builder.hpp"
#include "brisq/testing/git_fixture.hpp"
#include "brisq/testing/index_builder_fixture.hpp"
#include "platform/testing/must.hpp"

namespace brisq {
namespace {

using platform::testing::must;

using testing::GitSandbox;
using testing::RecordingFilter;

struct Built {
  uint64_t accepted = 0;
  std::set<std::string> documents;
  uint64_t git_revision = 0;
};

// Builds `commit` of the repository at `worktree` into a fresh cache and reads back
// what was installed.
platform::Result<Built> build(const std::filesystem::path& worktree, const CommitId& commit,
                              const Filter& filter = RecordingFilter()) {
  platform::testing::TempDir cache;
  auto repository = TRY(git::Repository::open(worktree));
  auto builder =
      TRY(new_index_builder(worktree, commit, default_ngram_algorithm(), cache.held(), 64 << 20));
  auto result = TRY(build_commit_index(std::move(builder), repository, worktree, commit,
                                       cache.held(), filter, 3));

  Built built;
  built.accepted = result.first;
  EXPECT_EQ(result.second.final_path, cache.path() / to_hex(commit));
  auto info = read_index_metadata(result.second);
  EXPECT_TRUE(info);
  if (info) built.git_revision = info->metadata.git_revision;
  auto index = open_complete_index(result.second);
  EXPECT_TRUE(index);
  for (uint32_t i = 0; index && i < index->document_count(); ++i) {
    built.documents.emplace(index->manifest().document_path(i));
  }
  // Only the index is left in the cache: no spill or staging directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache.path()), {}), 1);
  return built;
}

TEST(BuildCommitIndex, CommitTreeSubmodulesAndHistory) {
  GitSandbox sb;
  auto lib = sb.init("lib");
  GitSandbox::write(lib / "lib.c", "int library_function(void);\n");
  GitSandbox::write(lib / "old.c", "int old_version;\n");
  sb.commit(lib);
  auto never = sb.init("never");
  GitSandbox::write(never / "never.c", "int never_cloned;\n");
  sb.commit(never);

  auto repo = sb.init("repo");
  GitSandbox::write(repo / "main.c", "int main(void) { return 0; }\n");
  GitSandbox::write(repo / "docs/readme.md", "documentation here\n");
  sb.commit(repo);
  sb.git(repo, {"submodule", "add", "-q", lib.string(), "third_party/lib"});
  sb.git(repo, {"submodule", "add", "-q", never.string(), "never"});
  auto first = sb.commit(repo, "submodules");
  // The submodule moves on; the superproject records the new commit.
  GitSandbox::write(lib / "new.c", "int new_version;\n");
  must(platform::remove_file(lib / "old.c"));
  sb.commit(lib);
  sb.git(repo / "third_party/lib", {"pull", "-q", "origin", "main"});
  auto head = sb.commit(repo, "bump");
  // "never" was never cloned: its directory is empty.
  sb.git(repo, {"submodule", "deinit", "-q", "-f", "never"});

  auto built = build(repo, head);
  ASSERT_TRUE(built) << built.error().full();
  // .gitmodules, main.c, docs/readme.md and the two gitlinks, then lib.c and new.c.
  EXPECT_EQ(built->accepted, 5u + 2u);
  EXPECT_EQ(built->documents,
            (std::set<std::string>{".gitmodules", "main.c", "docs/readme.md",
                                   "third_party/lib/lib.c", "third_party/lib/new.c"}));
  EXPECT_EQ(built->git_revision,
            std::stoull(sb.git(repo, {"rev-list", "--first-parent", "--count", "HEAD"})));

  // An older commit gets the submodule commit it recorded itself.
  auto older = build(repo, first);
  ASSERT_TRUE(older) << older.error().full();
  EXPECT_TRUE(older->documents.contains("third_party/lib/old.c"));
  EXPECT_FALSE(older->documents.contains("third_party/lib/new.c"));
  EXPECT_EQ(older->git_revision, 2u);
}

TEST(BuildCommitIndex, SubmodulesThatAreSkipped) {
  GitSandbox sb;
  auto lib = sb.init("lib");
  GitSandbox::write(lib / "lib.c", "int library_function(void);\n");
  sb.commit(lib);
  auto repo = sb.init("repo");
  GitSandbox::write(repo / "main.c", "int main(void) { return 0; }\n");
  sb.git(repo, {"submodule", "add", "-q", lib.string(), "lib"});
  auto head = sb.commit(repo);
  auto base = build(repo, head);
  ASSERT_TRUE(base) << base.error().full();
  EXPECT_TRUE(base->documents.contains("lib/lib.c"));

  // Listed twice, outside the work tree, absolute, or with no gitlink: each is skipped,
  // and "lib" is indexed once.
  GitSandbox::write(repo / ".gitmodules",
                    "[submodule \"lib\"]\n\tpath = lib\n"
                    "[submodule \"again\"]\n\tpath = lib\n"
                    "[submodule \"up\"]\n\tpath = ../lib\n"
                    "[submodule \"abs\"]\n\tpath = " +
                        lib.string() +
                        "\n"
                        "[submodule \"nolink\"]\n\tpath = main.c\n"
                        "[submodule \"nopath\"]\n\turl = x\n");
  auto skipped = build(repo, head);
  ASSERT_TRUE(skipped) << skipped.error().full();
  EXPECT_EQ(skipped->documents, base->documents);
  EXPECT_EQ(skipped->accepted, base->accepted);

  // A recorded commit the submodule repository lacks: that tree fails, the build goes on.
  sb.git(repo / "lib", {"commit", "-q", "--allow-empty", "-m", "local"});
  sb.git(repo, {"add", "lib"});
  auto ahead = sb.commit(repo);
  sb.git(repo / "lib", {"reset", "-q", "--hard", "HEAD~1"});
  sb.git(repo / "lib", {"reflog", "expire", "--expire=now", "--all"});
  sb.git(repo / "lib", {"gc", "-q", "--prune=now"});
  auto missing = build(repo, ahead);
  ASSERT_TRUE(missing) << missing.error().full();
  EXPECT_FALSE(missing->documents.contains("lib/lib.c"));
  EXPECT_EQ(missing->accepted, 3u);  // .gitmodules, main.c, the gitlink
}

TEST(BuildCommitIndex, RepositoryKinds) {
  GitSandbox sb;
  auto repo = sb.init("repo");
  for (int i = 0; i < 5; ++i) {
    GitSandbox::write(repo / fmt::format("f{}.txt", i), fmt::format("version {} of it\n", i));
    sb.commit(repo);
  }
  std::set<std::string> files = {"f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt"};
  auto head = sb.id(repo, "HEAD");

  // An annotated tag's id builds the commit it names.
  sb.git(repo, {"tag", "-a", "-m", "release", "v1"});
  auto tagged = build(repo, sb.id(repo, "v1"));
  ASSERT_TRUE(tagged) << tagged.error().full();
  EXPECT_EQ(tagged->documents, files);
  EXPECT_EQ(tagged->git_revision, 5u);

  sb.git(repo, {"worktree", "add", "-q", sb.path("linked").string()});
  auto linked = build(sb.path("linked"), head);
  ASSERT_TRUE(linked) << linked.error().full();
  EXPECT_EQ(linked->documents, files);

  sb.git(sb.path(""), {"clone", "-q", "--bare", repo.string(), sb.path("bare.git").string()});
  auto bare = build(sb.path("bare.git"), head);
  ASSERT_TRUE(bare) << bare.error().full();
  EXPECT_EQ(bare->documents, files);
  EXPECT_EQ(bare->git_revision, 5u);

  sb.git(sb.path(""),
         {"clone", "-q", "--depth=2", "file://" + repo.string(), sb.path("shallow").string()});
  auto shallow = build(sb.path("shallow"), head);
  ASSERT_TRUE(shallow) << shallow.error().full();
  EXPECT_EQ(shallow->documents, files);
  EXPECT_EQ(shallow->git_revision, 2u);

  // Non-UTF-8 content is counted and left out.
  GitSandbox::write(repo / "latin1.txt", "caf\xe9\n");
  GitSandbox::write(repo / "crlf.txt", "windows line\r\n");
  auto mixed = build(repo, sb.commit(repo));
  ASSERT_TRUE(mixed) << mixed.error().full();
  EXPECT_EQ(mixed->accepted, 7u);
  EXPECT_TRUE(mixed->documents.contains("crlf.txt"));
  EXPECT_FALSE(mixed->documents.contains("latin1.txt"));
}

TEST(BuildCommitIndex, Failures) {
  GitSandbox sb;
  auto repo = sb.init("repo");
  GitSandbox::write(repo / "a.txt", "alpha beta gamma\n");
  auto head = sb.commit(repo);

  CommitId missing{};
  missing.fill(0x33);
  EXPECT_FALSE(build(repo, missing));

  // A tree id indexes like a commit, but has no history: the count fails the build.
  auto tree = sb.id(repo, "HEAD^{tree}");
  auto no_history = build(repo, tree);
  ASSERT_FALSE(no_history);
  EXPECT_EQ(no_history.error().text(), fmt::format("object {} is not a commit", to_hex(tree)));

  // The index file is checked before the count is looked at, though the count runs
  // from the start.
  must(platform::write_file(repo / ".git/index", std::string(31, 'x')));
  for (const auto& commit : {head, tree}) {
    auto truncated = build(repo, commit);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().text(),
              fmt::format("git index file {} is truncated (31 bytes, minimum 32)",
                          (repo / ".git/index").string()));
  }

  must(platform::remove_file(repo / ".git/index"));
  EXPECT_TRUE(build(repo, head));
}

}  // namespace
}  // namespace brisq
