// The walk through the children lists against the snapshot walk it replaces: the same
// rows in the same order, on made-up process trees and on live ones.
#include "veltro-proclist/children_walk.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/testing/subprocess.hpp"
#include "platform/testing/temp_dir.hpp"
#include "veltro-proclist/breadth_first.hpp"
#include "veltro-proclist/collect_processes.hpp"

namespace veltro_proclist {
namespace {

using Ids = std::vector<uint32_t>;

// One made-up process, in the order the processes were forked.
struct Fake {
  enum State { kRunning, kZombie, kBare };
  uint32_t pid;
  uint32_t ppid;
  uint32_t thread = 0;  // the parent's thread that forked it; 0 for its main thread
  State state = kRunning;
};

// Writes a /proc for `processes` under `root`: stat, statm, status, the executable's link,
// and, with `lists`, each thread's children in fork order. kZombie has no executable;
// kBare, a childless process that is never a root, has only its stat and statm lines.
void WriteProc(const std::filesystem::path& root, const std::vector<Fake>& processes, bool lists) {
  std::map<uint32_t, std::map<uint32_t, std::string>> children;  // pid, tid: list
  for (const Fake& p : processes) {
    children[p.pid][p.pid];
    children[p.ppid][p.thread ? p.thread : p.ppid].append(std::to_string(p.pid)).append(" ");
  }
  for (const Fake& p : processes) {
    auto dir = root / std::to_string(p.pid);
    ASSERT_TRUE(platform::make_dirs(dir));
    for (const auto& [tid, list] : children[p.pid]) {
      if (p.state == Fake::kBare) break;
      ASSERT_TRUE(platform::make_dirs(dir / "task" / std::to_string(tid)));
      if (lists) {
        ASSERT_TRUE(platform::write_file(dir / "task" / std::to_string(tid) / "children", list));
      }
    }
    const uint64_t pages = p.pid % 1000 * 64;
    std::ostringstream stat, statm, status, exe;
    stat << p.pid << " (prog " << p.pid << ") " << (p.state == Fake::kZombie ? 'Z' : 'S') << ' '
         << p.ppid << " 1 1 0 -1 0 0 0 0 0 " << p.pid % 997 << " 13 0 0 20 0 "
         << children[p.pid].size() << " 0 5 4096 " << pages
         << " 8 0 0 0 0 0 0 0 0 0 0 0 0 17 2 0 0\n";
    statm << "9000 " << pages << " 0 0 0 0 0\n";
    status << "Name:\tprog\nTgid:\t" << p.pid << '\n';
    ASSERT_TRUE(platform::write_file(dir / "stat", stat.str()));
    ASSERT_TRUE(platform::write_file(dir / "statm", statm.str()));
    if (p.state == Fake::kBare) continue;
    ASSERT_TRUE(platform::write_file(dir / "status", status.str()));
    if (p.state == Fake::kRunning) {
      exe << "/usr/bin/program-" << p.pid;
      std::filesystem::create_symlink(exe.str(), dir / "exe");
    }
  }
  if (lists) {
    ASSERT_TRUE(platform::make_dirs(root / "thread-self"));
    ASSERT_TRUE(platform::write_file(root / "thread-self" / "children", ""));
  }
}

void ExpectSameRows(const std::vector<ProcessRecord>& walked,
                    const std::vector<ProcessRecord>& snapshot, const std::string& what) {
  ASSERT_EQ(walked.size(), snapshot.size()) << what;
  for (size_t i = 0; i < walked.size(); ++i) {
    const ProcessRecord& a = walked[i];
    const ProcessRecord& b = snapshot[i];
    EXPECT_EQ(a.pid, b.pid) << what << " row " << i;
    EXPECT_EQ(a.ppid, b.ppid) << what << " pid " << a.pid;
    EXPECT_EQ(a.name, b.name) << what << " pid " << a.pid;
    EXPECT_EQ(a.cpuMs, b.cpuMs) << what << " pid " << a.pid;
    EXPECT_EQ(a.memMiB, b.memMiB) << what << " pid " << a.pid;
  }
}

std::string RootsText(const Ids& roots) {
  std::ostringstream text;
  text << "roots";
  for (uint32_t root : roots) text << ' ' << root;
  return text.str();
}

Ids PidsOf(const std::vector<ProcessRecord>& records) {
  Ids pids;
  for (const auto& r : records) pids.push_back(r.pid);
  return pids;
}

// Root 300 has two threads that forked 64 children between them; its first children
// took ids near the top before the ids wrapped, and the lists hold them in fork order.
// Grandchildren, a zombie, and, when `wide`, a root with 4,100 children (past the
// per-root cap).
std::vector<Fake> GeneratedTree(bool wide) {
  std::vector<Fake> tree{{1, 0}, {300, 1}, {4194300, 300}, {4194303, 300}, {302, 300, 3001}};
  for (uint32_t i = 0; i < 60; ++i) {
    tree.push_back(
        {1000 + (i * 37) % 60, 300, i % 3 ? 0 : 3001u, i == 7 ? Fake::kZombie : Fake::kRunning});
  }
  for (Fake f :
       {Fake{304, 300}, Fake{310, 300}, Fake{305, 4194300}, Fake{20, 4194300}, Fake{4194310, 302},
        Fake{311, 304}, Fake{312, 304}, Fake{500, 4194303}, Fake{400, 4194303}, Fake{7000, 1}}) {
    tree.push_back(f);
  }
  for (uint32_t pid = 11100; wide && pid > 7000; --pid) tree.push_back({pid, 7000, 0, Fake::kBare});
  return tree;
}

TEST(CollectByChildrenLists, GivesTheSnapshotWalksRowsOnAGeneratedTree) {
  platform::testing::TempDir proc;
  WriteProc(proc.path(), GeneratedTree(true), true);
  if (HasFatalFailure()) return;
  const Ids cases[] = {
      {300},
      {4194300, 300},
      {300, 4194300},
      {9999999, 3001},  // never was; a thread, which a made-up tree does not list
      {0, 302, 302},
      {7000, 300},  // 4096 ids for each root
      {1},
      {1019, 1000},  // a zombie
  };
  for (const Ids& roots : cases) {
    ExpectSameRows(CollectByChildrenLists(roots, proc.path()),
                   CollectFromSnapshot(roots, proc.path()), RootsText(roots));
  }
  auto walk = CollectByChildrenLists(Ids{7000, 300}, proc.path());
  // 7000's cap, then 300 with 65 children and 7 grandchildren
  EXPECT_EQ(walk.size(), kMaxIdsPerRoot + 73);
  EXPECT_EQ(walk[1].pid, 7001u);
}

TEST(CollectByChildrenLists, LeavesOutWhatEndsMidScanButKeepsItsPlace) {
  // 310 ends before the walk reads it, 304 after its children were read: the rows are the
  // snapshot walk's of a moment before both ended, less those two; 304's children remain,
  // whether 304 is reached by the walk or is a root itself.
  platform::testing::TempDir proc;
  WriteProc(proc.path(), GeneratedTree(false), true);
  if (HasFatalFailure()) return;
  const Ids cases[] = {{300}, {1}, {4194300, 302, 304}};
  std::vector<std::vector<ProcessRecord>> before;
  for (const Ids& roots : cases) before.push_back(CollectFromSnapshot(roots, proc.path()));

  std::filesystem::remove_all(proc / "310");
  for (const char* file : {"stat", "statm", "status", "exe"}) {
    std::filesystem::remove(proc / "304" / file);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::erase_if(before[i], [](const ProcessRecord& r) { return r.pid == 304 || r.pid == 310; });
    ExpectSameRows(CollectByChildrenLists(cases[i], proc.path()), before[i], RootsText(cases[i]));
  }
}

TEST(CollectProcesses, TakesTheSnapshotWhereTheKernelKeepsNoChildrenLists) {
  // Made-up lists that disagree with the parent ids show which route was taken: 50 names
  // 1 as its parent but 300's list holds it.
  const std::vector<Fake> tree{{1, 0}, {300, 1}, {301, 300}};
  platform::testing::TempDir with, without;
  WriteProc(with.path(), tree, true);
  WriteProc(without.path(), tree, false);
  for (const auto* dir : {&with, &without}) {
    ASSERT_TRUE(platform::make_dirs(*dir / "50" / "task" / "50"));
    ASSERT_TRUE(platform::write_file(*dir / "50" / "stat",
                                     "50 (x) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 6 0 8 "
                                     "0 0 0 0 0 0 0 0 0 0 0 0 17\n"));
    ASSERT_TRUE(platform::write_file(*dir / "50" / "status", "Tgid:\t50\n"));
  }
  ASSERT_TRUE(platform::write_file(with / "300" / "task" / "300" / "children", "301 50 "));
  EXPECT_EQ(PidsOf(CollectProcesses(Ids{300}, with.path())), (Ids{300, 50, 301}));
  EXPECT_EQ(PidsOf(CollectProcesses(Ids{300}, without.path())), (Ids{300, 301}));
}

// A live tree in its own process group, built by a forked root R that is a subreaper:
// R forks M, which forks O; then R forks kSiblings children, the first of which forks G;
// a second thread of R forks C; Z exits and stays a zombie; last M exits, so O comes back
// to R behind the later siblings. `pick`, where given, is told each id R wants next.
class LiveTree {
 public:
  static constexpr int kSiblings = 40;
  struct Members {
    pid_t root, thread, ended, orphan, grandchild, forked_by_thread, zombie;
    pid_t siblings[kSiblings];
  };

  explicit LiveTree(const std::function<void(pid_t, int)>& pick = {}) {
    int report[2];
    if (::pipe(report) != 0) platform::fatal("pipe failed");
    pid_t root = ::fork();
    if (root < 0) platform::fatal("fork failed");
    if (root == 0) {
      ::close(report[0]);
      Build(report[1], pick);
    }
    ::close(report[1]);
    bool built = ::read(report[0], &ids_, sizeof ids_) == sizeof ids_;
    ::close(report[0]);
    if (!built) platform::fatal("no live tree");
  }
  LiveTree(const LiveTree&) = delete;
  LiveTree& operator=(const LiveTree&) = delete;
  ~LiveTree() {
    ::kill(-ids_.root, SIGKILL);
    ::waitpid(ids_.root, nullptr, 0);
  }
  const Members& ids() const { return ids_; }

 private:
  // The writing end of R's report: every other process of the tree closes it, so the
  // test never waits on a tree whose root has failed.
  static inline int report_ = -1;

  [[noreturn]] static void Pause() {
    ::close(report_);
    for (;;) ::pause();
  }
  static pid_t ForkPaused(const std::function<void(pid_t, int)>& pick, pid_t want, int sibling) {
    if (pick) pick(want, sibling);
    pid_t pid = ::fork();
    if (pid == 0) Pause();
    return pid;
  }
  static pid_t ReadPid(int fd) {
    pid_t pid = -1;
    if (::read(fd, &pid, sizeof pid) != sizeof pid) ::_exit(1);
    return pid;
  }

  [[noreturn]] static void Build(int report, const std::function<void(pid_t, int)>& pick) {
    Members ids{};
    report_ = report;
    ::setpgid(0, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ids.root = ::getpid();
    int up[2], go[2];
    if (::pipe(up) != 0 || ::pipe(go) != 0) ::_exit(1);

    if (pick) pick(20000, -1);
    ids.ended = ::fork();
    if (ids.ended == 0) {
      ::close(report);
      pid_t orphan = ForkPaused({}, 0, -1);
      if (::write(up[1], &orphan, sizeof orphan) != sizeof orphan) ::_exit(1);
      char byte;
      (void)::read(go[0], &byte, 1);  // every process of the tree holds the writing end
      ::_exit(0);
    }
    ids.orphan = ReadPid(up[0]);

    for (int i = 0; i < kSiblings; ++i) {
      if (pick) pick(0, i);
      pid_t sibling = ::fork();
      if (sibling == 0) {
        if (i == 0) {
          pid_t grandchild = ForkPaused({}, 0, -1);
          if (::write(up[1], &grandchild, sizeof grandchild) != sizeof grandchild) ::_exit(1);
        }
        Pause();
      }
      ids.siblings[i] = sibling;
      if (i == 0) ids.grandchild = ReadPid(up[0]);
    }

    std::thread([&ids, up] {
      ids.thread = ::gettid();
      pid_t child = ForkPaused({}, 0, -1);
      if (::write(up[1], &child, sizeof child) != sizeof child) ::_exit(1);
      for (;;) ::pause();
    }).detach();
    ids.forked_by_thread = ReadPid(up[0]);

    ids.zombie = ::fork();
    if (ids.zombie == 0) ::_exit(0);
    // Waited for but not reaped: it stays a zombie.
    siginfo_t info;
    ::waitid(P_PID, static_cast<id_t>(ids.zombie), &info, WEXITED | WNOWAIT);

    if (::write(go[1], "x", 1) != 1) ::_exit(1);
    ::waitpid(ids.ended, nullptr, 0);
    if (::write(report, &ids, sizeof ids) != sizeof ids) ::_exit(1);
    for (;;) ::pause();
  }

  Members ids_{};
};

bool SameRows(const std::vector<ProcessRecord>& a, const std::vector<ProcessRecord>& b) {
  return std::ranges::equal(a, b, [](const ProcessRecord& x, const ProcessRecord& y) {
    return x.pid == y.pid && x.ppid == y.ppid && x.name == y.name && x.cpuMs == y.cpuMs &&
           x.memMiB == y.memMiB;
  });
}

// A live tree's processes go on faulting in pages and using CPU for a while after they
// report, more so on a busy machine, so a walk is compared only with a snapshot taken both
// just before and just after it that did not change in between.
std::pair<std::vector<ProcessRecord>, std::vector<ProcessRecord>> WalkWhileSteady(
    const Ids& roots) {
  for (int tries = 0; tries < 3000; ++tries) {
    auto before = CollectFromSnapshot(roots, "/proc");
    auto walked = CollectByChildrenLists(roots, "/proc");
    auto after = CollectFromSnapshot(roots, "/proc");
    if (SameRows(before, after)) return {std::move(walked), std::move(after)};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << RootsText(roots) << ": the tree never held still between two snapshots";
  return {};
}

void ExpectSameRowsOnLiveTree(const LiveTree& tree) {
  const auto& t = tree.ids();
  auto id = [](pid_t pid) { return static_cast<uint32_t>(pid); };
  Ids children{id(t.orphan), id(t.forked_by_thread), id(t.zombie)};
  for (pid_t sibling : t.siblings) children.push_back(id(sibling));
  std::ranges::sort(children);
  Ids whole{id(t.root)};
  whole.insert(whole.end(), children.begin(), children.end());
  whole.push_back(id(t.grandchild));

  struct Case {
    Ids roots;
    Ids expected;
  };
  const Case cases[] = {
      {{id(t.root)}, whole},
      {{id(t.thread), id(t.ended)}, {}},  // a thread's id, an ended process
      {{id(t.zombie), id(t.siblings[0])}, {id(t.zombie), id(t.siblings[0]), id(t.grandchild)}},
      {{id(t.grandchild), id(t.root)},
       [&] {
         Ids ids{id(t.grandchild)};
         ids.insert(ids.end(), whole.begin(), whole.end() - 1);
         return ids;
       }()},
  };
  for (const Case& c : cases) {
    const std::string what = RootsText(c.roots);
    auto [walked, snapshot] = WalkWhileSteady(c.roots);
    EXPECT_EQ(PidsOf(walked), c.expected) << what;
    ExpectSameRows(walked, snapshot, what);
  }
}

TEST(CollectByChildrenLists, GivesTheSnapshotWalksRowsOnALiveTree) {
  ASSERT_TRUE(platform::has_children_lists()) << "this kernel keeps no children lists";
  LiveTree tree;
  ExpectSameRowsOnLiveTree(tree);
}

// In a pid namespace of its own this test binary picks the ids it forks with, so the
// siblings' ids wrap: the first half high, the rest low.
TEST(CollectByChildrenLists, GivesTheSnapshotWalksRowsWhereIdsWrap) {
  constexpr const char* kInside = "VELTRO_PROCLIST_IN_PID_NAMESPACE";
  if (std::getenv(kInside) == nullptr) {
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    auto run = platform::testing::run(
        {"unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount-proc", self.string(),
         "--gtest_filter=CollectByChildrenLists.GivesTheSnapshotWalksRowsWhereIdsWrap",
         // Its summary is read below: plain, whatever GTEST_COLOR says.
         "--gtest_color=no"},
        {.cwd = {}, .env = {{kInside, "1"}}, .input = {}});
    if (run.status != 0 && run.err.starts_with("unshare:")) GTEST_SKIP() << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    return;
  }
  ASSERT_TRUE(platform::has_children_lists()) << "this kernel keeps no children lists";
  LiveTree tree([](pid_t want, int sibling) {
    if (sibling >= 0)
      want = sibling < LiveTree::kSiblings / 2 ? 30000 + 3 * sibling : 100 + sibling;
    if (!platform::write_file("/proc/sys/kernel/ns_last_pid", std::to_string(want - 1))) {
      ::_exit(1);
    }
  });
  const auto& t = tree.ids();
  ASSERT_EQ(t.siblings[0], 30000);
  ASSERT_EQ(t.siblings[LiveTree::kSiblings - 1], 100 + LiveTree::kSiblings - 1);
  ExpectSameRowsOnLiveTree(tree);
}

}  // namespace
}  // namespace veltro_proclist
