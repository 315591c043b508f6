// The native side of one scan: the process snapshot alone, the executable names within
// it, and a whole scan of this process's tree. bench/proclist_scan.js times the module from Node.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <vector>

#include "platform/proc.hpp"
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

void BM_CollectProcessesOfPid1(benchmark::State& state) {
  const std::vector<uint32_t> roots{1};
  size_t records = 0;
  for (auto _ : state) {
    auto result = veltro_proclist::CollectProcesses(roots);
    records = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_CollectProcessesOfPid1);

}  // namespace

BENCHMARK_MAIN();
