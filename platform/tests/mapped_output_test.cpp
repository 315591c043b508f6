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
  auto fd = MappedOutput::create_file(dir / "out");
  ASSERT_TRUE(fd.has_value());
  {
    auto output = MappedOutput::map(std::move(*fd), 5);
    ASSERT_TRUE(output.has_value()) << output.error().text();
    ASSERT_TRUE(output->has_value()) << "ext4 and tmpfs reserve blocks";
    std::span<std::byte> bytes = (*output)->bytes();
    ASSERT_EQ(bytes.size(), 5u);
    std::memcpy(bytes.data() + 3, "lo", 2);
    std::memcpy(bytes.data(), "hel", 3);
  }
  EXPECT_EQ(*read_file(dir / "out"), "hello");
}

TEST(MappedOutput, ADeviceIsLeftToTheOrdinaryWrite) {
  auto fd = MappedOutput::create_file("/dev/null");
  ASSERT_TRUE(fd.has_value());
  auto output = MappedOutput::map(std::move(*fd), 5);
  ASSERT_TRUE(output.has_value());
  EXPECT_FALSE(output->has_value());
}

}  // namespace
}  // namespace platform
