/*
 * Exercises the git layer against real repositories built by GitSandbox, whose git() call runs git
 * with the given arguments, so each expectation is checked against objects that git itself wrote.
 * Repository::open or discover yields a Repository, and its handle() gives the object reader. Most
 * tests then call header, read_blob, peel_to_tree, first_parent_count, the submodule queries or
 * index_file_summary on that handle. Error texts are compared exactly, so rewording a library
 * message breaks these tests. The pure parsers (parse_object_id, TreeEntries,
 * check_git_index_file) are fed handmade bytes without any repository.
 */
#include "brisq/git/git.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brisq/testing/git_fixture.hpp"
#include "platform/testing/must.hpp"

namespace brisq::git {
namespace {

using platform::testing::must;

using testing::GitSandbox;
using testing::tree_entry;

// Copies the id's raw bytes into a string, so they can follow a tree entry's NUL in the handmade
// broken entries below.
std::string raw_id(const ObjectId& id) {
  return std::string(id.begin(), id.end());
}

// open accepts only the exact repository directory, and its error quotes the path it was given;
// discover climbs from a subdirectory, and its error names the starting directory.
TEST(GitRepository, OpenAndDiscoverReportTheirTexts) {
  GitSandbox sb;
  auto repo = sb.init("repo");
  GitSandbox::write(repo / "sub/file.txt", "x\n");
  sb.commit(repo);
  auto plain = sb.path("plain");
  // A directory with no repository above it, used for the failing cases.
  must(platform::make_dirs(plain));

  auto opened = Repository::open(repo);
  ASSERT_TRUE(opened) << opened.error().full();
  EXPECT_EQ(opened->workdir(), repo);
  EXPECT_EQ(opened->git_dir(), repo / ".git");

  auto not_repo = Repository::open(plain);
  ASSERT_FALSE(not_repo);
  EXPECT_EQ(not_repo.error().text(),
            fmt::format("\"{}\" does not appear to be a git repository", plain.string()));
  // No upward search: a subdirectory of a work tree is not a repository.
  EXPECT_FALSE(Repository::open(repo / "sub"));

  // discover from repo/sub walks up to repo, so workdir is the work tree root and not the starting
  // directory.
  auto found = Repository::discover(repo / "sub");
  ASSERT_TRUE(found) << found.error().full();
  EXPECT_EQ(found->workdir(), repo);
  auto none = Repository::discover(plain);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            fmt::format("Could not find a git repository in '{}' or in any of its parents",
                        plain.string()));
}

// A linked worktree gets its own git_dir under the main repository's .git/worktrees but shares its
// common_dir; a bare clone has no workdir. Both must still resolve HEAD to the commit made in the
// main repository.
TEST(GitRepository, LinkedWorktreeAndBareRepository) {
  GitSandbox sb;
  auto repo = sb.init("repo");
  GitSandbox::write(repo / "a.txt", "a\n");
  auto head = sb.commit(repo);
  sb.git(repo, {"worktree", "add", "-q", sb.path("linked").string()});
  // sb.path("") is the sandbox root, used as the working directory for the clone.
  sb.git(sb.path(""), {"clone", "-q", "--bare", repo.string(), sb.path("bare.git").string()});

  auto linked = Repository::discover(sb.path("linked"));
  ASSERT_TRUE(linked) << linked.error().full();
  EXPECT_EQ(linked->common_dir(), repo / ".git");
  EXPECT_EQ(linked->git_dir(), repo / ".git/worktrees/linked");
  auto linked_handle = linked->handle();
  ASSERT_TRUE(linked_handle) << linked_handle.error().full();
  EXPECT_EQ(must(linked_handle->head_commit()), head);

  auto bare = Repository::open(sb.path("bare.git"));
  ASSERT_TRUE(bare) << bare.error().full();
  EXPECT_FALSE(bare->workdir());
  EXPECT_EQ(must(must(bare->handle()).head_commit()), head);
}

// A fresh repository's HEAD names a branch with no commits, so head_commit fails and names the
// full reference; the expected text assumes the sandbox's init makes main the initial branch.
TEST(GitRepository, UnbornBranchNamesTheReference) {
  GitSandbox sb;
  auto repo = sb.init("repo");
  auto head = must(must(Repository::open(repo)).handle()).head_commit();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().text(), "Branch 'refs/heads/main' does not have any commits");
}

// Only 40 hex digits parse, in either case, and to_hex returns them in lower case. A wrong length
// is reported with the digit count; a right-length string whose first character is not hex is
// reported as a bad character.
TEST(GitObjectId, ParseTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  std::string good = "0123456789abcdefABCDEF0123456789abcdef01";
  for (const auto& c : std::vector<Case>{
           {good, ""},
           {"abc1234", "A hash sized 7 hexadecimal characters is invalid"},
           {"", "A hash sized 0 hexadecimal characters is invalid"},
           {good + "0", "A hash sized 41 hexadecimal characters is invalid"},
           {std::string("g").append(good, 1), "Invalid character encountered"},
       }) {
    auto id = parse_object_id(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(id) << c.text;
      EXPECT_EQ(to_hex(*id), "0123456789abcdefabcdef0123456789abcdef01");
    } else {
      ASSERT_FALSE(id) << c.text;
      EXPECT_EQ(id.error().text(), c.error);
    }
  }
}

// An absent index file passes; a present one passes only at 32 bytes or more, and otherwise the
// error gives the path and its size.
TEST(GitIndexFile, TruncationBoundary) {
  platform::testing::TempDir dir;
  EXPECT_TRUE(check_git_index_file(dir.path()));  // no index file
  // 0, 1 and 31 lie below the bound, 32 sits on it and 1000 lies well above it.
  for (size_t size : {0, 1, 31, 32, 1000}) {
    must(platform::write_file(dir / "index", std::string(size, 'x')));
    auto checked = check_git_index_file(dir.path());
    if (size >= 32) {
      EXPECT_TRUE(checked) << size;
    } else {
      ASSERT_FALSE(checked) << size;
      EXPECT_EQ(checked.error().text(), "git index file " + (dir / "index").string() +
                                            " is truncated (" + std::to_string(size) +
                                            " bytes, minimum 32)");
    }
  }
}

// TreeEntries walks git's raw tree layout (octal mode, space, name, NUL, id bytes). Modes may
// carry leading zeros and may be a single digit, names may be empty, and modes are not checked
// against git's usual set.
TEST(GitTreeEntries, DecodesOddTreesAndRejectsBrokenOnes) {
  ObjectId id{};
  id.fill(0xab);
  std::string odd = tree_entry("100644", "", id) + tree_entry("040000", "dir", id) +
                    tree_entry("160000", "m", id) + tree_entry("1", "x", id) +
                    tree_entry("00000100644", "padded", id);
  TreeEntries entries(std::string_view(odd.data(), odd.size()));
  std::vector<std::pair<uint32_t, std::string>> seen;
  // next() returns a Result holding an optional; must unwraps the Result, and the loop stops at
  // the empty optional after the last entry.
  while (auto entry = must(entries.next())) {
    seen.emplace_back(entry->mode, std::string(entry->name));
    EXPECT_EQ(entry->id, id);
  }
  EXPECT_EQ(seen,
            (std::vector<std::pair<uint32_t, std::string>>{
                {0100644, ""}, {040000, "dir"}, {0160000, "m"}, {1, "x"}, {0100644, "padded"}}));
  // 040000 is a tree mode, while the gitlink mode 0160000 is not.
  EXPECT_TRUE(is_tree_mode(040000));
  EXPECT_FALSE(is_tree_mode(0160000));

  // Each case makes next() fail instead of ending cleanly: no NUL, a non-octal digit, an empty
  // mode, an id cut to three bytes, a bare mode, and 77777777777, which is 2^33 - 1 in octal and
  // so too large for 32 bits.
  for (std::string broken :
       {std::string("100644 name"), std::string("10x644 a\0", 9),
        std::string(" a\0", 3) + raw_id(id), std::string("100644 a\0abc", 12),
        std::string("100644"), std::string("77777777777 a\0", 14) + raw_id(id)}) {
    TreeEntries bad(broken);
    EXPECT_FALSE(bad.next()) << broken;
  }
}

// read_blob answers an error for an absent object, an empty optional when the object is not a blob
// or exceeds the size bound, and the blob otherwise.
TEST(GitObjects, HeadersBlobsTagsAndRawTrees) {
  GitSandbox sb;
  auto repo = sb.init("repo");
  GitSandbox::write(repo / "small.txt", "hello\n");
  GitSandbox::write(repo / "big.txt", std::string(100, 'b'));
  auto commit = sb.commit(repo);
  sb.git(repo, {"tag", "-a", "-m", "t", "small-tag", "HEAD:small.txt"});
  sb.git(repo, {"tag", "-a", "-m", "t", "big-tag", "HEAD:big.txt"});
  sb.git(repo, {"tag", "-a", "-m", "t", "tree-tag", "HEAD^{tree}"});
  sb.git(repo, {"tag", "-a", "-m", "t", "commit-tag", "HEAD"});
  auto handle = must(must(Repository::open(repo)).handle());

  auto small = sb.id(repo, "HEAD:small.txt");
  auto header = must(handle.header(small));
  EXPECT_EQ(header.type, ObjectType::blob);
  EXPECT_EQ(header.size, 6u);
  // small.txt is 6 bytes, so a bound equal to the size is still accepted.
  EXPECT_EQ(must(handle.read_blob(small, 6))->data(), "hello\n");

  // Tags are followed to their blob, which is held to the size bound again.
  EXPECT_EQ(must(handle.read_blob(sb.id(repo, "small-tag"), 50))->data(), "hello\n");
  // big.txt is 100 bytes: a 50-byte bound yields an empty optional, not an error, while a 100-byte
  // bound passes.
  EXPECT_FALSE(must(handle.read_blob(sb.id(repo, "big-tag"), 50)));
  EXPECT_TRUE(must(handle.read_blob(sb.id(repo, "big-tag"), 100)));
  // A tag naming a tree and a commit are not blobs, so they give empty answers even under a 1 MiB
  // bound.
  EXPECT_FALSE(must(handle.read_blob(sb.id(repo, "tree-tag"), 50)));
  EXPECT_FALSE(must(handle.read_blob(commit, 1 << 20)));

  ObjectId missing{};
  missing.fill(0x11);
  // An absent object is an error for both header and read_blob, unlike the empty answer given for
  // a wrong type.
  EXPECT_FALSE(handle.header(missing));
  EXPECT_FALSE(handle.read_blob(missing, 100));

  auto root = sb.id(repo, "HEAD^{tree}");
  // peel_to_tree accepts a commit, a tree or a tag to a commit, and fails on a blob or an absent
  // id; read_tree fails on a blob.
  EXPECT_EQ(must(handle.peel_to_tree(commit)), root);
  EXPECT_EQ(must(handle.peel_to_tree(root)), root);
  EXPECT_EQ(must(handle.peel_to_tree(sb.id(repo, "commit-tag"))), root);
  EXPECT_FALSE(handle.peel_to_tree(small));
  EXPECT_FALSE(handle.peel_to_tree(missing));
  EXPECT_FALSE(handle.read_tree(small));
  EXPECT_EQ(must(handle.read_tree(root)).type(), ObjectType::tree);

  // A tree with an empty name and an odd mode still loads raw.
  std::string odd = tree_entry("100644", "", small) + tree_entry("100664", "odd", small);
  // The handmade tree is stored as given, so read_tree must hand back exactly these bytes without
  // re-encoding or rejecting the unusual entries.
  auto odd_tree = write_raw_tree(sb, repo, odd);
  auto loaded = handle.read_tree(odd_tree);
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(loaded->data(), odd);
}

// Two chains of kLimit + 1 annotated tags are built. The kLimit-th tag still reaches its commit or
// blob; the next one is beyond the reader's reach, which peel_to_tree and first_parent_count
// report as errors and read_blob as an empty optional.
TEST(GitObjects, TagChainsAreFollowedUpToTheirLimit) {
  constexpr int kLimit = 64;  // the longest chain of tags the reader follows
  GitSandbox sb;
  auto repo = sb.init("repo");
  GitSandbox::write(repo / "a.txt", "hello\n");
  sb.commit(repo);
  // Two chains of kLimit + 1 tags, one ending at the commit, one at the blob.
  for (std::string target : {"commit", "blob"}) {
    sb.git(repo,
           {"tag", "-a", "-m", "t", target + "1", target == "commit" ? "HEAD" : "HEAD:a.txt"});
    // Tag i names tag i - 1, so tag n lies n tags away from the commit or blob.
    for (int i = 2; i <= kLimit + 1; ++i) {
      sb.git(repo,
             {"tag", "-a", "-m", "t", target + std::to_string(i), target + std::to_string(i - 1)});
    }
  }
  auto handle = must(must(Repository::open(repo)).handle());
  auto root = sb.id(repo, "HEAD^{tree}");
  auto at_limit = [&](std::string target) { return sb.id(repo, target + std::to_string(kLimit)); };
  auto past_limit = [&](std::string target) {
    return sb.id(repo, target + std::to_string(kLimit + 1));
  };

  EXPECT_EQ(must(handle.peel_to_tree(at_limit("commit"))), root);
  // The history holds a single commit, so the count is 1 even through 64 tags.
  EXPECT_EQ(must(handle.first_parent_count(at_limit("commit"))), 1u);
  auto blob = handle.read_blob(at_limit("blob"), 1 << 20);
  ASSERT_TRUE(blob && *blob);
  EXPECT_EQ((*blob)->data(), "hello\n");

  auto too_long = handle.peel_to_tree(past_limit("commit"));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text(),
            fmt::format("object {} cannot be peeled to a tree", to_hex(past_limit("commit"))));
  EXPECT_FALSE(handle.first_parent_count(past_limit("commit")));
  EXPECT_FALSE(must(handle.read_blob(past_limit("blob"), 1 << 20)));
}

// first_parent_count must equal git rev-list --first-parent --count for the same revision, across
// a merge, annotated tags, a repacked repository with a commit-graph, and a shallow clone.
TEST(GitHistory, FirstParentCountMatchesGit) {
  GitSandbox sb;
  auto repo = sb.init("repo");
  for (int i = 0; i < 4; ++i) {
    GitSandbox::write(repo / "f.txt", std::to_string(i));
    sb.commit(repo);
  }
  sb.git(repo, {"checkout", "-q", "-b", "side", "HEAD~2"});
  for (int i = 0; i < 3; ++i) {
    GitSandbox::write(repo / "side.txt", std::to_string(i));
    sb.commit(repo);
  }
  sb.git(repo, {"checkout", "-q", "main"});
  sb.git(repo, {"merge", "-q", "--no-ff", "-m", "merge", "side"});
  // Along first parents, main now has four commits, the merge and this final commit, which makes
  // 6, so main~5 is the root; side counts 2 shared commits plus its own 3, which makes 5.
  sb.commit(repo);

  auto handle = must(must(Repository::open(repo)).handle());
  for (std::string rev : {"HEAD", "HEAD~1", "side", "main~5"}) {
    auto expected = std::stoull(sb.git(repo, {"rev-list", "--first-parent", "--count", rev}));
    EXPECT_EQ(must(handle.first_parent_count(sb.id(repo, rev))), expected) << rev;
  }
  EXPECT_EQ(must(handle.first_parent_count(sb.id(repo, "main~5"))), 1u);  // the root
  // An annotated tag, also one naming another tag, counts from the commit it names.
  sb.git(repo, {"tag", "-a", "-m", "t", "release", "HEAD~1"});
  sb.git(repo, {"tag", "-a", "-m", "t", "alias", "release"});
  for (std::string tag : {"release", "alias"}) {
    EXPECT_EQ(must(handle.first_parent_count(sb.id(repo, tag))),
              std::stoull(sb.git(repo, {"rev-list", "--first-parent", "--count", tag})))
        << tag;
  }

  // Packed with a commit-graph: same answers.
  sb.git(repo, {"repack", "-adq"});
  // After the repack and the commit-graph write, commits live in a pack and the graph, and the
  // count must not change whichever source is read.
  sb.git(repo, {"commit-graph", "write", "--reachable"});
  auto packed = must(must(Repository::open(repo)).handle());
  EXPECT_EQ(must(packed.first_parent_count(sb.id(repo, "HEAD"))), 6u);

  // A shallow clone counts to its boundary.
  sb.git(sb.path(""),
         {"clone", "-q", "--depth=3", "file://" + repo.string(), sb.path("shallow").string()});
  // A depth-3 clone cuts its history short, and the count must stop at that boundary just as
  // rev-list's does.
  auto shallow = must(must(Repository::open(sb.path("shallow"))).handle());
  auto expected =
      std::stoull(sb.git(sb.path("shallow"), {"rev-list", "--first-parent", "--count", "HEAD"}));
  EXPECT_EQ(must(shallow.first_parent_count(sb.id(sb.path("shallow"), "HEAD"))), expected);

  ObjectId missing{};
  missing.fill(0x22);
  // An absent id and a tree id are errors, not a count of zero.
  EXPECT_FALSE(handle.first_parent_count(missing));
  EXPECT_FALSE(handle.first_parent_count(sb.id(repo, "HEAD^{tree}")));
}

// submodule_names reads .gitmodules from the working tree, falling back to the index and then to
// HEAD's tree, and keeps section order. submodule_path maps a name to its path, and gitlink reads
// a commit's entry at a path.
TEST(GitSubmodules, ListingSourcesAndGitlinks) {
  GitSandbox sb;
  auto lib = sb.init("lib");
  GitSandbox::write(lib / "lib.c", "int f;\n");
  auto lib_commit = sb.commit(lib);

  auto repo = sb.init("repo");
  // No .gitmodules anywhere: no submodules.
  GitSandbox::write(repo / "a.txt", "a\n");
  sb.commit(repo);
  EXPECT_TRUE(must(must(must(Repository::open(repo)).handle()).submodule_names()).empty());

  sb.git(repo, {"submodule", "add", "-q", lib.string(), "zeta/lib"});
  // The first submodule takes its path as its name; this one is given the name alpha, so here the
  // name and the path differ.
  sb.git(repo, {"submodule", "add", "-q", "--name", "alpha", lib.string(), "alpha/lib"});
  auto commit = sb.commit(repo);

  auto names = [&] { return must(must(must(Repository::open(repo)).handle()).submodule_names()); };
  // File order, not name order.
  EXPECT_EQ(names(), (std::vector<std::string>{"zeta/lib", "alpha"}));
  auto handle = must(must(Repository::open(repo)).handle());
  EXPECT_EQ(must(handle.submodule_path("alpha")), "alpha/lib");
  EXPECT_FALSE(handle.submodule_path("nope"));
  EXPECT_EQ(must(handle.gitlink(commit, "alpha/lib")), lib_commit);
  // gitlink gives an empty optional, not an error, for a plain file, a missing path or a path
  // running through a file.
  EXPECT_FALSE(must(handle.gitlink(commit, "a.txt")));    // not a submodule entry
  EXPECT_FALSE(must(handle.gitlink(commit, "missing")));  // no entry
  EXPECT_FALSE(must(handle.gitlink(commit, "a.txt/x")));  // through a file

  // Working tree first: an edited .gitmodules is what counts.
  GitSandbox::write(repo / ".gitmodules", "[submodule \"only\"]\n\tpath = x\n");
  EXPECT_EQ(names(), std::vector<std::string>{"only"});
  // Then the index, then HEAD's tree.
  must(platform::remove_file(repo / ".gitmodules"));
  EXPECT_EQ(names(), (std::vector<std::string>{"zeta/lib", "alpha"}));
  // Once the file is also dropped from the index, HEAD's tree still holds the committed copy.
  sb.git(repo, {"rm", "-q", "--cached", ".gitmodules"});
  EXPECT_EQ(names(), (std::vector<std::string>{"zeta/lib", "alpha"}));

  // A malformed working-tree copy fails the query rather than falling back to the index or to
  // HEAD.
  GitSandbox::write(repo / ".gitmodules", "[submodule \"broken\"\n");
  EXPECT_FALSE(must(must(Repository::open(repo)).handle()).submodule_names());
}

// counted_size adds only files up to kMaxBlobSize: 1000 + kMaxBlobSize covers a.txt and limit.bin,
// while over.bin, one byte larger, is left out, though all 3 entries are counted.
TEST(GitIndexFileSummary, SizesAndSkipWorktree) {
  GitSandbox sb;
  auto repo = sb.init("repo");
  GitSandbox::write(repo / "a.txt", std::string(1000, 'a'));
  GitSandbox::write(repo / "limit.bin", std::string(kMaxBlobSize, 'b'));
  GitSandbox::write(repo / "over.bin", std::string(kMaxBlobSize + 1, 'c'));
  sb.commit(repo);
  auto summary = must(must(must(Repository::open(repo)).handle()).index_file_summary());
  EXPECT_EQ(summary.entries, 3u);
  EXPECT_FALSE(summary.any_skip_worktree);
  EXPECT_EQ(summary.counted_size, 1000 + kMaxBlobSize);

  // A fresh handle is opened to read the updated index, where one flagged entry is enough for
  // any_skip_worktree.
  sb.git(repo, {"update-index", "--skip-worktree", "a.txt"});
  EXPECT_TRUE(
      must(must(must(Repository::open(repo)).handle()).index_file_summary()).any_skip_worktree);

  // A freshly initialised repository with nothing added reports zero entries.
  auto empty = sb.init("empty");
  EXPECT_EQ(must(must(must(Repository::open(empty)).handle()).index_file_summary()).entries, 0u);
}

}  // namespace
}  // namespace brisq::git
