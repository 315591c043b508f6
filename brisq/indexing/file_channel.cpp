#include "brisq/indexing/file_channel.hpp"

namespace brisq {

bool FileChannel::send(FileEntry entry) {
  std::unique_lock lock(mutex_);
  if (queue_.size() >= capacity_) {
    // Wait until the workers have taken half, not for the first free place: a
    // wake-up per entry would cost two context switches for every file.
    ++waiting_senders_;
    not_full_.wait(lock, [&] { return cancelled_ || queue_.size() <= low_water(); });
    --waiting_senders_;
  }
  if (cancelled_) return false;
  queue_.push_back(std::move(entry));
  lock.unlock();
  not_empty_.notify_one();
  return true;
}

void FileChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  not_empty_.notify_all();
}

void FileChannel::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    queue_.clear();
  }
  not_full_.notify_all();
  not_empty_.notify_all();
}

std::optional<FileEntry> FileChannel::receive() {
  std::unique_lock lock(mutex_);
  not_empty_.wait(lock, [&] { return cancelled_ || closed_ || !queue_.empty(); });
  if (cancelled_ || queue_.empty()) return std::nullopt;
  FileEntry entry = std::move(queue_.front());
  queue_.pop_front();
  bool wake = waiting_senders_ > 0 && queue_.size() == low_water();
  lock.unlock();
  if (wake) not_full_.notify_all();
  return entry;
}

}  // namespace brisq
