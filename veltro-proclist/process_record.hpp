#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltro_proclist {

// What a scan reports for one process. The texts and the list are slots of the result
// layout that this module never fills.
struct ProcessRecord {
  uint32_t pid = 0;
  uint32_t ppid = 0;  // 0 when the table has no entry
  std::string name;   // "<unknown>" when the table has no entry or no name
  std::vector<std::string> texts;
  uint64_t cpuMs = 0;   // kernel plus user time
  uint64_t memMiB = 0;  // working set, whole MiB
  std::string text3;
  std::string text7;
  std::string text8;
};

}  // namespace veltro_proclist
