#pragma once

#include <cstddef>
#include <functional>

namespace veltro_proclist {

// Calls `each(i)` for every i below `count`, on this thread and, where there are at least
// `per_thread` calls for each, on up to three more started for the purpose: reads of
// procfs wait on the kernel, so a few threads shorten a wide generation several times.
// `each` must not throw. Returns once every call has returned.
void ForEachInParallel(size_t count, size_t per_thread, const std::function<void(size_t)>& each);

}  // namespace veltro_proclist
