#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace veltro_proclist {

// A JavaScript number taken as a process id: finite, integral, 1 to 4294967295.
std::optional<uint32_t> PidFromNumber(double value);

// The roots of one scan: distinct ids in order of first offer, at most kMaxRoots.
class RootList {
 public:
  static constexpr size_t kMaxRoots = 64;

  bool full() const { return ids_.size() >= kMaxRoots; }
  void offer(uint32_t id) {
    if (!full() && seen_.insert(id).second) ids_.push_back(id);
  }
  // The roots, or `fallback` alone when none was offered.
  std::vector<uint32_t> take(uint32_t fallback) &&;

 private:
  std::vector<uint32_t> ids_;
  std::unordered_set<uint32_t> seen_;
};

}  // namespace veltro_proclist
