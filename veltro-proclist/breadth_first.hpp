#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

namespace veltro_proclist {

// Each root followed by its descendants, breadth-first, at most kMaxIdsPerRoot ids per
// root. One visited set serves all roots, so every id appears once and cycles end.
inline constexpr size_t kMaxIdsPerRoot = 4096;

// The walk shared by every source of children, one generation at a time:
// `children_of(level)` gets listed ids in listing order and gives, for each in turn, its
// children in order (an indexable sequence of ranges of ids, valid until its next call).
// Every listed id whose children the walk may need is passed once, in listing order; the
// last generation of a root cut short by its cap is passed whole.
template <class ChildrenOf>
std::vector<uint32_t> WalkBreadthFirst(std::span<const uint32_t> roots, ChildrenOf&& children_of) {
  constexpr size_t kInitialRoom = 128;
  std::vector<uint32_t> result;
  result.reserve(kInitialRoom);
  std::unordered_set<uint32_t> visited;
  std::vector<uint32_t> level, next_level;
  for (uint32_t root : roots) {
    if (root == 0 || !visited.insert(root).second) continue;
    result.push_back(root);

    size_t count = 1;
    level.assign(1, root);
    while (count < kMaxIdsPerRoot && !level.empty()) {
      const auto& lists = children_of(std::span<const uint32_t>(level));
      next_level.clear();
      for (size_t i = 0; i < level.size() && count < kMaxIdsPerRoot; ++i) {
        for (uint32_t child : lists[i]) {
          if (count >= kMaxIdsPerRoot) break;
          if (child == 0 || !visited.insert(child).second) continue;
          result.push_back(child);
          next_level.push_back(child);
          ++count;
        }
      }
      std::swap(level, next_level);
    }
  }
  return result;
}

}  // namespace veltro_proclist
