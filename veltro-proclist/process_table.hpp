#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/proc.hpp"

namespace veltro_proclist {

// A picture of the running processes taken at one moment. Every scan builds its own, so
// scans running at once share nothing.
struct ProcessTable {
  struct Entry {
    uint32_t pid = 0;
    uint32_t ppid = 0;
    std::string name;  // UTF-8, possibly empty
  };

  std::unordered_map<uint32_t, Entry> byPid;
  // Per parent id, the processes naming it as parent, in snapshot order.
  std::unordered_map<uint32_t, std::vector<uint32_t>> children;
  bool valid = false;

  // Adds one snapshot entry: the first entry of an id wins, every entry is a child of its
  // parent id. Id 0 is not a process and is skipped.
  void add(platform::ProcessEntry entry);
};

// Fills the table from a snapshot of the system; false when no snapshot can be taken.
bool SnapshotProcesses(ProcessTable& table, const platform::Path& proc_root = "/proc");

// Replaces the table with a fresh snapshot; an empty, invalid table when that fails.
void RefreshProcessTable(ProcessTable& table, const platform::Path& proc_root = "/proc");

// The table's walk (WalkBreadthFirst); nothing when the table is invalid.
std::vector<uint32_t> CollectDescendants(const ProcessTable& table,
                                         std::span<const uint32_t> roots);

}  // namespace veltro_proclist
