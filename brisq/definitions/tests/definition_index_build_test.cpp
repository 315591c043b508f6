/*
 * Builds the index of a small four-file repository end to end and checks the definitions file it
 * produces, or that none is produced. BuiltRepository commits C, Python, Go and Markdown sources,
 * runs the index builder into a fresh cache and opens the finished index. The tests then read the
 * definitions file through the cache and render each hit as sorted text, so results compare as
 * plain lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "brisq/definitions/definition_index_cache.hpp"
#include "brisq/index_files/disk_index.hpp"
#include "brisq/indexing/index_builder.hpp"
#include "brisq/testing/git_fixture.hpp"
#include "brisq/testing/index_builder_fixture.hpp"

namespace brisq {
namespace {

using testing::GitSandbox;

// A repository with sources of a few languages, and the index of its HEAD built into
// a fresh cache, with or without definitions.
struct BuiltRepository {
  GitSandbox sandbox;
  platform::testing::TempDir cache;
  IndexDirectory directory;
  std::optional<DiskIndex> index;

  // build uses gtest ASSERT macros, which can only return from a void function, so the constructor
  // delegates to it; a failed step returns early and leaves index empty, which each test asserts
  // on first.
  explicit BuiltRepository(bool with_definitions) { build(with_definitions); }

  void build(bool with_definitions) {
    auto repo = sandbox.init("repo");
    GitSandbox::write(repo / "lib/util.c", "int shared = 1;\nint util(void) { return 0; }\n");
    GitSandbox::write(repo / "app.py", "shared = 1\ndef main():\n    pass\n");
    GitSandbox::write(repo / "srv/main.go", "package main\n\nfunc main() {}\n");
    GitSandbox::write(repo / "README.md", "int shared; is not code here\n");
    CommitId head = sandbox.commit(repo);
    auto repository = git::Repository::open(repo);
    ASSERT_TRUE(repository) << repository.error().full();
    auto builder = new_index_builder(repo, head, default_ngram_algorithm(), cache.held(), 64 << 20);
    ASSERT_TRUE(builder) << builder.error().full();
    // Without this call the builder writes no definitions file, as the second test checks.
    if (with_definitions) (*builder)->enable_definitions();
    auto built = build_commit_index(std::move(*builder), *repository, repo, head, cache.held(),
                                    testing::RecordingFilter(), 3);
    ASSERT_TRUE(built) << built.error().full();
    directory = built->second;
    index = open_complete_index(directory);
    ASSERT_TRUE(index);
  }

  // "path line:column kind" of each definition of `name`.
  std::vector<std::string> where(const std::vector<Definition>& found) const {
    std::vector<std::string> out;
    for (const auto& d : found) {
      out.push_back(std::string(index->manifest().document_path(d.document_id)) + " " +
                    std::to_string(d.start_line) + ":" + std::to_string(d.start_column) + " " +
                    std::string(capture_name(d.kind)));
    }
    // Sorting makes the comparison independent of the order in which find_definitions returns
    // hits.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(DefinitionIndexBuild, WorkersCollectTheDefinitionsOfEveryDocument) {
  BuiltRepository built(true);
  ASSERT_TRUE(built.index);
  ASSERT_TRUE(built.index->definitions_file());
  // The writer leaves the installed file in the cache.
  EXPECT_TRUE(is_definition_index_cached(*built.index->definitions_file()));
  auto definitions = open_definition_index(*built.index->definitions_file());
  ASSERT_TRUE(definitions) << definitions.error().full();
  EXPECT_EQ(built.where((*definitions)->find_definitions("shared", 10)),
            (std::vector<std::string>{"app.py 0:0 variable", "lib/util.c 0:4 variable"}));
  EXPECT_EQ(built.where((*definitions)->find_definitions("main", 10)),
            (std::vector<std::string>{"app.py 1:4 function", "srv/main.go 2:5 function"}));
  // Every document was offered, README.md too, with its length.
  uint32_t readme = 0;
  while (built.index->manifest().document_path(readme) != "README.md") ++readme;
  // README.md has no recognised extension, so its C-like text yields no definitions even though it
  // was offered.
  EXPECT_TRUE((*definitions)->find_definitions_in_file("shared", readme, 10).empty());
  auto util = (*definitions)->find_definitions("util", 10);
  ASSERT_EQ(util.size(), 1u);
  // 45 is the byte length of util.c: 16 bytes for its first line and 29 for its second, newlines
  // included.
  EXPECT_EQ(util[0].file_length, 45u);
}

TEST(DefinitionIndexBuild, BuildsWithoutDefinitionsByDefault) {
  BuiltRepository built(false);
  ASSERT_TRUE(built.index);
  EXPECT_FALSE(built.index->definitions_file());
  // The check goes to the disk as well, so no stray file is left at the definitions path.
  EXPECT_FALSE(std::filesystem::exists(built.directory.definitions_path()));
}

}  // namespace
}  // namespace brisq
