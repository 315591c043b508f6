#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "veltro-proclist/process_record.hpp"
#include "veltro-proclist/process_table.hpp"

namespace veltro_proclist {

// Fills `record` for one process: its table entry, then its CPU time and working set.
// False when the process cannot be opened (it has ended, or may not be looked at); a time
// or size that cannot be read stays 0.
bool QueryProcess(const ProcessTable& table, uint32_t pid, ProcessRecord& record,
                  const platform::Path& proc_root = "/proc");

// The records of the trees rooted at `roots`, in walk order, from a snapshot of every
// process taken now. A process that cannot be opened is left out; a failed snapshot gives
// no records.
std::vector<ProcessRecord> CollectFromSnapshot(std::span<const uint32_t> roots,
                                               const platform::Path& proc_root);

// The records of the trees rooted at `roots`, in walk order: through the children lists
// where the kernel keeps them (CollectByChildrenLists), else from a snapshot.
std::vector<ProcessRecord> CollectProcesses(std::span<const uint32_t> roots,
                                            const platform::Path& proc_root);
std::vector<ProcessRecord> CollectProcesses(std::span<const uint32_t> roots);

}  // namespace veltro_proclist
