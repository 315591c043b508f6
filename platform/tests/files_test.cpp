#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/testing/must.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform {
namespace {

using platform::testing::must;

TEST(Files, WriteReadAndCreateNewRefusesAnExistingFile) {
  testing::TempDir dir;
  ASSERT_TRUE(platform::write_file(dir / "a", "hello"));
  EXPECT_EQ(must(platform::read_file(dir / "a")), "hello");
  auto again = platform::create_new(dir / "a");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_code(), EEXIST);
}

TEST(Files, CreateFileWholeWritesOnlyWhereNothingIsNamed) {
  testing::TempDir dir;
  ASSERT_TRUE(platform::create_file_whole(dir / "run", "#!/bin/sh\n", 0755));
  EXPECT_EQ(platform::read_file(dir / "run").value_or(""), "#!/bin/sh\n");
  EXPECT_NE(std::filesystem::status(dir / "run").permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none);
  // Anything of the name, a link that leads nowhere too, is EEXIST and stays as it was.
  ASSERT_TRUE(platform::make_dir(dir / "folder"));
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  for (const char* taken : {"run", "folder", "dangling"}) {
    auto again = platform::create_file_whole(dir / taken, "other");
    ASSERT_FALSE(again) << taken;
    EXPECT_EQ(again.error().os_code(), EEXIST) << taken;
  }
  EXPECT_EQ(platform::read_file(dir / "run").value_or(""), "#!/bin/sh\n");
  EXPECT_FALSE(platform::exists(dir / "missing"));
  auto no_folder = platform::create_file_whole(dir / "none" / "file", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().os_code(), ENOENT);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 3u);  // run, folder, dangling: nothing left over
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
  EXPECT_EQ(must(text), "in memory");
}

}  // namespace
}  // namespace platform
