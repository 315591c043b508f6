/*
 * Tests three helpers on files in a fresh temporary folder that each test makes for itself.
 * list_dir must set separate folder and link flags for each entry. file_times must read back the
 * times that utime set. MappedFile must map a five-byte file, move its mapping to another object,
 * and handle an empty file.
 */
#include "platform/dir.hpp"

#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>

#include "platform/mmap.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform {
namespace {

TEST(ListDir, TellsDirectoriesFromLinksToThem) {
  testing::TempDir dir;
  ASSERT_TRUE(platform::make_dir(dir / "sub"));
  ASSERT_TRUE(platform::write_file(dir / "file", "x"));
  std::filesystem::create_directory_symlink(dir / "sub", dir / "link");
  auto entries = list_dir(dir.path());
  ASSERT_TRUE(entries);
  // Sorting by name lets the checks index the entries directly: file, link, sub.
  std::sort(entries->begin(), entries->end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "file");
  EXPECT_FALSE((*entries)[0].is_dir || (*entries)[0].is_symlink);
  EXPECT_EQ((*entries)[1].name, "link");
  // A link to a folder counts as a link and not as a folder, so its flags describe the entry
  // itself.
  EXPECT_TRUE((*entries)[1].is_symlink && !(*entries)[1].is_dir);
  EXPECT_EQ((*entries)[2].name, "sub");
  EXPECT_TRUE((*entries)[2].is_dir && !(*entries)[2].is_symlink);

  EXPECT_TRUE(platform::is_regular_file(dir / "file"));
  EXPECT_FALSE(platform::is_regular_file(dir / "link"));
  EXPECT_EQ(list_dir(dir / "missing").error().os_code(), ENOENT);
}

TEST(FileTimes, ReportsAccessAndModificationTimes) {
  testing::TempDir dir;
  ASSERT_TRUE(platform::write_file(dir / "f", "x"));
  // Access time 1000 and modification time 2000 differ, so reading them back swapped would fail.
  struct utimbuf times {
    1000, 2000
  };
  ASSERT_EQ(::utime((dir / "f").c_str(), &times), 0);
  auto read = file_times(dir / "f");
  ASSERT_TRUE(read);
  using std::chrono::system_clock;
  EXPECT_EQ(read->accessed, system_clock::from_time_t(1000));
  EXPECT_EQ(read->modified, system_clock::from_time_t(2000));
  EXPECT_FALSE(file_times(dir / "missing"));
}

TEST(MappedFile, MapsAWholeFileAndAnEmptyOneWithoutMapping) {
  testing::TempDir dir;
  ASSERT_TRUE(platform::write_file(dir / "data", "hello"));
  ASSERT_TRUE(platform::write_file(dir / "empty", ""));
  auto fd = open_read(dir / "data");
  auto mapped = MappedFile::map_read(fd->get());
  ASSERT_TRUE(mapped);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->bytes().data()), mapped->size()),
            "hello");
  MappedFile moved = std::move(*mapped);
  EXPECT_EQ(moved.size(), 5u);
  // The moved-from object reports size 0 once the mapping has passed to moved.
  EXPECT_EQ(mapped->size(), 0u);

  auto empty_fd = open_read(dir / "empty");
  auto empty = MappedFile::map_read(empty_fd->get());
  ASSERT_TRUE(empty);
  // A zero-length file still yields a result rather than an error, with no bytes.
  EXPECT_TRUE(empty->bytes().empty());
}

}  // namespace
}  // namespace platform
