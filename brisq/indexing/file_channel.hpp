#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "brisq/commit_id.hpp"

namespace brisq {

// One non-tree entry of a walked tree: its object id and its path below the tree's
// root ("/" between names, bytes as the tree objects hold them, not always UTF-8).
struct FileEntry {
  CommitId object_id{};
  std::string path;
};

// The bounded queue from the tree walk to the indexing workers. The walk blocks while
// the queue is full, so at most `capacity` entries wait however large the tree is; a
// blocked walk goes on once the workers have taken it down to half.
class FileChannel {
 public:
  static constexpr size_t kCapacity = 256;

  explicit FileChannel(size_t capacity = kCapacity) : capacity_(capacity) {}
  FileChannel(const FileChannel&) = delete;
  FileChannel& operator=(const FileChannel&) = delete;

  // Waits while the channel is full, until it is half empty. False when it was cancelled: the entry
  // is dropped.
  bool send(FileEntry entry);
  // The sender is done: receivers take what is left, then see the end.
  void close();
  // Stops both sides: queued entries are dropped, sends fail, receives see the end.
  void cancel();
  // The next entry; nothing once the channel is closed and empty, or cancelled.
  std::optional<FileEntry> receive();

 private:
  size_t low_water() const { return capacity_ / 2; }

  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<FileEntry> queue_;
  size_t waiting_senders_ = 0;
  bool closed_ = false;
  bool cancelled_ = false;
};

}  // namespace brisq
