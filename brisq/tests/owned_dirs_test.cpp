#include "brisq/owned_dirs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/dir_at.hpp"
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

// A directory made and then moved aside, a link put under its name, by whoever can write
// the cache: publishing renames the link, sees it is not the directory made and puts it
// back; removing empties the directory made through its descriptor and leaves the link.
// Nothing goes where the link leads.
TEST(OwnedDirs, ADirectorySwappedForALinkIsNeitherPublishedNorFollowed) {
  platform::testing::TempDir tmp;
  const path elsewhere = tmp / "elsewhere";
  must(platform::make_dirs(tmp / "cache"));
  must(platform::make_dirs(elsewhere));
  const platform::HeldDir cache = must(platform::HeldDir::open(tmp / "cache"));
  const std::string name = "brisq-spill-Swap01";
  platform::HeldDir made = must(create_owned_dir(cache, name));
  must(platform::write_all(must(platform::create_truncate_at(made.fd(), "segment", 0644)).get(),
                           "ours"));

  must(platform::rename(tmp / "cache" / name, tmp / "cache/moved"));
  std::filesystem::create_symlink(elsewhere, tmp / "cache" / name);
  auto published = publish_owned_dir(cache, name, "final");
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().text(), name + " was replaced before it was published");
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "cache" / name));
  EXPECT_FALSE(platform::exists(tmp / "cache/final"));

  remove_owned_dir(cache, name);
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "cache" / name));
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "cache/moved"));
  EXPECT_FALSE(platform::exists(tmp / "cache" / (name + ".lock")));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

}  // namespace
}  // namespace brisq
