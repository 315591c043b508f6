/*
 * Gathers one record for each process in the trees under the given roots, by one of two routes:
 * the children lists the kernel keeps for each thread, or a snapshot of every process. The
 * snapshot route builds a ProcessTable and walks it with CollectDescendants. It then opens each
 * walked id through QueryProcess for the CPU time and size the table lacks. Both routes keep walk
 * order and leave out processes that cannot be opened.
 */
#include "veltro-proclist/collect_processes.hpp"

#include <exception>
#include <utility>

#include "platform/proc.hpp"
#include "veltro-proclist/children_walk.hpp"

namespace veltro_proclist {

bool QueryProcess(const ProcessTable& table, uint32_t pid, ProcessRecord& record,
                  const platform::Path& proc_root) {
  // The record is reset first, so a reused one keeps nothing from an earlier process, even when
  // this returns false.
  record = ProcessRecord{};
  record.pid = pid;
  record.name = "<unknown>";
  auto entry = table.byPid.find(pid);
  if (entry != table.byPid.end()) {
    record.ppid = entry->second.ppid;
    if (!entry->second.name.empty()) record.name = entry->second.name;
  } else if (!platform::is_process(pid, proc_root)) {
    // The snapshot lists processes only, but a thread's id opens as its whole process.
    return false;
  }

  // A process found in the table may have ended since the snapshot; opening it then fails and it
  // is dropped.
  auto process = platform::open_process(pid, proc_root);
  if (!process) return false;
  if (auto cpu = process->cpu_time_ms()) record.cpuMs = *cpu;
  // The shift truncates to whole MiB: 3,145,727 bytes gives 2.
  if (auto bytes = process->working_set_bytes()) record.memMiB = *bytes >> 20;
  return true;
}

std::vector<ProcessRecord> CollectFromSnapshot(std::span<const uint32_t> roots,
                                               const platform::Path& proc_root) {
  ProcessTable table;
  RefreshProcessTable(table, proc_root);
  std::vector<uint32_t> ids = CollectDescendants(table, roots);

  std::vector<ProcessRecord> records;
  records.reserve(ids.size());
  for (uint32_t pid : ids) {
    try {
      ProcessRecord record;
      if (QueryProcess(table, pid, record, proc_root)) records.push_back(std::move(record));
    } catch (const std::exception&) {
      // Only this process is lost (its name could not be copied, say); the rest still count.
    }
  }
  return records;
}

std::vector<ProcessRecord> CollectProcesses(std::span<const uint32_t> roots,
                                            const platform::Path& proc_root) {
  // A given root is probed on every call, since each call may name a different tree.
  if (platform::has_children_lists(proc_root)) return CollectByChildrenLists(roots, proc_root);
  return CollectFromSnapshot(roots, proc_root);
}

std::vector<ProcessRecord> CollectProcesses(std::span<const uint32_t> roots) {
  // Probed once, on the first call, then reused for every scan of "/proc".
  static const bool lists = platform::has_children_lists();  // a kernel's build never changes
  if (lists) return CollectByChildrenLists(roots, "/proc");
  return CollectFromSnapshot(roots, "/proc");
}

}  // namespace veltro_proclist
