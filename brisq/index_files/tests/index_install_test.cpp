/*
 * Tests how a finished index is installed into a cache directory and what the cache holds
 * afterwards. The staged helper writes an index in a scratch directory and renames it to a staging
 * name under the cache, which gives finalize_staging and commit_index the state they start from.
 * The cases check several things: the first install of a commit wins, a cache deleted after it was
 * opened gives ENOENT, an index layered on the replaced one that cannot be removed makes
 * commit_index fail with the old index kept, and forked processes writing one commit all succeed
 * with a single directory left.
 */
#include "brisq/index_files/index_install.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "brisq/index_files/disk_index.hpp"
#include "brisq/testing/index_fixture.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/undeletable_file.hpp"

namespace brisq {
namespace {

using platform::testing::must;

using namespace brisq::testing;
using platform::testing::TempDir;
using platform::testing::UndeletableFile;
namespace fs = std::filesystem;

// A finished but uninstalled index: written elsewhere, then moved to a staging name.
IndexDirectory staged(const fs::path& cache, const CommitId& commit,
                      std::vector<std::string> paths) {
  // The scratch directory is deleted when this function returns, so the written index has to be
  // renamed out of it before then.
  TempDir scratch;
  auto written = write_index(scratch.path(), commit, std::move(paths));
  IndexDirectory dir = index_directory_for(cache, commit);
  // Setting staging_path is what marks the directory as staged rather than already installed.
  dir.staging_path = cache / staging_dir_name(commit);
  // The cache may not exist yet, as with tmp / "cache" below, and the rename needs its parent.
  EXPECT_TRUE(platform::make_dirs(cache));
  EXPECT_TRUE(platform::rename(written.final_path, *dir.staging_path));
  return dir;
}

TEST(FinalizeStaging, TheFirstInstallWinsAndLaterOnesLeaveNoStaging) {
  TempDir tmp;
  auto first = staged(tmp.path(), commit_of(7), {"a"});
  auto second = staged(tmp.path(), commit_of(7), {"a", "b"});
  // Both staged directories share one final path because they are for the same commit, so the
  // second install finds that final directory already present.
  for (auto dir : {first, second}) {
    auto installed = finalize_staging(dir, tmp.held());
    ASSERT_TRUE(installed) << installed.error().full();
    EXPECT_EQ(installed->final_path, dir.final_path);
    EXPECT_FALSE(installed->staging_path);
  }
  // Only the final directory is left, which shows that the second install also removed its staging
  // directory.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{to_hex(commit_of(7))});
  // One document means the first index, with paths {"a"}, is the one kept, not the later {"a",
  // "b"}.
  EXPECT_EQ(open_cached_index(tmp.path(), commit_of(7))->document_count, 1u);
}

TEST(FinalizeStaging, ACacheRemovedMeanwhileIsAnErrorAndLeavesNothing) {
  TempDir tmp;
  auto dir = staged(tmp / "cache", commit_of(7), {"a"});
  // The handle is opened before the directory is deleted, so the install works through a handle
  // whose directory no longer exists.
  auto cache = must(platform::HeldDir::open(tmp / "cache"));
  must(platform::remove_all(tmp / "cache"));
  auto installed = finalize_staging(dir, cache);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().os_code(), ENOENT);
  // The cache went with remove_all, and the failed install must not have recreated it or left a
  // staging directory.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
}

TEST(CommitIndex, InstallsWhenTheOldIndexVanishedAndKeepsAFullOne) {
  TempDir tmp;
  auto dir = staged(tmp.path(), commit_of(7), {"a", "b"});
  auto installed = commit_index(dir, tmp.held(), commit_of(7));
  ASSERT_TRUE(installed) << installed.error().full();
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{to_hex(commit_of(7))});

  // A full index is there now: the next one is dropped.
  auto late = staged(tmp.path(), commit_of(7), {"c"});
  // commit_index still reports success when it drops the late index.
  ASSERT_TRUE(commit_index(late, tmp.held(), commit_of(7)));
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{to_hex(commit_of(7))});
  // Two documents show that the first index, {"a", "b"}, survived rather than the late {"c"}.
  EXPECT_EQ(open_cached_index(tmp.path(), commit_of(7))->document_count, 2u);
}

TEST(CommitIndex, ADependentThatCannotBeRemovedIsAnError) {
  TempDir tmp;
  CommitId commit = commit_of(0xAA);
  // A layered index for commit, based on commit_of(0x01), and below it one for 0xBB based on
  // commit: installing a full index for commit has to remove the 0xBB one.
  auto layered = write_index(tmp.path(), commit, {"old.rs"}, {}, commit_of(0x01));
  auto dependent = write_index(tmp.path(), commit_of(0xBB), {"x.rs"}, {}, commit);
  UndeletableFile undeletable(dependent.index_path());
  // Without a way to block deletion the failure path cannot be reached, so the case is skipped.
  if (!undeletable.blocked())
    GTEST_SKIP() << "root on a file system without immutable files: no removal can fail";
  auto dir = staged(tmp.path(), commit, {"new.rs"});
  auto installed = commit_index(dir, tmp.held(), commit);
  // Released before the assertions so that an early return from a failed ASSERT still lets TempDir
  // delete the file.
  undeletable.release();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text(),
            fmt::format("remove the index {} layered on the one being replaced",
                        to_hex(commit_of(0xBB))));
  // The old index stays and the new one is gone with its staging directory.
  EXPECT_EQ(names_in(tmp.path()),
            (std::vector<std::string>{to_hex(commit), to_hex(commit_of(0xBB))}));
  // The layered index that was about to be replaced still opens and holds its single document,
  // old.rs.
  EXPECT_EQ(must(open_disk_index(layered))->document_count(), 1u);
}

// Several processes install the same commit at once: all succeed, one index remains.
TEST(WriteDiskIndex, ConcurrentWritersOfOneCommitAllSucceed) {
  // Five rounds give the race between writers more than one chance to show.
  for (int round = 0; round < 5; ++round) {
    TempDir tmp;
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
      // Each child runs write_disk_index in a process of its own, so the writers contend through
      // the file system only.
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        auto written = write_disk_index(tmp.path(), commit_of(0x5A), 3, {"a.rs", "b.rs"},
                                        stream({{1, {0, 1}}, {2, {1}}}), kHasher);
        ::_exit(written ? 0 : 1);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // A child that crashed or returned 1 fails here, so every writer must have succeeded.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // However the race went, exactly one directory is left, named by the commit's hex, with no
    // staging leftovers.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{to_hex(commit_of(0x5A))});
    auto cached = open_cached_index(tmp.path(), commit_of(0x5A));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->document_count, 2u);
  }
}

}  // namespace
}  // namespace brisq
