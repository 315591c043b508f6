/*
 * Tests for lock_index_cache. It locks build.lock in a held cache folder for as long as the
 * returned value lives, and it leaves the file's contents as they are. When it can't lock, it
 * prints a warning to stderr and returns no lock, so the build goes on. The cases cover a cache
 * folder removed after it was opened, and root meeting a lock file owned by another user.
 */
#include "brisq/brisqctl/build_lock.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "platform/lock.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisqctl {
namespace {

using platform::testing::must;

TEST(BuildLock, HeldWhileAliveAndLeavesTheFileUntouched) {
  platform::testing::TempDir cache;
  ASSERT_TRUE(platform::write_file(cache / "build.lock", "keep"));
  {
    auto lock = lock_index_cache(cache.held());
    ASSERT_TRUE(lock.has_value());
    auto other = platform::open_or_create(cache / "build.lock");
    ASSERT_TRUE(other);
    // A separate open of the same file finds it busy, so the lock holds across descriptors, not
    // just on the one inside the returned value.
    EXPECT_EQ(must(platform::try_lock_exclusive(other->get())), platform::LockAttempt::busy);
  }
  auto other = platform::open_or_create(cache / "build.lock");
  // Leaving the block dropped the lock, so it is free again, and "keep" shows the lock neither
  // truncated nor rewrote the file.
  EXPECT_EQ(must(platform::try_lock_exclusive(other->get())), platform::LockAttempt::acquired);
  EXPECT_EQ(must(platform::read_file(cache / "build.lock")), "keep");
}

TEST(BuildLock, ACacheRemovedOnceHeldWarnsAndGoesOnUnlocked) {
  platform::testing::TempDir dir;
  must(platform::make_dir(dir / "missing"));
  // The folder is held open before it is removed, so lock_index_cache gets a handle whose path no
  // longer exists.
  auto held = must(platform::HeldDir::open(dir / "missing"));
  must(platform::remove_all(dir / "missing"));
  testing::internal::CaptureStderr();
  auto lock = lock_index_cache(held);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(lock.has_value());
  EXPECT_EQ(err, "Warning: could not lock the index cache at " + (dir / "missing").string() +
                     " (No such file or directory (os error 2)); building without waiting for "
                     "other builds\n");
  // A failed lock makes nothing: the removed folder is not created again.
  EXPECT_FALSE(platform::exists(dir / "missing"));
}

// Whoever holds build.lock makes the builds wait: root uses none of another user's, who
// could hold it for ever, and builds without it.
TEST(BuildLock, RootUsesNoLockFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
  platform::testing::TempDir cache;
  ASSERT_TRUE(platform::write_file(cache / "build.lock", ""));
  // Giving the file to uid 4242 makes its owner differ from root.
  ASSERT_EQ(::chown((cache / "build.lock").c_str(), 4242, 4242), 0);
  testing::internal::CaptureStderr();
  auto lock = lock_index_cache(cache.held());
  std::string err = testing::internal::GetCapturedStderr();
  // Here the reason is ownership, not an OS error, so the warning carries its own text in the
  // parentheses.
  EXPECT_FALSE(lock.has_value());
  EXPECT_EQ(err, "Warning: could not lock the index cache at " + cache.path().string() +
                     " (build.lock is another user's); building without waiting for other "
                     "builds\n");
}

}  // namespace
}  // namespace brisqctl
