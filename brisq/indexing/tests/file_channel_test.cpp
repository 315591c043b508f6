#include "brisq/indexing/file_channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace brisq {
namespace {

TEST(FileChannel, EveryEntryReachesExactlyOneReceiver) {
  // Small capacities keep the sender waiting on a full channel most of the time.
  for (size_t capacity : {1, 2, 3, 4, 256}) {
    SCOPED_TRACE(capacity);
    FileChannel channel(capacity);
    constexpr int kEntries = 5000;
    std::vector<std::atomic<int>> seen(kEntries);
    std::vector<std::thread> receivers;
    for (int r = 0; r < 3; ++r) {
      receivers.emplace_back([&] {
        while (auto entry = channel.receive()) seen[std::stoi(entry->path)]++;
      });
    }
    for (int i = 0; i < kEntries; ++i) ASSERT_TRUE(channel.send({{}, std::to_string(i)}));
    channel.close();
    for (auto& t : receivers) t.join();
    for (int i = 0; i < kEntries; ++i) EXPECT_EQ(seen[i], 1) << i;
    EXPECT_FALSE(channel.receive());  // closed and empty stays ended
  }
}

TEST(FileChannel, CloseLetsReceiversDrainInOrder) {
  FileChannel channel;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(channel.send({{}, std::to_string(i)}));
  channel.close();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(channel.receive()->path, std::to_string(i));
  EXPECT_FALSE(channel.receive());
}

TEST(FileChannel, CancelReleasesASenderWaitingOnAFullChannel) {
  FileChannel channel(2);
  ASSERT_TRUE(channel.send({{}, "a"}));
  ASSERT_TRUE(channel.send({{}, "b"}));
  // Full and nobody receives: this send can only end through the cancel.
  std::atomic<int> result = -1;
  std::thread sender([&] { result = channel.send({{}, "c"}) ? 1 : 0; });
  channel.cancel();
  sender.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(channel.receive());  // queued entries are dropped
  EXPECT_FALSE(channel.send({{}, "d"}));
}

}  // namespace
}  // namespace brisq
