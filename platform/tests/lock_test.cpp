#include "platform/lock.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/files.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform {
namespace {

using platform::testing::must;

// flock belongs to the open file description, so two opens in one process contend
// exactly as two processes do.
TEST(Lock, SecondOpenIsBusyUntilTheFirstCloses) {
  testing::TempDir dir;
  auto first = open_or_create(dir / "build.lock");
  auto second = open_or_create(dir / "build.lock");
  ASSERT_TRUE(first && second);

  ASSERT_EQ(must(try_lock_exclusive(first->get())), LockAttempt::acquired);
  EXPECT_EQ(must(try_lock_exclusive(second->get())), LockAttempt::busy);

  std::thread waiter([&] { EXPECT_TRUE(lock_exclusive(second->get())); });
  first->reset();  // closing releases the lock and wakes the waiter
  waiter.join();

  auto third = open_or_create(dir / "build.lock");
  ASSERT_TRUE(third);
  EXPECT_EQ(must(try_lock_exclusive(third->get())), LockAttempt::busy);
}

TEST(Lock, BadDescriptorIsAnOsError) {
  auto attempt = try_lock_exclusive(-1);
  ASSERT_FALSE(attempt);
  EXPECT_EQ(attempt.error().os_code(), EBADF);
  EXPECT_FALSE(lock_exclusive(-1));
}

}  // namespace
}  // namespace platform
