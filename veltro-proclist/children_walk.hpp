#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/files.hpp"
#include "veltro-proclist/process_record.hpp"

namespace veltro_proclist {

// The records of the trees rooted at `roots`, walked from each root through its threads'
// children lists, so the cost follows the trees and not the machine. Rows and order are
// those of the snapshot walk (CollectDescendants): a process's children are taken in
// ascending id order, as the system lists processes. Each listed process is opened once
// and read for its children, parent, CPU time, resident size and executable's name. Needs
// the kernel's children lists (platform::has_children_lists).
std::vector<ProcessRecord> CollectByChildrenLists(std::span<const uint32_t> roots,
                                                  const platform::Path& proc_root);

}  // namespace veltro_proclist
