/*
 * Tests process collection against live processes: a ProcessTree forks one child that forks two
 * leaves, and the tests read that tree and the test process itself. The first test calls
 * CollectProcesses end to end. The second takes a snapshot with RefreshProcessTable, walks it with
 * CollectDescendants, then kills the root before calling QueryProcess. The last feeds hand-built
 * tables to QueryProcess to check its fallbacks for a missing parent and name.
 */
#include "veltro-proclist/collect_processes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/error.hpp"

namespace veltro_proclist {
namespace {

using Ids = std::vector<uint32_t>;

// A forked child with two forked children of its own, all waiting to be killed. The
// child reaps its children, so killing them ends it too.
class ProcessTree {
 public:
  // The pipe is a handshake: the parent blocks in read until the child has forked both leaves and
  // written their ids, so no test sees a half-built tree.
  ProcessTree() {
    int ready[2];
    if (::pipe(ready) != 0) platform::fatal("pipe failed");
    root_ = ::fork();
    if (root_ < 0) platform::fatal("fork failed");
    if (root_ == 0) {
      pid_t leaves[2];
      for (pid_t& leaf : leaves) {
        leaf = ::fork();
        if (leaf == 0) {
          // pause returns only when a handled signal arrives, so the loop keeps each leaf alive
          // until the SIGKILL from the destructor.
          for (;;) ::pause();
        }
      }
      if (::write(ready[1], leaves, sizeof leaves) != sizeof leaves) ::_exit(1);
      // Reaps children while wait finds one and retries when a signal interrupts it; it stops once
      // wait fails for any other reason, such as no children left.
      while (::wait(nullptr) > 0 || errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    if (::read(ready[0], leaves_, sizeof leaves_) != sizeof leaves_) platform::fatal("no tree");
    ::close(ready[0]);
    // Sorted so that leaf(0) is the smaller id, which is the order the tests expect the two
    // siblings to be reported in.
    std::sort(std::begin(leaves_), std::end(leaves_));
  }
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;
  ~ProcessTree() {
    for (pid_t leaf : leaves_) ::kill(leaf, SIGKILL);
    ::kill(root_, SIGKILL);
    ::waitpid(root_, nullptr, 0);
  }

  uint32_t root() const { return static_cast<uint32_t>(root_); }
  uint32_t leaf(int i) const { return static_cast<uint32_t>(leaves_[i]); }
  // Kills the root alone and reaps it; its children live on.
  void end_root() {
    ::kill(root_, SIGKILL);
    ::waitpid(root_, nullptr, 0);
  }

 private:
  pid_t root_ = -1;
  pid_t leaves_[2] = {-1, -1};
};

Ids PidsOf(const std::vector<ProcessRecord>& records) {
  Ids pids;
  for (const auto& r : records) pids.push_back(r.pid);
  return pids;
}

TEST(CollectProcesses, ReportsATreeInWalkOrderWithTableFields) {
  ProcessTree tree;
  const uint32_t self = static_cast<uint32_t>(::getpid());
  // The test process is checked against values obtained independently: its id, getppid and a
  // nonzero memory figure.
  auto mine = CollectProcesses(Ids{self});
  ASSERT_FALSE(mine.empty());
  ASSERT_EQ(mine[0].pid, self);
  EXPECT_EQ(mine[0].ppid, static_cast<uint32_t>(::getppid()));
  EXPECT_NE(mine[0].name, "<unknown>");
  EXPECT_GE(mine[0].memMiB, 1u);

  // A root that no process has, root 0 and a repeated root add nothing.
  auto records = CollectProcesses(Ids{4000000000u, tree.root(), 0, tree.root()});
  // Root first, then both leaves, each exactly once, so the bogus, zero and repeated roots added
  // nothing.
  ASSERT_EQ(PidsOf(records), (Ids{tree.root(), tree.leaf(0), tree.leaf(1)}));
  EXPECT_EQ(records[0].ppid, self);
  EXPECT_EQ(records[1].ppid, tree.root());
  EXPECT_EQ(records[2].ppid, tree.root());
  for (const auto& r : records) {
    EXPECT_EQ(r.name, mine[0].name);  // forked without exec: the same name
    EXPECT_TRUE(r.texts.empty() && r.text3.empty() && r.text7.empty() && r.text8.empty());
  }
}

TEST(CollectProcesses, AProcessThatEndsAfterTheSnapshotIsLeftOutButItsChildrenAreNot) {
  // Orphans come back to this process, so it can reap them.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ProcessTree tree;
  ProcessTable table;
  RefreshProcessTable(table);
  ASSERT_TRUE(table.valid);
  Ids ids = CollectDescendants(table, Ids{tree.root()});
  ASSERT_EQ(ids, (Ids{tree.root(), tree.leaf(0), tree.leaf(1)}));

  // The root is now gone from the system but still in the snapshot, so QueryProcess fails for it,
  // yet a leaf's ppid still comes from the table.
  tree.end_root();
  ProcessRecord record;
  EXPECT_FALSE(QueryProcess(table, tree.root(), record));
  ASSERT_TRUE(QueryProcess(table, tree.leaf(0), record));
  EXPECT_EQ(record.pid, tree.leaf(0));
  EXPECT_EQ(record.ppid, tree.root());  // as the snapshot saw it

  // The subreaper setting made these leaves children of this process, so killing and reaping them
  // here leaves no zombies behind.
  for (int i = 0; i < 2; ++i) {
    ::kill(static_cast<pid_t>(tree.leaf(i)), SIGKILL);
    ::waitpid(static_cast<pid_t>(tree.leaf(i)), nullptr, 0);
  }
}

TEST(QueryProcess, NamesWhatTheTableLacksUnknown) {
  const uint32_t self = static_cast<uint32_t>(::getpid());
  // A valid table with no entries still lets QueryProcess succeed for a live pid, with ppid 0 and
  // the name "<unknown>".
  ProcessTable empty;
  empty.valid = true;
  ProcessTable nameless;
  // An entry whose name is empty gives its ppid but still yields "<unknown>" as the name.
  nameless.add({self, 4242, ""});
  nameless.valid = true;

  ProcessRecord record;
  ASSERT_TRUE(QueryProcess(empty, self, record));
  EXPECT_EQ(record.ppid, 0u);
  EXPECT_EQ(record.name, "<unknown>");
  EXPECT_GE(record.memMiB, 1u);

  ASSERT_TRUE(QueryProcess(nameless, self, record));
  EXPECT_EQ(record.ppid, 4242u);
  EXPECT_EQ(record.name, "<unknown>");
}

}  // namespace
}  // namespace veltro_proclist
