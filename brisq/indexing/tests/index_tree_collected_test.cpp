// The collect-then-parallel path of index_tree, held against the streaming path.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "brisq/indexing/index_builder.hpp"
#include "brisq/testing/git_fixture.hpp"
#include "brisq/testing/index_builder_fixture.hpp"
#include "brisq/testing/index_fixture.hpp"
#include "platform/files.hpp"
#include "platform/testing/must.hpp"

namespace brisq {
namespace {

using platform::testing::must;

using testing::GitSandbox;
using testing::RecordingFilter;
using testing::TestBuilder;
using testing::tree_entry;

// A repository of nested directories with files the workers skip for each of their
// reasons: binary, empty, too short, too long a mean line, too large.
struct Repository {
  // sb is declared before dir so it is constructed first: members initialize in declaration order,
  // and dir's initializer calls sb.init.
  GitSandbox sb;
  std::filesystem::path dir = sb.init("repo");
  CommitId commit;

  Repository() {
    // 120 C files spread over d0..d4 and e0..e2. Files with the same i % 9 share a line, and each
    // has one unique line.
    for (int i = 0; i < 120; ++i)
      GitSandbox::write(dir / fmt::format("d{}/e{}/f{}.c", i % 5, i % 3, i),
                        fmt::format("int shared_{};\nint unique_{};\n", i % 9, i * 7919));
    GitSandbox::write(dir / "top.txt", "top level text\n");
    // These four bytes are not valid UTF-8, so the file is rejected as binary.
    GitSandbox::write(dir / "binary.bin", std::string("ab\xE9\xFF", 4));
    GitSandbox::write(dir / "d1/empty.txt", "");
    GitSandbox::write(dir / "d2/short.txt", "ab\ncd\n");
    // A single 3000-byte line puts the mean line length far above the 1024 bound.
    GitSandbox::write(dir / "d3/wide.txt", std::string(3000, 'w') + "\n");
    std::string big;
    while (big.size() <= git::kMaxBlobSize) big += std::string(63, 'b') + "\n";
    GitSandbox::write(dir / "d4/big.txt", big);
    commit = sb.commit(dir);
  }
  git::Repository open() const { return must(git::Repository::open(dir)); }
  // Every file path in walk order: breadth-first, each tree's entries in tree order.
  std::vector<std::string> walk_order() {
    // ls-tree -r lists depth-first, and within each tree in tree order.
    std::istringstream in(sb.git(dir, {"ls-tree", "-r", "--name-only", "HEAD"}));
    std::vector<std::string> paths;
    for (std::string line; std::getline(in, line);) paths.push_back(line);
    // Stable-sorting a depth-first listing by depth gives the breadth-first order.
    std::stable_sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
      return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
    });
    return paths;
  }
};

platform::Result<uint64_t> index_collected(TestBuilder& tb, const git::Repository& repository,
                                           const CommitId& id, unsigned threads, unsigned pool,
                                           const Filter& filter) {
  // A nonzero count selects the collect-then-parallel path, while 0 leaves the streaming path, as
  // in the byte-for-byte test. pool is the thread count index_tree gets.
  tb.builder->set_parallel_threads(threads);
  return index_tree(*tb.builder, repository, id, std::nullopt, filter, pool);
}

TEST(IndexTreeCollected, GivesTheStreamingPathsDocumentsAndPostings) {
  Repository repo;
  RecordingFilter filter;
  TestBuilder streamed;
  auto streamed_count =
      index_tree(*streamed.builder, repo.open(), repo.commit, std::nullopt, filter, 4);
  ASSERT_TRUE(streamed_count) << streamed_count.error().full();
  auto expected = streamed.postings_by_path();
  // 121 is the 120 C files plus top.txt; the five other files are each rejected.
  EXPECT_EQ(expected.size(), 121u);

  for (auto [threads, pool] : {std::pair{1u, 4u}, {3u, 4u}, {8u, 2u}}) {
    // TestBuilder(1) spills after every file, so the 3-thread run also checks that spilling leaves
    // postings unchanged.
    TestBuilder collected(threads == 3 ? 1 : 0);  // one of them spills every file
    auto count = index_collected(collected, repo.open(), repo.commit, threads, pool, filter);
    ASSERT_TRUE(count) << count.error().full();
    EXPECT_EQ(*count, *streamed_count) << threads;
    EXPECT_EQ(collected.postings_by_path(), expected) << threads;
  }
}

TEST(IndexTreeCollected, OneThreadGivesWalkOrderIds) {
  Repository repo;
  std::vector<std::string> expected;
  for (const auto& path : repo.walk_order())
    if (path.ends_with(".c") || path == "top.txt") expected.push_back(path);
  RecordingFilter filter;
  TestBuilder tb;
  ASSERT_TRUE(index_collected(tb, repo.open(), repo.commit, 1, 4, filter));
  EXPECT_EQ(tb.builder->document_paths(), expected);
  // The filter is asked for every path, rejected files included, in walk order.
  EXPECT_EQ(filter.asked(), repo.walk_order());
}

TEST(IndexTreeCollected, OneThreadWritesTheStreamingPathsIndexAndDefinitionsByteForByte) {
  Repository repo;
  // 0 threads with a pool of 1 is the streaming build, and 1 thread with a pool of 4 is the
  // collected one. Definitions are enabled so that definitions.bin is compared as well.
  auto build = [&](unsigned parallel_threads, unsigned pool, const std::filesystem::path& cache) {
    auto held = must(platform::HeldDir::open(cache));
    auto builder =
        new_index_builder(repo.dir, repo.commit, default_ngram_algorithm(), held, 64 << 20);
    EXPECT_TRUE(builder);
    (*builder)->set_parallel_threads(parallel_threads);
    (*builder)->enable_definitions();
    auto built = build_commit_index(std::move(*builder), repo.open(), repo.dir, repo.commit, held,
                                    RecordingFilter(), pool);
    EXPECT_TRUE(built) << built.error().full();
    return built->second;
  };
  platform::testing::TempDir streamed_cache, collected_cache;
  auto streamed = build(0, 1, streamed_cache.path());
  auto collected = build(1, 4, collected_cache.path());
  // Makes sure definitions were actually written, so the byte comparison below covers a real file.
  EXPECT_TRUE(std::filesystem::exists(collected.final_path / "definitions.bin"));
  for (const char* file : {"index.bin", "postings.bin", "metadata.json", "definitions.bin"})
    EXPECT_EQ(testing::read_bytes(collected.final_path / file),
              testing::read_bytes(streamed.final_path / file))
        << file;
}

TEST(IndexTreeCollected, FailuresAndEmptyTrees) {
  Repository repo;
  auto repository = repo.open();
  RecordingFilter filter;
  {  // A spill that fails fails the tree.
    TestBuilder broken(1);
    must(platform::remove_all(broken.builder->spill_dir()));
    EXPECT_FALSE(index_collected(broken, repository, repo.commit, 2, 4, filter));
    // Both the multi-threaded and the single-thread collected runs must report the spill failure.
    EXPECT_FALSE(index_collected(broken, repository, repo.commit, 1, 1, filter));
  }
  {  // A walk that fails reads no file at all.
    CommitId missing{};
    missing.fill(0x5a);
    auto blob = repo.sb.id(repo.dir, "HEAD:top.txt");
    auto root = testing::write_raw_tree(
        repo.sb, repo.dir,
        tree_entry("100644", "a.txt", blob) + tree_entry("40000", "gone", missing));
    TestBuilder tb;
    RecordingFilter asked;
    // The collected path walks the whole tree before reading any file. Unlike the streaming path,
    // which indexed a.txt first, a missing sub-tree leaves the filter unasked and the builder
    // empty.
    EXPECT_FALSE(index_collected(tb, repository, root, 4, 4, asked));
    EXPECT_TRUE(asked.asked().empty());
    EXPECT_TRUE(tb.builder->document_paths().empty());
  }
  {  // The empty tree: nothing claimed, nothing counted.
    TestBuilder tb;
    auto empty = testing::write_raw_tree(repo.sb, repo.dir, "");
    // An empty tree returns a count of 0.
    EXPECT_EQ(must(index_collected(tb, repository, empty, 4, 4, filter)), 0u);
  }
}

}  // namespace
}  // namespace brisq
