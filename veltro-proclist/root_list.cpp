/*
 * Checks JavaScript numbers as process ids and hands over a scan's collected roots.
 */
#include "veltro-proclist/root_list.hpp"

#include <cmath>
#include <utility>

namespace veltro_proclist {

std::optional<uint32_t> PidFromNumber(double value) {
  // Range checks come before the cast, which is undefined for values outside uint32_t.
  if (!std::isfinite(value) || value < 1 || value > 4294967295.0) return std::nullopt;
  auto id = static_cast<uint32_t>(value);
  // Rejects fractions: 12.5 casts to 12, and 12 != 12.5.
  if (static_cast<double>(id) != value) return std::nullopt;
  return id;
}

std::vector<uint32_t> RootList::take(uint32_t fallback) && {
  if (ids_.empty()) ids_.push_back(fallback);
  return std::move(ids_);
}

}  // namespace veltro_proclist
