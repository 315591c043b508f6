#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/error.hpp"

namespace brisq {

// Parts 0 to count - 1 made on several threads and taken in order by one: the
// makers stay at most `window` parts ahead of the part taken last, so only that
// many finished parts wait in memory at once.
template <class Part>
class OrderedParts {
 public:
  OrderedParts(size_t count, size_t window) : count_{count}, slots_(window) {}

  // One maker thread's loop: claims the next part, makes it, files it.
  template <class Make>
  void make_parts(Make& make) {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(
          lock, [&] { return stop_ || claimed_ >= count_ || claimed_ < taken_ + slots_.size(); });
      if (stop_ || claimed_ >= count_) return;
      size_t index = claimed_++;
      lock.unlock();
      Part part = make(index);
      lock.lock();
      slots_[index % slots_.size()] = std::move(part);
      changed_.notify_all();
    }
  }

  // Waits for part `index`; parts are taken in order, each once.
  Part take(size_t index) {
    std::unique_lock lock(mutex_);
    std::optional<Part>& slot = slots_[index % slots_.size()];
    changed_.wait(lock, [&] { return slot.has_value(); });
    Part part = std::move(*slot);
    slot.reset();
    taken_ = index + 1;
    changed_.notify_all();
    return part;
  }

  // The makers claim nothing more; a part being made is finished and dropped.
  void stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }

 private:
  size_t count_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<Part>> slots_;
  size_t claimed_ = 0;
  size_t taken_ = 0;
  bool stop_ = false;
};

// Calls use(i, make(i)) for i from 0 to count - 1 in order on the calling thread,
// with make(i) running on up to `threads` other threads, at most twice as many parts
// ahead as there are threads. The first error of use stops the makers and is
// returned. One thread, or no thread to be had, runs it all on the calling thread.
template <class Make, class Use>
platform::Status make_and_use_in_order(size_t count, unsigned threads, Make make, Use use) {
  using Part = std::invoke_result_t<Make&, size_t>;
  auto in_one_thread = [&]() -> platform::Status {
    for (size_t i = 0; i < count; ++i) TRY(use(i, make(i)));
    return {};
  };
  if (threads <= 1 || count <= 1) return in_one_thread();

  OrderedParts<Part> parts(count, size_t{threads} * 2);
  std::vector<std::thread> makers;
  size_t wanted = std::min<size_t>(threads, count);
  makers.reserve(wanted);
  for (size_t t = 0; t < wanted; ++t) {
    try {
      makers.emplace_back([&] { parts.make_parts(make); });
    } catch (const std::system_error&) {
      break;  // fewer makers
    }
  }
  if (makers.empty()) return in_one_thread();
  auto used = [&]() -> platform::Status {
    for (size_t i = 0; i < count; ++i) TRY(use(i, parts.take(i)));
    return {};
  }();
  parts.stop();
  for (std::thread& maker : makers) maker.join();
  return used;
}

// Runs part(i), which returns a platform::Status, for i from 0 to count - 1 on up to
// `threads` threads, in no set order, and returns once every part begun is done: with
// the failure of the first failed part in part order, after which no further part
// begins.
template <class Part>
platform::Status run_on_threads(size_t count, unsigned threads, Part part) {
  return make_and_use_in_order(
      count, threads, [&](size_t i) -> platform::Status { return part(i); },
      [](size_t, platform::Status done) { return done; });
}

}  // namespace brisq
