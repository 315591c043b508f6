#include "brisq/indexing/file_channel.hpp"

namespace brisq {

bool FileChannel::send(FileEntry entry) {
  std::unique_lock lock(mutex_);
  not_full_.wait(lock, [&] { return cancelled_ || queue_.size() < capacity_; });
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
  lock.unlock();
  not_full_.notify_one();
  return entry;
}

}  // namespace brisq
