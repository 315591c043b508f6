// A stand-in scan for the JavaScript tests: one record per root, so a test sees exactly
// which roots the module read, and two roots that make the scan throw.
#include <stdexcept>

#include "veltro-proclist/collect_processes.hpp"

namespace veltro_proclist {

// Roots that make the stand-in scan throw.
constexpr uint32_t kThrowStandard = 4000000001;
constexpr uint32_t kThrowOther = 4000000002;

std::vector<ProcessRecord> CollectProcesses(std::span<const uint32_t> roots) {
  std::vector<ProcessRecord> records;
  for (uint32_t root : roots) {
    if (root == kThrowStandard) throw std::runtime_error("process table unreadable");
    if (root == kThrowOther) throw 42;
    // Large values show that 64-bit counts arrive as exact numbers.
    ProcessRecord& record = records.emplace_back();
    record.pid = root;
    record.ppid = root / 2;
    record.name = "échoé";
    record.cpuMs = (uint64_t{1} << 53) - 1;
    record.memMiB = uint64_t{1} << 40;
  }
  return records;
}

}  // namespace veltro_proclist
