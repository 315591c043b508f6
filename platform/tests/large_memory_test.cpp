/*
 * Checks that LargeMemory gives zero-filled, writable memory at least as large as asked, aligned
 * to 2 MiB once the request reaches that size, and that a move hands the pointer over and leaves
 * the source holding null.
 */
#include "platform/large_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace platform {
namespace {

TEST(LargeMemory, GivesZeroedWritableMemoryOfAtLeastTheSizeAsked) {
  constexpr size_t kHuge = size_t{2} << 20;
  struct Case {
    size_t bytes;
    bool huge_aligned;
  } cases[] = {{1, false}, {4096, false}, {kHuge - 1, false}, {kHuge, true}, {5 * kHuge + 3, true}};
  for (const Case& c : cases) {
    LargeMemory memory(c.bytes);
    ASSERT_NE(memory.data(), nullptr) << c.bytes;
    EXPECT_GE(memory.size(), c.bytes);
    auto* bytes = static_cast<unsigned char*>(memory.data());
    size_t nonzero = 0;
    // Samples every 997th byte rather than all of them; for 5 * kHuge + 3 = 10,485,763 bytes that
    // is about 10,500 reads.
    for (size_t i = 0; i < c.bytes; i += 997) nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0u) << c.bytes;
    std::memset(bytes, 0xAB, c.bytes);
    EXPECT_EQ(bytes[c.bytes - 1], 0xAB);
    if (c.huge_aligned) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % kHuge, 0u) << c.bytes;
    }
  }
}

TEST(LargeMemory, MovesOwnership) {
  LargeMemory first(size_t{3} << 20);
  void* data = first.data();
  LargeMemory second(std::move(first));
  EXPECT_EQ(second.data(), data);
  EXPECT_EQ(first.data(), nullptr);
  LargeMemory empty;
  EXPECT_EQ(empty.data(), nullptr);
  empty = std::move(second);
  EXPECT_EQ(empty.data(), data);
}

}  // namespace
}  // namespace platform
