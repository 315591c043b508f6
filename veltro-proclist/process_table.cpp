/*
 * Builds the snapshot ProcessTable and walks it. Each entry is indexed by its id and listed under
 * its parent's id. The walk reads each generation's children straight from that parent index.
 */
#include "veltro-proclist/process_table.hpp"

#include <span>
#include <utility>
#include <vector>

#include "veltro-proclist/breadth_first.hpp"

namespace veltro_proclist {

void ProcessTable::add(platform::ProcessEntry entry) {
  if (entry.pid == 0) return;
  // Every entry joins its parent's list, even one whose id repeats, while byPid keeps only the
  // first.
  children[entry.ppid].push_back(entry.pid);
  uint32_t pid = entry.pid;
  byPid.try_emplace(pid, Entry{pid, entry.ppid, std::move(entry.name)});
}

bool SnapshotProcesses(ProcessTable& table, const platform::Path& proc_root) {
  auto entries = platform::snapshot_processes(proc_root);
  if (!entries) return false;
  for (auto& entry : *entries) table.add(std::move(entry));
  return true;
}

void RefreshProcessTable(ProcessTable& table, const platform::Path& proc_root) {
  // A failed snapshot adds nothing, so the table is left empty.
  ProcessTable fresh;
  // Built aside and moved in, so `table` never mixes old entries with new ones.
  fresh.valid = SnapshotProcesses(fresh, proc_root);
  table = std::move(fresh);
}

std::vector<uint32_t> CollectDescendants(const ProcessTable& table,
                                         std::span<const uint32_t> roots) {
  if (!table.valid) return {};
  // The spans point into table.children, which stays unchanged for the whole walk; the vector is
  // refilled each generation and stays valid until the next call, as the walk needs.
  std::vector<std::span<const uint32_t>> lists;
  return WalkBreadthFirst(
      roots, [&](std::span<const uint32_t> level) -> const auto& {
        lists.clear();
        for (uint32_t pid : level) {
          auto found = table.children.find(pid);
          // A parent with no entry gets an empty span, so index i still matches level[i].
          lists.push_back(found == table.children.end() ? std::span<const uint32_t>()
                                                        : std::span<const uint32_t>(found->second));
        }
        return lists;
      });
}

}  // namespace veltro_proclist
