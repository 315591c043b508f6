#include "veltro-proclist/children_walk.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "platform/proc.hpp"
#include "veltro-proclist/breadth_first.hpp"
#include "veltro-proclist/parallel_each.hpp"

namespace veltro_proclist {
namespace {

// Reads one process: when `children` is given, the children of each of its threads first,
// then its record. A process that ends between the two is left out while the children
// it had are still walked, as when it ends after a snapshot. A thread's id (possible only
// as a root) gives nothing: the snapshot knows no such process.
std::optional<ProcessRecord> ReadProcess(uint32_t pid, const platform::Path& proc_root,
                                         std::vector<uint32_t>* children) {
  auto process = platform::open_process(pid, proc_root);
  if (!process) return std::nullopt;
  // A list that cannot be read belongs to a thread that has ended: it has no children.
  if (children) (void)process->append_children(pid, *children);
  auto stat = process->stat();
  if (stat && !stat->is_process && children) children->clear();
  if (!stat || !stat->is_process) return std::nullopt;
  if (children && stat->threads > 1) {
    if (auto tids = process->thread_ids()) {
      for (uint32_t tid : *tids) {
        if (tid != pid) (void)process->append_children(tid, *children);
      }
    }
  }

  ProcessRecord record;
  record.pid = pid;
  record.ppid = stat->ppid;
  auto executable = process->executable_name();
  record.name = executable ? std::move(*executable) : std::move(stat->name);
  if (record.name.empty()) record.name = "<unknown>";
  record.cpuMs = stat->cpu_ms();
  if (auto bytes = process->working_set_bytes()) record.memMiB = *bytes >> 20;
  return record;
}

// Only what one process's failure may cost: that process.
std::optional<ProcessRecord> TryReadProcess(uint32_t pid, const platform::Path& proc_root,
                                            std::vector<uint32_t>* children) {
  try {
    return ReadProcess(pid, proc_root, children);
  } catch (const std::exception&) {
    if (children) children->clear();
    return std::nullopt;
  }
}

}  // namespace

std::vector<ProcessRecord> CollectByChildrenLists(std::span<const uint32_t> roots,
                                                  const platform::Path& proc_root) {
  // A generation is read whole, wide ones on several threads, before the walk takes its
  // children in order. The walk passes listed ids in listing order, so the processes read
  // are a subsequence of the ids; those it did not pass (past a root's cap) are read after.
  // Processes per thread below which a generation is read on this thread alone.
  constexpr size_t kPerThread = 24;
  struct Read {
    uint32_t pid;
    std::optional<ProcessRecord> record;
  };
  std::vector<Read> read;
  std::vector<std::vector<uint32_t>> children;
  std::vector<uint32_t> ids = WalkBreadthFirst(
      roots, [&](std::span<const uint32_t> level) -> const auto& {
        size_t first = read.size();
        read.resize(first + level.size());
        children.resize(level.size());
        ForEachInParallel(level.size(), kPerThread, [&](size_t i) {
          std::vector<uint32_t>& list = children[i];
          list.clear();
          read[first + i] = {level[i], TryReadProcess(level[i], proc_root, &list)};
          std::ranges::sort(list);
          list.erase(std::ranges::unique(list).begin(), list.end());
        });
        return children;
      });

  std::vector<ProcessRecord> records;
  records.reserve(ids.size());
  size_t next = 0;
  for (uint32_t pid : ids) {
    std::optional<ProcessRecord> record;
    if (next < read.size() && read[next].pid == pid) {
      record = std::move(read[next++].record);
    } else {
      record = TryReadProcess(pid, proc_root, nullptr);
    }
    try {
      if (record) records.push_back(std::move(*record));
    } catch (const std::exception&) {
      // Only this process is lost; the rest still count.
    }
  }
  return records;
}

}  // namespace veltro_proclist
