/*
 * Tests index_tree and the line-hashing helpers on real git repositories built in a sandbox. Each
 * tree test makes a repository with GitSandbox, runs index_tree into a fresh TestBuilder with a
 * RecordingFilter, and then checks three things: the paths the filter was asked for, the count
 * returned, and the builder's document paths or postings. These are held against git's own listing
 * or against hashes built by hand with WindowHashes. hash_lines and hash_lines_bounded are called
 * directly on strings, with the one-pass hash_lines as the reference for the sliced one. Runs that
 * could hang go through index_with_deadline.
 */
#include "brisq/indexing/index_builder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>

#include "brisq/indexing/index_builder_text.hpp"
#include "brisq/ngrams/sort_unique.hpp"
#include "brisq/testing/git_fixture.hpp"
#include "brisq/testing/index_builder_fixture.hpp"
#include "platform/testing/must.hpp"

namespace brisq {
namespace {

using platform::testing::must;

using testing::GitSandbox;
using testing::RecordingFilter;
using testing::TestBuilder;
using testing::tree_entry;
using testing::WindowHashes;

// Splits at "\n" with getline. A trailing newline gives no empty last element, so ls-tree output
// naming N paths yields exactly N entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs index_tree, failing the test instead of waiting forever if it hangs.
platform::Result<uint64_t> index_with_deadline(IndexBuilder& builder, const git::Repository& repo,
                                               const CommitId& id,
                                               const std::optional<std::string>& prefix,
                                               const Filter& filter, unsigned threads) {
  // std::launch::async runs the call on its own thread at once. Under a deferred launch, wait_for
  // would return deferred without running anything and the check below would fire. The lambda
  // captures the arguments by reference; this holds because the function either gets the result or
  // dies before it returns.
  auto done = std::async(std::launch::async,
                         [&] { return index_tree(builder, repo, id, prefix, filter, threads); });
  // The test dies here rather than returning an error. The destructor of a future made by
  // std::async waits for its thread, so returning would hang on the stuck call anyway.
  if (done.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
    platform::fatal("index_tree did not finish");
  }
  return done.get();
}

// Counts "/" separators: "z.txt" gives 0 and "a/b/d/e.txt" gives 3.
size_t depth(const std::string& path) {
  return std::count(path.begin(), path.end(), '/');
}

TEST(IndexTree, WalksBreadthFirstAndSendsEveryNonTreeEntry) {
  GitSandbox sb;
  auto repo = sb.init("repo");
  GitSandbox::write(repo / "z.txt", "zzz\n");
  GitSandbox::write(repo / "a/y.txt", "yyy\n");
  GitSandbox::write(repo / "a/b/c.txt", "ccc\n");
  GitSandbox::write(repo / "a/b/d/e.txt", "eee\n");
  GitSandbox::write(repo / "m/n.txt", "nnn\n");
  GitSandbox::write(repo / "run.sh", "#!/bin/sh\n");
  // Marks run.sh executable in the index, so the tree holds a 100755 blob next to the plain files,
  // the symlink and the gitlink.
  sb.git(repo, {"update-index", "--add", "--chmod=+x", "run.sh"});
  std::filesystem::create_symlink("z.txt", repo / "link");
  auto lib = sb.init("lib");
  sb.commit(lib);
  sb.git(repo, {"submodule", "add", "-q", lib.string(), "a/sub"});
  auto commit = sb.commit(repo);
  auto opened = must(git::Repository::open(repo));

  // git's recursive listing names the blobs, the symlink and the gitlink "a/sub", but no trees.
  // Its size is therefore the count index_tree must return.
  auto listed = lines_of(sb.git(repo, {"ls-tree", "-r", "--name-only", "HEAD"}));
  for (unsigned threads : {1u, 4u}) {
    TestBuilder tb;
    RecordingFilter filter;
    auto count = index_with_deadline(*tb.builder, opened, commit, std::nullopt, filter, threads);
    ASSERT_TRUE(count) << count.error().full();
    EXPECT_EQ(*count, listed.size());
    auto asked = filter.asked();
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
              std::set<std::string>(listed.begin(), listed.end()));
    // With four workers the filter is called concurrently, so only the set of paths is compared.
    // The depth order is checked for the single worker alone.
    if (threads == 1) {
      // One worker sees the walk's order: every tree's files before deeper ones.
      EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end(),
                                 [](auto& a, auto& b) { return depth(a) < depth(b); }));
    }
    // The submodule entry is sent but has no blob here; the link's target is text.
    auto docs = tb.builder->document_paths();
    // "a/sub" is asked and counted, but it never becomes a document. "link" is stored as a blob
    // whose content is the target name "z.txt", and it is indexed as that text.
    EXPECT_EQ(std::count(docs.begin(), docs.end(), "a/sub"), 0);
    EXPECT_EQ(std::count(docs.begin(), docs.end(), "link"), 1);
  }

  // A prefix goes in front of every path, with one "/" between.
  for (std::string prefix : {"lib/x", "lib/x/"}) {
    TestBuilder tb;
    RecordingFilter filter;
    ASSERT_TRUE(index_tree(*tb.builder, opened, commit, prefix, filter, 2));
    for (const auto& path : filter.asked()) EXPECT_TRUE(path.starts_with("lib/x/")) << path;
    EXPECT_EQ(filter.asked().size(), listed.size());
    auto docs = tb.builder->document_paths();
    EXPECT_EQ(std::count(docs.begin(), docs.end(), "lib/x/a/b/d/e.txt"), 1);
  }
}

TEST(IndexTree, PerFileRules) {
  GitSandbox sb;
  auto repo = sb.init("repo");
  struct File {
    std::string name;
    std::string content;
    bool document;
  };
  // Mean line length leaves out line ends. Here (2000 + 48) / 2 = 1024, which is accepted, while
  // mean_1025 gives (2002 + 48) / 2 = 1025, which is rejected.
  std::string mean_1024 = std::string(2000, 'x') + "\n" + std::string(48, 'y') + "\n";
  std::string mean_1025 = std::string(2002, 'x') + "\n" + std::string(48, 'y') + "\n";
  // Each line is 64 bytes. Per the existing comment this stops at exactly kMaxBlobSize, which is
  // accepted, while two-mib-plus-one is one byte over and rejected.
  std::string two_mib;  // lines of 64 bytes up to exactly 2 MiB
  while (two_mib.size() < git::kMaxBlobSize) two_mib += std::string(63, 'a') + "\n";
  // The third field is the expected outcome. Each rejected file shows one rule: no text, line ends
  // only, too little text, invalid UTF-8, a mean line above 1024, a size above kMaxBlobSize, or
  // the filter's choice.
  const std::vector<File> files = {
      {"empty.txt", "", false},
      {"newlines.txt", "\n\n\n", false},
      {"short-lines.txt", "ab\ncd\r\n", false},
      {"crlf.txt", "abc\r\ndef\r\n", true},
      {"lone-cr.txt", "ab\rcd", true},
      {"no-final-newline.txt", "hello\nworld", true},
      {"latin1.txt", "caf\xe9 au lait\n", false},
      {"mean-1024.txt", mean_1024, true},
      {"mean-1025.txt", mean_1025, false},
      {"two-mib.txt", two_mib, true},
      {"two-mib-plus-one.txt", two_mib + "b", false},
      {"skipped-by-filter.txt", "filtered out\n", false},
      {"repeats.txt", "abcabc\nabcabc\nabc\n", true},
  };
  for (const auto& file : files) GitSandbox::write(repo / file.name, file.content);
  // The content is valid, but the name is not UTF-8. Such a path is never asked of the filter and
  // never counted, so path checking comes before the filter.
  GitSandbox::write(repo / "bad-\xff-name.txt", "valid content\n");
  auto commit = sb.commit(repo);
  auto opened = must(git::Repository::open(repo));

  TestBuilder tb;
  RecordingFilter filter("skipped-by-filter");
  auto count = index_tree(*tb.builder, opened, commit, std::nullopt, filter, 3);
  ASSERT_TRUE(count) << count.error().full();
  // Every UTF-8 path the filter accepted counts, whether or not it became a document.
  EXPECT_EQ(*count, files.size() - 1);
  EXPECT_EQ(filter.asked().size(), files.size());  // the non-UTF-8 path is never asked

  auto postings = tb.postings_by_path();
  for (const auto& file : files) {
    EXPECT_EQ(postings.contains(file.name), file.document) << file.name;
  }
  // The six documents are crlf, lone-cr, no-final-newline, mean-1024, two-mib and repeats; every
  // other file fails a rule.
  EXPECT_EQ(postings.size(), 6u);
  // Line ends are "\n" and a "\r" right before it; a lone "\r" is text.
  EXPECT_EQ(postings["crlf.txt"], WindowHashes::of_lines({"abc", "def"}));
  EXPECT_EQ(postings["lone-cr.txt"], WindowHashes::of_lines({"ab\rcd"}));
  EXPECT_EQ(postings["no-final-newline.txt"], WindowHashes::of_lines({"hello", "world"}));
  // The repeated "abcabc" line and the trailing "abc" add no hash beyond those of one "abcabc".
  // Each document's postings thus hold every hash once.
  EXPECT_EQ(postings["repeats.txt"], WindowHashes::of_lines({"abcabc"}));
}

TEST(IndexTree, LineRulesAndText) {
  struct Case {
    std::string content;
    uint64_t lines, bytes;
  };
  WindowHashes scheme;
  // Bytes leave out "\n" and a "\r" just before it, and a last line without "\n" still counts. For
  // example, "a\n\nb" is 3 lines of 2 bytes. "\r\n\r" is an empty line followed by a one-byte line
  // holding the lone "\r": 2 lines, 1 byte.
  for (const auto& c : std::vector<Case>{{"", 0, 0},
                                         {"\n", 1, 0},
                                         {"ab\r\ncd\r\n", 2, 4},
                                         {"ab\rcd", 1, 5},
                                         {"a\n\nb", 3, 2},
                                         {"\r\n\r", 2, 1}}) {
    std::vector<uint32_t> hashes;
    // hash_lines appends window hashes to the vector and returns the line and byte totals on their
    // own.
    auto totals = hash_lines(c.content, scheme, hashes);
    EXPECT_EQ(totals.lines, c.lines) << c.content;
    EXPECT_EQ(totals.bytes, c.bytes) << c.content;
  }
}

TEST(IndexTree, LargeFilesHashInSlicesAsInOnePass) {
  // Files of a few MB, cut after line ends: CRLF across the cut, a last line without
  // a line end, a line longer than a slice, repeats that the slices sort out early.
  WindowHashes scheme;
  std::string repeating, crlf, long_line;
  // 400000 lines cycle through only 5000 distinct texts. This gives the slices many duplicates to
  // drop before the end.
  for (int i = 0; i < 400000; ++i) repeating += fmt::format("line {}\n", i % 5000);
  repeating += "tail without end";
  for (int i = 0; i < 300000; ++i) crlf += fmt::format("row {} of text\r\n", i);
  // The 700001-byte line is longer than a slice. With no repeated lines, nothing can be
  // deduplicated early, so sorted_early is false.
  long_line = std::string(300000, 'x') + "\n" + std::string(700000, 'y') + "z\n\n";
  for (const auto& [content, sorted_early] : std::vector<std::pair<std::string, bool>>{
           {repeating, true}, {crlf, true}, {long_line, false}}) {
    std::vector<uint32_t> whole, bounded, scratch;
    LineTotals expected = hash_lines(content, scheme, whole);
    // The bounded version uses scratch to sort and deduplicate each slice as it goes. Its output
    // can therefore be shorter than the one-pass result, though it must hold the same set.
    LineTotals totals = hash_lines_bounded(content, scheme, bounded, scratch);
    EXPECT_EQ(totals.lines, expected.lines);
    EXPECT_EQ(totals.bytes, expected.bytes);
    if (sorted_early) {
      EXPECT_LT(bounded.size(), whole.size());
    }
    // The one-pass result keeps duplicates, so both vectors are sorted and deduplicated before the
    // comparison.
    sort_unique(whole, scratch);
    sort_unique(bounded, scratch);
    EXPECT_EQ(bounded, whole);
  }
}

TEST(IndexTree, OneThreadFinishesALargeTree) {
  GitSandbox sb;
  auto repo = sb.init("repo");
  for (int i = 0; i < 1000; ++i) {
    GitSandbox::write(repo / fmt::format("f{}.txt", i), fmt::format("line {}", i));
  }
  auto commit = sb.commit(repo);
  TestBuilder tb;
  RecordingFilter filter;
  auto count = index_with_deadline(*tb.builder, must(git::Repository::open(repo)), commit,
                                   std::nullopt, filter, 1);
  ASSERT_TRUE(count) << count.error().full();
  EXPECT_EQ(*count, 1000u);
  EXPECT_EQ(tb.builder->document_paths().size(), 1000u);

  // A spill that fails ends the build with its error and stops the walk.
  TestBuilder broken(1);
  // TestBuilder(1) spills after each file, as in the later test. Removing the spill directory
  // makes the first spill's write fail.
  must(platform::remove_all(broken.builder->spill_dir()));
  auto failed = index_with_deadline(*broken.builder, must(git::Repository::open(repo)), commit,
                                    std::nullopt, filter, 1);
  EXPECT_FALSE(failed);
  // Fewer than 1000 documents shows the walk stopped at the failure rather than reading every
  // file.
  EXPECT_LT(broken.builder->document_paths().size(), 1000u);
}

TEST(IndexTree, ManySpillsGiveTheSamePostings) {
  GitSandbox sb;
  auto repo = sb.init("repo");
  for (int i = 0; i < 300; ++i) {
    // Files spread over seven directories. Each holds the line shared by all of them plus one line
    // unique to its index i.
    GitSandbox::write(repo / fmt::format("d{}/f{}", i % 7, i),
                      fmt::format("shared line\nunique {}\n", i * 7919));
  }
  auto commit = sb.commit(repo);
  auto opened = must(git::Repository::open(repo));
  RecordingFilter filter;

  TestBuilder whole;
  ASSERT_TRUE(index_tree(*whole.builder, opened, commit, std::nullopt, filter, 4));
  TestBuilder spilled(1);  // every file spills
  ASSERT_TRUE(index_tree(*spilled.builder, opened, commit, std::nullopt, filter, 4));
  // At least 100 segments shows the postings really went through many spills before being compared
  // with the build that never spilled.
  EXPECT_GE(spilled.builder->spillable().segments().size(), 100u);
  auto expected = whole.postings_by_path();
  EXPECT_EQ(expected.size(), 300u);
  EXPECT_EQ(spilled.postings_by_path(), expected);
}

TEST(IndexTree, ObjectStorageDoesNotChangeTheResult) {
  GitSandbox sb;
  auto repo = sb.init("repo");
  // Many versions of similar files make deep delta chains once repacked.
  for (int round = 0; round < 12; ++round) {
    for (int f = 0; f < 20; ++f) {
      std::string text;
      for (int line = 0; line < 40; ++line) {
        // Each round changes only line number `round` in every file, so successive versions differ
        // slightly and delta well.
        text += fmt::format("file {} line {} round {}\n", f, line, line == round ? round : 0);
      }
      GitSandbox::write(repo / fmt::format("src/f{}.c", f), text);
    }
    sb.commit(repo);
  }
  auto commit = sb.id(repo, "HEAD");
  RecordingFilter filter;
  // Each call uses a fresh builder and reopens the repository, so it reads whatever pack layout
  // git has just written.
  auto postings = [&] {
    TestBuilder tb;
    auto count =
        index_tree(*tb.builder, must(git::Repository::open(repo)), commit, std::nullopt, filter, 3);
    EXPECT_TRUE(count) << count.error().full();
    return tb.postings_by_path();
  };

  auto loose = postings();
  EXPECT_EQ(loose.size(), 20u);
  // Packs every object with deep deltas; the postings must equal those read from loose objects.
  sb.git(repo, {"repack", "-adfq", "--depth=50", "--window=50"});
  EXPECT_EQ(postings(), loose);
  // Several packs with a multi-pack index.
  for (int f = 0; f < 3; ++f) {
    GitSandbox::write(repo / fmt::format("extra{}", f), "x");
    sb.commit(repo);
    // -d without -a packs only the new loose objects, leaving several packs for the multi-pack
    // index that follows.
    sb.git(repo, {"repack", "-dq"});
  }
  sb.git(repo, {"multi-pack-index", "write"});
  EXPECT_EQ(postings(), loose);
}

TEST(IndexTree, WalkFailuresAndOddTrees) {
  GitSandbox sb;
  auto repo = sb.init("repo");
  GitSandbox::write(repo / "a.txt", "alpha\n");
  sb.commit(repo);
  auto opened = must(git::Repository::open(repo));
  auto blob = sb.id(repo, "HEAD:a.txt");
  // An id that no object in the repository has.
  CommitId missing{};
  missing.fill(0x5a);

  {  // A missing root: error, nothing sent.
    TestBuilder tb;
    RecordingFilter filter;
    EXPECT_FALSE(index_tree(*tb.builder, opened, missing, std::nullopt, filter, 2));
    EXPECT_TRUE(filter.asked().empty());
  }
  {  // The empty tree: nothing to do.
    TestBuilder tb;
    RecordingFilter filter;
    auto empty = write_raw_tree(sb, repo, "");
    EXPECT_EQ(must(index_tree(*tb.builder, opened, empty, std::nullopt, filter, 2)), 0u);
  }
  {  // A sub-tree missing half-way: what came before it is indexed, then the error.
    TestBuilder tb;
    RecordingFilter filter;
    // The root lists a.txt before the tree "gone", whose id does not exist. a.txt is sent before
    // the walk reaches the missing sub-tree.
    auto root = write_raw_tree(
        sb, repo, tree_entry("100644", "a.txt", blob) + tree_entry("40000", "gone", missing));
    EXPECT_FALSE(index_tree(*tb.builder, opened, root, std::nullopt, filter, 2));
    EXPECT_EQ(tb.builder->document_paths(), std::vector<std::string>{"a.txt"});
  }
  {  // Empty names take their tree's path; odd modes are files.
    TestBuilder tb;
    RecordingFilter filter;
    auto sub = write_raw_tree(sb, repo, tree_entry("100644", "", blob));
    auto root = write_raw_tree(sb, repo,
                               tree_entry("100644", "", blob) + tree_entry("100664", "odd", blob) +
                                   tree_entry("40000", "dir", sub));
    auto count = index_tree(*tb.builder, opened, root, std::nullopt, filter, 1);
    ASSERT_TRUE(count) << count.error().full();
    // The sub-tree's empty-named entry is reported under its tree's path "dir". Mode 100664 is
    // taken as a plain file.
    EXPECT_EQ(filter.asked(), (std::vector<std::string>{"", "odd", "dir"}));
  }
  {  // Entries naming annotated tags: followed to their blob, which must still fit.
    std::string big;  // short lines, one byte over the bound
    while (big.size() < git::kMaxBlobSize) big += std::string(63, 'b') + "\n";
    GitSandbox::write(repo / "big.txt", big + "b");
    sb.commit(repo);
    sb.git(repo, {"tag", "-a", "-m", "t", "small", "HEAD:a.txt"});
    sb.git(repo, {"tag", "-a", "-m", "t", "big", "HEAD:big.txt"});
    TestBuilder tb;
    RecordingFilter filter;
    auto root = write_raw_tree(sb, repo,
                               tree_entry("100644", "big-tag", sb.id(repo, "big")) +
                                   tree_entry("100644", "tag", sb.id(repo, "small")));
    // Both tag entries are counted, but only the small blob reached through its tag becomes a
    // document; the big one is over the size bound.
    EXPECT_EQ(must(index_tree(*tb.builder, opened, root, std::nullopt, filter, 1)), 2u);
    EXPECT_EQ(tb.builder->document_paths(), std::vector<std::string>{"tag"});
  }
}

}  // namespace
}  // namespace brisq
