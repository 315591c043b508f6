// The native side of one scan: the whole-machine snapshot alone, the executable names
// within it, and both routes of a whole scan (the walk through the children lists and the
// snapshot walk) over trees of this process's own children. bench/proclist_scan.js times
// the module from Node, beside `ps`.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/proc.hpp"
#include "veltro-proclist/children_walk.hpp"
#include "veltro-proclist/collect_processes.hpp"

namespace {

void BM_Snapshot(benchmark::State& state) {
  size_t processes = 0;
  for (auto _ : state) {
    auto entries = platform::snapshot_processes();
    processes = entries ? entries->size() : 0;
    benchmark::DoNotOptimize(entries);
  }
  state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_Snapshot);

// The share of the snapshot spent naming processes by their executables' files (one
// readlink each): the same calls over the ids of one snapshot.
void BM_ExecutableNames(benchmark::State& state) {
  std::vector<uint32_t> pids;
  if (auto entries = platform::snapshot_processes()) {
    for (const auto& entry : *entries) pids.push_back(entry.pid);
  }
  for (auto _ : state) {
    for (uint32_t pid : pids) benchmark::DoNotOptimize(platform::executable_name(pid));
  }
  state.counters["processes"] = static_cast<double>(pids.size());
}
BENCHMARK(BM_ExecutableNames);

// A root with size - 1 children, all forked and waiting until the benchmark ends.
class Tree {
 public:
  explicit Tree(int size) {
    root_ = ::fork();
    if (root_ == 0) {
      ::setpgid(0, 0);  // so that one kill ends the tree
      for (int i = 1; i < size; ++i) {
        if (::fork() == 0) break;
      }
      for (;;) ::pause();
    }
    // Wait until every child runs (and has joined the root's group).
    ::setpgid(root_, root_);
    while (veltro_proclist::CollectProcesses(roots()).size() < static_cast<size_t>(size)) {
      ::usleep(1000);
    }
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() {
    ::kill(-root_, SIGKILL);
    ::waitpid(root_, nullptr, 0);
  }
  std::vector<uint32_t> roots() const { return {static_cast<uint32_t>(root_)}; }

 private:
  pid_t root_;
};

template <class Scan>
void ScanTree(benchmark::State& state, Scan scan) {
  Tree tree(static_cast<int>(state.range(0)));
  const std::vector<uint32_t> roots = tree.roots();
  size_t records = 0;
  for (auto _ : state) {
    auto result = scan(roots);
    records = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["records"] = static_cast<double>(records);
}

void BM_ChildrenListWalk(benchmark::State& state) {
  ScanTree(state, [](const std::vector<uint32_t>& roots) {
    return veltro_proclist::CollectByChildrenLists(roots, "/proc");
  });
}
BENCHMARK(BM_ChildrenListWalk)->Arg(5)->Arg(200);

void BM_SnapshotWalk(benchmark::State& state) {
  ScanTree(state, [](const std::vector<uint32_t>& roots) {
    return veltro_proclist::CollectFromSnapshot(roots, "/proc");
  });
}
BENCHMARK(BM_SnapshotWalk)->Arg(5)->Arg(200);

}  // namespace

BENCHMARK_MAIN();
