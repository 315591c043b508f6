#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sandbox {

// A few threads for calls that block (host look-ups), so that they run side by side and
// never hold up the threads that serve connections. Jobs start in the order posted.
// Destruction runs no job still queued (it is dropped unrun) and joins the threads once
// their current jobs end. The threads start with the first job, so a proxy reports its ports
// without waiting for them and one that never looks a host up never makes them.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::move_only_function<void()> job);

 private:
  void work();
  void start_threads();

  std::size_t thread_count_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace sandbox
