#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace brisq {

// Buffers handed back after use for the next user on any thread: a fresh buffer for
// every part of a write would grow from nothing by doubling, copying itself and
// touching new pages each time. Buffers come back as they were left; the taker clears.
template <class Buffer>
class BufferShelf {
 public:
  // A kept buffer, or a new one when none is left.
  Buffer take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return {};
    Buffer buffer = std::move(kept_.back());
    kept_.pop_back();
    return buffer;
  }
  void give_back(Buffer buffer) {
    std::lock_guard lock(mutex_);
    kept_.push_back(std::move(buffer));
  }

 private:
  std::mutex mutex_;
  std::vector<Buffer> kept_;
};

}  // namespace brisq
