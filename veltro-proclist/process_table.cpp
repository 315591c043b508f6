#include "veltro-proclist/process_table.hpp"

#include <unordered_set>
#include <utility>

namespace veltro_proclist {
namespace {

constexpr size_t kInitialRoom = 128;

}  // namespace

void ProcessTable::add(platform::ProcessEntry entry) {
  if (entry.pid == 0) return;
  children[entry.ppid].push_back(entry.pid);
  uint32_t pid = entry.pid;
  byPid.try_emplace(pid, Entry{pid, entry.ppid, std::move(entry.name)});
}

bool SnapshotProcesses(ProcessTable& table) {
  auto entries = platform::snapshot_processes();
  if (!entries) return false;
  for (auto& entry : *entries) table.add(std::move(entry));
  return true;
}

void RefreshProcessTable(ProcessTable& table) {
  // A failed snapshot adds nothing, so the table is left empty.
  ProcessTable fresh;
  fresh.valid = SnapshotProcesses(fresh);
  table = std::move(fresh);
}

std::vector<uint32_t> CollectDescendants(const ProcessTable& table,
                                         std::span<const uint32_t> roots) {
  std::vector<uint32_t> result;
  result.reserve(kInitialRoom);
  if (!table.valid) return result;

  std::unordered_set<uint32_t> visited;
  std::vector<uint32_t> queue;
  for (uint32_t root : roots) {
    if (root == 0 || !visited.insert(root).second) continue;
    result.push_back(root);

    queue.clear();
    queue.reserve(kInitialRoom);
    queue.push_back(root);
    size_t count = 1;
    for (size_t next = 0; count < kMaxIdsPerRoot && next < queue.size(); ++next) {
      auto found = table.children.find(queue[next]);
      if (found == table.children.end()) continue;
      for (uint32_t child : found->second) {
        if (count >= kMaxIdsPerRoot) break;
        if (child == 0 || !visited.insert(child).second) continue;
        result.push_back(child);
        queue.push_back(child);
        ++count;
      }
    }
  }
  return result;
}

}  // namespace veltro_proclist
