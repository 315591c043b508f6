#include "brisq/brisqctl/leftover_dirs.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "brisq/index_files/disk_index.hpp"
#include "brisq/owned_dirs.hpp"
#include "brisq/testing/index_fixture.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisqctl {
namespace {

using namespace brisq;
using namespace brisq::testing;
using platform::testing::TempDir;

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
  // Whatever the kills left, the sweep of dead owners' directories removes it.
  EXPECT_TRUE(sweep_leftover_dirs(tmp.held()).empty());
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{to_hex(commit)});
}

TEST(SweepLeftoverDirs, RemovesOnlyDirectoriesNobodyOwns) {
  TempDir tmp;
  std::string hex = to_hex(commit_of(3));
  const platform::HeldDir cache = tmp.held();
  auto live = tmp / (hex + ".staging.1.2");
  ASSERT_TRUE(create_owned_dir(cache, live.filename()));
  // Dead owners: lock files nobody holds.
  for (std::string name :
       {hex + ".staging.7.8", hex + ".replaced.7.9", std::string("brisq-spill-a1B2c3")}) {
    ASSERT_TRUE(platform::make_dirs(tmp / name / "sub"));
    ASSERT_TRUE(platform::write_file(tmp / (name + ".lock"), ""));
  }
  ASSERT_TRUE(platform::write_file(tmp / "brisq-spill-LONELY.lock", ""));
  // Not a build's: other names, and build.lock itself, free as it is.
  ASSERT_TRUE(platform::write_file(tmp / "build.lock", ""));
  ASSERT_TRUE(platform::make_dirs(tmp / "brisq-spill-toolong"));
  ASSERT_TRUE(platform::write_file(tmp / "brisq-spill-toolong.lock", ""));
  ASSERT_TRUE(platform::make_dirs(tmp / (hex + ".staging.x.1")));
  ASSERT_TRUE(platform::write_file(tmp / (hex + ".staging.x.1.lock"), ""));

  EXPECT_TRUE(sweep_leftover_dirs(cache).empty());
  EXPECT_EQ(
      names_in(tmp.path()),
      (std::vector<std::string>{hex + ".staging.1.2", hex + ".staging.1.2.lock",
                                hex + ".staging.x.1", hex + ".staging.x.1.lock",
                                "brisq-spill-toolong", "brisq-spill-toolong.lock", "build.lock"}));
  // Published, the directory keeps nothing of its owner.
  ASSERT_TRUE(platform::write_file(live / "metadata.json", "{}"));
  ASSERT_TRUE(publish_owned_dir(cache, live.filename(), hex));
  EXPECT_EQ(names_in(tmp / hex), std::vector<std::string>{"metadata.json"});
  EXPECT_FALSE(platform::exists(tmp / (hex + ".staging.1.2.lock")));
}

// Root sweeps only its own builds' leftovers: another user's, dead or not, stay theirs, and
// so does another user's folder under the name of a dead build of root's.
TEST(SweepLeftoverDirs, RootLeavesAnotherUsersLeftoversAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing files to another user needs root";
  TempDir tmp;
  for (std::string name : {"brisq-spill-Roots1", "brisq-spill-Other1", "brisq-spill-Other2"}) {
    ASSERT_TRUE(platform::make_dirs(tmp / name / "sub"));
    ASSERT_TRUE(platform::write_file(tmp / (name + ".lock"), ""));
  }
  for (const char* entry : {"brisq-spill-Other1", "brisq-spill-Other1/sub",
                            "brisq-spill-Other1.lock", "brisq-spill-Other2"}) {
    ASSERT_EQ(::lchown((tmp / entry).c_str(), 4242, 4242), 0);
  }
  EXPECT_TRUE(sweep_leftover_dirs(tmp.held()).empty());
  EXPECT_EQ(names_in(tmp.path()),
            (std::vector<std::string>{"brisq-spill-Other1", "brisq-spill-Other1.lock",
                                      "brisq-spill-Other2", "brisq-spill-Other2.lock"}));
}

}  // namespace
}  // namespace brisqctl
