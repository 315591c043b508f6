#include "platform/dir_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform {
namespace {

using platform::testing::must;

// The walk meets every entry on the way, links walked to where they lead (relative,
// absolute, through ".."), makes what is missing, and holds the folder it judged last.
TEST(OpenDirJudged, JudgesEveryEntryOnTheWayAndHoldsTheLast) {
  testing::TempDir tmp;
  const Path top = must(platform::canonical(tmp.path()));
  ASSERT_TRUE(make_dirs(top / "a/real"));
  std::filesystem::create_symlink("real", top / "a/link");
  std::filesystem::create_symlink(top / "a", top / "abs");
  std::filesystem::create_symlink("../a/link", top / "a/up");

  std::vector<std::string> met;
  auto note = [&](const WalkedEntry& entry) -> Status {
    met.push_back(entry.path.string() + (entry.is_link ? " (link)" : ""));
    return {};
  };
  auto held = must(open_dir_judged(top / "abs/up/new/deeper", note));
  struct stat at_end, made;
  ASSERT_EQ(::fstat(held.get(), &at_end), 0);
  ASSERT_EQ(::stat((top / "a/real/new/deeper").c_str(), &made), 0);
  EXPECT_EQ(at_end.st_ino, made.st_ino);

  // "/" down to top, again after the absolute link; "a" again after "..".
  std::vector<std::string> to_top{"/"};
  for (Path p = "/"; const auto& part : top.relative_path()) to_top.push_back((p /= part).string());
  std::vector<std::string> expected = to_top;
  expected.push_back((top / "abs").string() + " (link)");
  expected.insert(expected.end(), to_top.begin(), to_top.end());
  for (const char* below :
       {"a", "a/up (link)", "a", "a/link (link)", "a/real", "a/real/new", "a/real/new/deeper"}) {
    expected.push_back((top / below).string());
  }
  EXPECT_EQ(met, expected);
}

TEST(OpenDirJudged, StopsAtTheFirstRefusalOrBrokenWay) {
  testing::TempDir tmp;
  const Path top = must(platform::canonical(tmp.path()));
  ASSERT_TRUE(make_dirs(top / "kept"));
  ASSERT_TRUE(write_file(top / "file", ""));
  std::filesystem::create_symlink("loop", top / "loop");

  // Refused on the way: nothing below it is made.
  auto refuse_kept = [&](const WalkedEntry& entry) -> Status {
    if (entry.path == top / "kept") return fail("refused");
    return {};
  };
  auto refused = open_dir_judged(top / "kept/new", refuse_kept);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "refused");
  EXPECT_FALSE(platform::exists(top / "kept/new"));

  auto any = [](const WalkedEntry&) -> Status { return {}; };
  const std::pair<const char*, int> broken[] = {{"file/x", ENOTDIR}, {"loop/x", ELOOP}};
  for (auto& [below, code] : broken) {
    auto walked = open_dir_judged(top / below, any);
    ASSERT_FALSE(walked) << below;
    EXPECT_EQ(walked.error().os_code(), code) << below;
  }
  EXPECT_EQ(open_dir_judged("relative/path", any).error().os_code(), EINVAL);
}

// A judge that passes everything and notes each entry below `top`, relative to it.
WalkJudge note_below(const Path& top, std::vector<Path>& met) {
  return [&top, &met](const WalkedEntry& entry) -> Status {
    if (entry.path > top) met.push_back(entry.path.lexically_relative(top));
    return {};
  };
}

// The folder the path names is made with the mode asked for, the folders on the way 0755.
TEST(OpenDirJudged, MakesTheLastFolderWithItsMode) {
  testing::TempDir tmp;
  const Path top = must(platform::canonical(tmp.path()));
  auto any = [](const WalkedEntry&) -> Status { return {}; };
  ASSERT_TRUE(open_dir_judged(top / "way/last", any, 0700));
  struct stat way, last;
  ASSERT_EQ(::stat((top / "way").c_str(), &way), 0);
  ASSERT_EQ(::stat((top / "way/last").c_str(), &last), 0);
  EXPECT_EQ(last.st_mode & 0777, 0700u);
  EXPECT_EQ(way.st_mode & 0700, 0700u);
  EXPECT_EQ(way.st_mode & 0022, 0u);
}

// The folder of an entry is held and the entry named in it; links at the end are judged
// and walked, the entry itself is not, and nothing is made.
TEST(OpenFolderOfJudged, HoldsTheFolderAndNamesTheEntryMakingNothing) {
  testing::TempDir tmp;
  const Path top = must(platform::canonical(tmp.path()));
  ASSERT_TRUE(make_dirs(top / "dir/sub"));
  ASSERT_TRUE(write_file(top / "dir/file", ""));
  std::filesystem::create_symlink("dir/file", top / "to-file");
  std::filesystem::create_symlink(top / "dir/new", top / "to-new");
  std::filesystem::create_symlink("../sub", top / "dir/sub/up");

  std::vector<Path> met;
  auto note = [&](const WalkedEntry& entry) -> Status {
    if (entry.path > top) met.push_back(entry.path.lexically_relative(top));
    return {};
  };
  struct Case {
    const char* below;
    const char* folder;  // where the entry was found, below top
    const char* name;
    std::vector<Path> met;
  };
  const Case cases[] = {
      {"dir/new", "dir", "new", {"dir"}},
      {"dir/file", "dir", "file", {"dir"}},
      {"dir/sub", "dir", "sub", {"dir"}},
      {"to-file", "dir", "file", {"to-file", "dir"}},
      {"to-new", "dir", "new", {"to-new", "dir"}},
      {"dir/sub/up/x", "dir/sub", "x", {"dir", "dir/sub", "dir/sub/up", "dir/sub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.below);
    met.clear();
    HeldEntry held = must(open_folder_of_judged(top / c.below, note));
    EXPECT_EQ(held.folder_path, top / c.folder);
    EXPECT_EQ(held.name, c.name);
    EXPECT_EQ(met, c.met);
    struct stat at_end, named;
    ASSERT_EQ(::fstat(held.folder.get(), &at_end), 0);
    ASSERT_EQ(::stat((top / c.folder).c_str(), &named), 0);
    EXPECT_EQ(at_end.st_ino, named.st_ino);
  }
  EXPECT_FALSE(platform::exists(top / "dir/new"));

  const std::pair<Path, int> failures[] = {
      {top / "missing/log", ENOENT},
      {top / "missing/..", ENOENT},
      {top / "dir/file/x", ENOTDIR},
      {top / "dir/..", EISDIR},
      {top / "dir/", EISDIR},
      {"/", EISDIR},
      {"", ENOENT},
  };
  for (const auto& [path, code] : failures) {
    auto held = open_folder_of_judged(path, note);
    ASSERT_FALSE(held) << path;
    EXPECT_EQ(held.error().os_code(), code) << path;
  }
  EXPECT_FALSE(platform::exists(top / "missing"));

  // A refusal on the way, or of a link at the end, ends it.
  auto refuse_links = [](const WalkedEntry& entry) -> Status {
    if (entry.is_link) return fail("refused");
    return {};
  };
  EXPECT_EQ(open_folder_of_judged(top / "to-new", refuse_links).error().text(), "refused");
}

TEST(JudgeRootOnly, RefusesAnotherOwnerAndFoldersOthersCanRenameIn) {
  struct Case {
    WalkedEntry entry;
    bool passes;
  } cases[] = {
      {{"/a", 0}, true},
      {{"/a", 1000}, false},
      {{"/a", 0, false, true}, false},
      {{"/a", 0, false, false, true}, false},
      {{"/a", 0, false, false, true, true}, true},  // sticky, as /tmp
      {{"/a", 0, true, true, true}, true},          // a link's mode means nothing
      {{"/a", 1000, true}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_root_only(c.entry).has_value(), c.passes)
        << c.entry.owner << c.entry.is_link << c.entry.group_writable << c.entry.others_writable
        << c.entry.sticky;
  }
}

// Root appends to its own file alone: one it makes, or one of its own that has no other name.
TEST(OpenAppendRootOnlyAt, AppendsOnlyToRootsOwnFileWithOneName) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
  testing::TempDir tmp;
  Fd folder = must(open_dir(tmp.path()));
  ASSERT_TRUE(write_file(tmp / "mine", "kept\n"));
  ASSERT_TRUE(write_file(tmp / "theirs", ""));
  ASSERT_EQ(::chown((tmp / "theirs").c_str(), 4242, 4242), 0);
  ASSERT_TRUE(write_file(tmp / "named-twice", ""));
  ASSERT_EQ(::link((tmp / "named-twice").c_str(), (tmp / "other-name").c_str()), 0);
  std::filesystem::create_symlink(tmp / "mine", tmp / "link");

  for (const char* name : {"new", "mine"}) {
    ASSERT_TRUE(
        write_all(must(open_append_root_only_at(folder.get(), name, 0600)).get(), "line\n"));
  }
  EXPECT_EQ(must(read_file(tmp / "new")), "line\n");
  EXPECT_EQ(must(read_file(tmp / "mine")), "kept\nline\n");
  struct stat made;
  ASSERT_EQ(::stat((tmp / "new").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0600u);

  const std::pair<const char*, std::string> refused[] = {
      {"theirs", "another user owns it or a folder on its way, and root writes nothing there"},
      {"named-twice", "other names lead to it, and root writes nothing there"},
      {"link", os_error_text(ELOOP)},
  };
  for (const auto& [name, text] : refused) {
    auto opened = open_append_root_only_at(folder.get(), name, 0600);
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error().text(), text);
  }
  EXPECT_EQ(must(read_file(tmp / "theirs")), "");
  EXPECT_EQ(must(read_file(tmp / "named-twice")), "");
}

// A folder that must exist is walked as one that may be made, but nothing is made: what is
// missing or no folder fails the walk; a relative path starts at the working folder.
TEST(OpenExistingDirJudged, MakesNothingAndHoldsTheFolderReached) {
  testing::TempDir tmp;
  const Path top = must(platform::canonical(tmp.path()));
  ASSERT_TRUE(make_dirs(top / "dir/sub"));
  ASSERT_TRUE(write_file(top / "file", ""));
  std::filesystem::create_symlink("dir", top / "link");

  std::vector<Path> met;
  const WalkJudge note = note_below(top, met);
  auto held = must(open_existing_dir_judged(top / "link/sub", note));
  EXPECT_EQ(met, (std::vector<Path>{"link", "dir", "dir/sub"}));
  struct stat at_end, named;
  ASSERT_EQ(::fstat(held.get(), &at_end), 0);
  ASSERT_EQ(::stat((top / "dir/sub").c_str(), &named), 0);
  EXPECT_EQ(at_end.st_ino, named.st_ino);
  EXPECT_TRUE(open_existing_dir_judged(
      std::filesystem::relative(top / "dir", std::filesystem::current_path()), note));

  const std::pair<const char*, int> broken[] = {
      {"missing", ENOENT}, {"dir/missing/deeper", ENOENT}, {"file", ENOTDIR}};
  for (auto& [below, code] : broken) {
    auto walked = open_existing_dir_judged(top / below, note);
    ASSERT_FALSE(walked) << below;
    EXPECT_EQ(walked.error().os_code(), code) << below;
  }
  EXPECT_FALSE(platform::exists(top / "missing"));
  EXPECT_FALSE(platform::exists(top / "dir/missing"));
}

}  // namespace
}  // namespace platform
