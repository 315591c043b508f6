#include "brisq/index_files/index_install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "brisq/index_files/disk_index.hpp"
#include "brisq/testing/index_fixture.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisq {
namespace {

using namespace brisq::testing;
using platform::testing::TempDir;
namespace fs = std::filesystem;

// A finished but uninstalled index: written elsewhere, then moved to a staging name.
IndexDirectory staged(const fs::path& cache, const CommitId& commit,
                      std::vector<std::string> paths) {
  TempDir scratch;
  auto written = write_index(scratch.path(), commit, std::move(paths));
  IndexDirectory dir = index_directory_for(cache, commit);
  dir.staging_path = cache / staging_dir_name(commit);
  EXPECT_TRUE(platform::make_dirs(cache));
  EXPECT_TRUE(platform::rename(written.final_path, *dir.staging_path));
  return dir;
}

TEST(FinalizeStaging, TheFirstInstallWinsAndLaterOnesLeaveNoStaging) {
  TempDir tmp;
  auto first = staged(tmp.path(), commit_of(7), {"a"});
  auto second = staged(tmp.path(), commit_of(7), {"a", "b"});
  for (auto dir : {first, second}) {
    auto installed = finalize_staging(dir);
    ASSERT_TRUE(installed) << installed.error().full();
    EXPECT_EQ(installed->final_path, dir.final_path);
    EXPECT_FALSE(installed->staging_path);
  }
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{to_hex(commit_of(7))});
  EXPECT_EQ(open_cached_index(tmp.path(), commit_of(7))->document_count, 1u);
}

TEST(FinalizeStaging, ACacheRemovedMeanwhileIsAnErrorAndLeavesNothing) {
  TempDir tmp;
  auto dir = staged(tmp / "cache", commit_of(7), {"a"});
  dir.final_path = tmp / "gone" / to_hex(commit_of(7));
  auto installed = finalize_staging(dir);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().os_code(), ENOENT);
  EXPECT_EQ(names_in(tmp / "cache"), std::vector<std::string>{});
}

TEST(CommitIndex, InstallsWhenTheOldIndexVanishedAndKeepsAFullOne) {
  TempDir tmp;
  auto dir = staged(tmp.path(), commit_of(7), {"a", "b"});
  auto installed = commit_index(dir, tmp.path(), commit_of(7));
  ASSERT_TRUE(installed) << installed.error().full();
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{to_hex(commit_of(7))});

  // A full index is there now: the next one is dropped.
  auto late = staged(tmp.path(), commit_of(7), {"c"});
  ASSERT_TRUE(commit_index(late, tmp.path(), commit_of(7)));
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{to_hex(commit_of(7))});
  EXPECT_EQ(open_cached_index(tmp.path(), commit_of(7))->document_count, 2u);
}

// Sets or clears the immutable flag of a file; false where the file system has none.
bool set_immutable(const fs::path& file, bool on) {
  platform::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  int flags = 0;
  if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

TEST(CommitIndex, ADependentThatCannotBeRemovedIsAnError) {
  TempDir tmp;
  CommitId commit = commit_of(0xAA);
  auto layered = write_index(tmp.path(), commit, {"old.rs"}, {}, commit_of(0x01));
  auto dependent = write_index(tmp.path(), commit_of(0xBB), {"x.rs"}, {}, commit);
  if (!set_immutable(dependent.index_path(), true))
    GTEST_SKIP() << "no immutable files here, so no removal can be made to fail";
  auto dir = staged(tmp.path(), commit, {"new.rs"});
  auto installed = commit_index(dir, tmp.path(), commit);
  EXPECT_TRUE(set_immutable(dependent.index_path(), false));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text(),
            fmt::format("remove the index {} layered on the one being replaced",
                        to_hex(commit_of(0xBB))));
  // The old index stays and the new one is gone with its staging directory.
  EXPECT_EQ(names_in(tmp.path()),
            (std::vector<std::string>{to_hex(commit), to_hex(commit_of(0xBB))}));
  EXPECT_EQ((*open_disk_index(layered))->document_count(), 1u);
}

// Several processes install the same commit at once: all succeed, one index remains.
TEST(WriteDiskIndex, ConcurrentWritersOfOneCommitAllSucceed) {
  for (int round = 0; round < 5; ++round) {
    TempDir tmp;
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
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
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{to_hex(commit_of(0x5A))});
    auto cached = open_cached_index(tmp.path(), commit_of(0x5A));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->document_count, 2u);
  }
}

// A writer killed anywhere leaves a cache in which the next build succeeds.
TEST(WriteDiskIndex, AWriterKilledAnywhereDoesNotSpoilTheCache) {
  TempDir tmp;
  std::vector<std::string> paths;
  for (int i = 0; i < 2000; ++i) paths.push_back("src/module" + std::to_string(i) + "/file.rs");
  Lists lists;
  for (uint32_t h = 0; h < 20000; ++h) lists.push_back({h, {h % 2000, (h * 31) % 2000}});
  CommitId commit = commit_of(0x77);
  std::mt19937_64 rng(99);
  for (int round = 0; round < 12; ++round) {
    (void)platform::remove_all(tmp / to_hex(commit));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto written = write_disk_index(tmp.path(), commit, 1, paths, stream(lists), kHasher);
      ::_exit(written ? 0 : 1);
    }
    // The kill lands anywhere from before the start to after the end.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    auto cached = open_cached_index(tmp.path(), commit);
    if (!cached) {
      auto written = write_disk_index(tmp.path(), commit, 1, paths, stream(lists), kHasher);
      ASSERT_TRUE(written) << written.error().full();
      cached = open_cached_index(tmp.path(), commit);
    }
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->document_count, paths.size());
  }
}

}  // namespace
}  // namespace brisq
