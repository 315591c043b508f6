#include "platform/dir_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace platform
