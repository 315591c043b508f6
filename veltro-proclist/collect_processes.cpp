#include "veltro-proclist/collect_processes.hpp"

#include <exception>
#include <utility>

#include "platform/proc.hpp"

namespace veltro_proclist {

bool QueryProcess(const ProcessTable& table, uint32_t pid, ProcessRecord& record) {
  record = ProcessRecord{};
  record.pid = pid;
  record.name = "<unknown>";
  auto entry = table.byPid.find(pid);
  if (entry != table.byPid.end()) {
    record.ppid = entry->second.ppid;
    if (!entry->second.name.empty()) record.name = entry->second.name;
  } else if (!platform::is_process(pid)) {
    // The snapshot lists processes only, but a thread's id opens as its whole process.
    return false;
  }

  auto process = platform::open_process(pid);
  if (!process) return false;
  if (auto cpu = process->cpu_time_ms()) record.cpuMs = *cpu;
  if (auto bytes = process->working_set_bytes()) record.memMiB = *bytes >> 20;
  return true;
}

std::vector<ProcessRecord> CollectProcesses(std::span<const uint32_t> roots) {
  ProcessTable table;
  RefreshProcessTable(table);
  std::vector<uint32_t> ids = CollectDescendants(table, roots);

  std::vector<ProcessRecord> records;
  records.reserve(ids.size());
  for (uint32_t pid : ids) {
    try {
      ProcessRecord record;
      if (QueryProcess(table, pid, record)) records.push_back(std::move(record));
    } catch (const std::exception&) {
      // Only this process is lost (its name could not be copied, say); the rest still count.
    }
  }
  return records;
}

}  // namespace veltro_proclist
