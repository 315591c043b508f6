#include "veltro-proclist/parallel_each.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace veltro_proclist {

void ForEachInParallel(size_t count, size_t per_thread, const std::function<void(size_t)>& each) {
  constexpr size_t kMaxThreads = 4;
  constexpr size_t kBatch = 8;  // calls taken at a time, so the counter is rarely contended
  size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  size_t threads = std::min({kMaxThreads, cores, count / std::max<size_t>(per_thread, 1)});

  std::atomic<size_t> next{0};
  auto work = [&] {
    for (;;) {
      size_t first = next.fetch_add(kBatch, std::memory_order_relaxed);
      if (first >= count) return;
      for (size_t i = first; i < std::min(first + kBatch, count); ++i) each(i);
    }
  };
  std::vector<std::jthread> helpers;
  try {
    helpers.reserve(threads);
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (const std::exception&) {
    // No more threads to be had: the ones started and this one do it all.
  }
  work();
}

}  // namespace veltro_proclist
