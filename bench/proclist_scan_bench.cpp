// The native side of one scan: the process snapshot alone, and a whole scan of this
// process's tree. bench/proclist_scan.js times the module from Node.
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
