#include "brisq/owned_dirs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/files.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisq {
namespace {

using platform::testing::must;
using std::filesystem::path;

// A spill or staging name, or its lock file's, planted as a link by whoever can write the
// cache: the name counts as taken, and nothing is made or locked where the link leads.
TEST(OwnedDirs, ANamePlantedAsALinkIsTakenAndNotFollowed) {
  platform::testing::TempDir tmp;
  const path cache = tmp / "cache";
  const path elsewhere = tmp / "elsewhere";
  must(platform::make_dirs(cache));
  must(platform::make_dirs(elsewhere));
  must(platform::write_file(elsewhere / "file", "kept"));

  const std::pair<const char*, std::pair<path, path>> planted[] = {
      // link name, where it leads
      {"directory to a folder", {"brisq-spill-Link01", elsewhere}},
      {"directory to nothing", {"brisq-spill-Link02", elsewhere / "made"}},
      {"lock file to a file", {"brisq-spill-Link03.lock", elsewhere / "file"}},
      {"lock file to nothing", {"brisq-spill-Link04.lock", elsewhere / "lock"}},
  };
  for (auto& [what, link] : planted) {
    SCOPED_TRACE(what);
    std::filesystem::create_symlink(link.second, cache / link.first);
    std::string dir = link.first.string();
    if (dir.ends_with(".lock")) dir.resize(dir.size() - 5);
    auto made = create_owned_dir(must(platform::HeldDir::open(cache)), dir);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().os_code(), EEXIST);
    // The planted link stays as it was; nothing of ours is left beside it.
    EXPECT_TRUE(std::filesystem::is_symlink(cache / link.first));
    EXPECT_EQ(platform::exists(cache / (dir + ".lock")), link.first.string().ends_with(".lock"));
  }
  EXPECT_EQ(must(platform::read_file(elsewhere / "file")), "kept");
  EXPECT_FALSE(platform::exists(elsewhere / "made"));
  EXPECT_FALSE(platform::exists(elsewhere / "lock"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere), {}), 1);
}

}  // namespace
}  // namespace brisq
