#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

namespace veltro_proclist {

// Each root followed by its descendants, breadth-first, at most kMaxIdsPerRoot ids per
// root. One visited set serves all roots, so every id appears once and cycles end.
inline constexpr size_t kMaxIdsPerRoot = 4096;

// The walk shared by every source of children: `children_of(id)` gives the children of
// one id in order, as a range that stays valid until its next call. It is called once
// for each listed id whose children the walk needs, in the order the ids are listed.
template <class ChildrenOf>
std::vector<uint32_t> WalkBreadthFirst(std::span<const uint32_t> roots, ChildrenOf&& children_of) {
  constexpr size_t kInitialRoom = 128;
  std::vector<uint32_t> result;
  result.reserve(kInitialRoom);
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
      for (uint32_t child : children_of(queue[next])) {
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
