#include "packages/sandbox-helper/native/sandbox/network/connection/blocking_pool.hpp"

#include <system_error>

namespace sandbox {

BlockingPool::BlockingPool(std::size_t threads) : thread_count_{threads} {}

BlockingPool::~BlockingPool() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void BlockingPool::post(std::move_only_function<void()> job) {
  std::unique_lock lock(mutex_);
  if (threads_.empty()) start_threads();
  if (threads_.empty()) {
    // Not one thread could be made: the job runs here rather than never.
    lock.unlock();
    job();
    return;
  }
  jobs_.push_back(std::move(job));
  lock.unlock();
  wake_.notify_one();
}

void BlockingPool::start_threads() {
  try {
    threads_.reserve(thread_count_);
    while (threads_.size() < thread_count_) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Out of threads: those made so far do the work.
  }
}

void BlockingPool::work() {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A job is expected to catch what it throws (it owes someone an answer); one that
    // does not must not end the thread and the process with it.
    try {
      job();
    } catch (...) {
    }
  }
}

}  // namespace sandbox
