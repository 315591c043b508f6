#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/testing/temp_dir.hpp"

namespace platform {
namespace {

TEST(Files, WriteReadAndCreateNewRefusesAnExistingFile) {
  testing::TempDir dir;
  ASSERT_TRUE(platform::write_file(dir / "a", "hello"));
  EXPECT_EQ(*platform::read_file(dir / "a"), "hello");
  auto again = platform::create_new(dir / "a");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_code(), EEXIST);
}

TEST(Files, RenameReplacesAnEmptyDirectoryButNotAFullOne) {
  testing::TempDir dir;
  ASSERT_TRUE(platform::make_dirs(dir / "src" / "x"));
  ASSERT_TRUE(platform::make_dir(dir / "empty"));
  ASSERT_TRUE(platform::make_dirs(dir / "full" / "y"));
  EXPECT_FALSE(platform::rename(dir / "src", dir / "full"));
  ASSERT_TRUE(platform::rename(dir / "src", dir / "empty"));
  EXPECT_TRUE(platform::is_dir(dir / "empty" / "x"));
}

TEST(Files, RemoveAllTakesTreesAndIgnoresMissingPaths) {
  testing::TempDir dir;
  ASSERT_TRUE(platform::make_dirs(dir / "a" / "b"));
  ASSERT_TRUE(platform::write_file(dir / "a" / "b" / "f", "x"));
  EXPECT_TRUE(platform::remove_all(dir / "a"));
  EXPECT_FALSE(platform::exists(dir / "a"));
  EXPECT_TRUE(platform::remove_all(dir / "a"));
}

TEST(Files, MissingFileIsNotFound) {
  auto fd = platform::open_read("/nonexistent/veltro");
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().os_code(), ENOENT);
}

TEST(Files, SizeOfFollowsLinksAndIsNothingWhenUnreadable) {
  testing::TempDir dir;
  ASSERT_TRUE(platform::write_file(dir / "f", "12345"));
  std::filesystem::create_symlink(dir / "f", dir / "link");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_EQ(platform::size_of(dir / "f"), 5u);
  EXPECT_EQ(platform::size_of(dir / "link"), 5u);
  EXPECT_EQ(platform::size_of(dir / "dangling"), std::nullopt);
  EXPECT_EQ(platform::size_of(dir / "missing"), std::nullopt);
}

TEST(Files, MemoryFileOpensByItsProcPath) {
  auto fd = platform::create_memory_file("test");
  ASSERT_TRUE(fd) << fd.error().full();
  ASSERT_TRUE(platform::write_all(fd->get(), "in memory"));
  auto text = platform::read_file("/proc/self/fd/" + std::to_string(fd->get()));
  EXPECT_EQ(text.value(), "in memory");
}

}  // namespace
}  // namespace platform
