/*
 * Checks MappedOutput::map, which takes a read-write descriptor and a size and yields an error, an
 * empty value that leaves the caller to ordinary writes, or a map whose bytes become the file's
 * content, and that neither release nor finish loses a written byte.
 */
#include "platform/mapped_output.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform {
namespace {

TEST(MappedOutput, BytesWrittenThroughTheMapAreTheFile) {
  testing::TempDir dir;
  ASSERT_TRUE(write_file(dir / "out", "an older and longer content"));
  auto fd = create_truncate_read_write(dir / "out");
  ASSERT_TRUE(fd.has_value());
  {
    auto output = MappedOutput::map(std::move(*fd), 5);
    ASSERT_TRUE(output.has_value()) << output.error().text();
    // An empty inner value is a refusal rather than an error, as the /dev/null test below shows.
    ASSERT_TRUE(output->has_value()) << "ext4 and tmpfs reserve blocks";
    std::span<std::byte> bytes = (*output)->bytes();
    ASSERT_EQ(bytes.size(), 5u);
    std::memcpy(bytes.data() + 3, "lo", 2);
    std::memcpy(bytes.data(), "hel", 3);
  }
  // The descriptor was opened with truncation, so all five bytes of the file come from the map,
  // written in two pieces and out of order.
  EXPECT_EQ(*read_file(dir / "out"), "hello");
}

TEST(MappedOutput, ReleasedPagesKeepWhatWasWrittenThere) {
  // Released ranges: ragged ends, one below the size worth releasing, the whole map.
  struct Case {
    size_t offset, length;
  };
  // 3 MiB + 1234 = 3,146,962 bytes, so the map ends in a partly used page.
  constexpr size_t kSize = (size_t{3} << 20) + 1234;
  // The first range runs from 100 to 2,097,257, starting and ending inside pages.
  for (Case release : {Case{100, (size_t{2} << 20) + 5}, Case{4096, 4096}, Case{0, kSize}}) {
    testing::TempDir dir;
    auto fd = create_truncate_read_write(dir / "out");
    ASSERT_TRUE(fd.has_value());
    std::string expected(kSize, '\0');
    // 4096 is 2 more than a multiple of 23, so neighbouring pages hold different bytes and a page
    // read back from the wrong place would show.
    for (size_t i = 0; i < kSize; ++i) expected[i] = static_cast<char>('a' + i % 23);
    {
      auto output = MappedOutput::map(std::move(*fd), kSize);
      ASSERT_TRUE(output.has_value() && output->has_value());
      std::span<std::byte> bytes = (*output)->bytes();
      std::memcpy(bytes.data(), expected.data(), kSize);
      (*output)->release(release.offset, release.length);
      // Read back through the map, then written again after the release.
      EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), kSize), 0);
      // Writing after the release shows the map stays writable there.
      bytes[kSize - 1] = std::byte{'!'};
      expected[kSize - 1] = '!';
      ASSERT_TRUE((*output)->finish());
    }
    EXPECT_TRUE(*read_file(dir / "out") == expected) << release.offset;
  }
}

TEST(MappedOutput, ADeviceIsLeftToTheOrdinaryWrite) {
  // /dev/null opens read-write, but map returns success with no value, so the caller writes
  // through the descriptor as usual.
  auto fd = create_truncate_read_write("/dev/null");
  ASSERT_TRUE(fd.has_value());
  auto output = MappedOutput::map(std::move(*fd), 5);
  ASSERT_TRUE(output.has_value());
  EXPECT_FALSE(output->has_value());
}

}  // namespace
}  // namespace platform
