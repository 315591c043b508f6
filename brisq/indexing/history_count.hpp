#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <thread>

#include "brisq/commit_id.hpp"
#include "brisq/git/git.hpp"
#include "platform/error.hpp"

namespace brisq {

// The first-parent history count of the commit being built, taken on a thread of its
// own so that it runs while the trees are indexed: it needs nothing of the indexing.
// The walk stops at an ancestor whose index the cache holds (see CachedHistory).
class HistoryCount {
 public:
  // Starts the count; `repository` must outlive this object. When no thread can be
  // started, result() counts on the caller's thread instead.
  HistoryCount(const git::Repository& repository, const CommitId& commit,
               std::filesystem::path cache_dir);
  HistoryCount(const HistoryCount&) = delete;
  HistoryCount& operator=(const HistoryCount&) = delete;
  // A count still running is stopped and waited for.
  ~HistoryCount() = default;

  // Waits for the count: the number of commits, or the reader's error when the walk
  // cannot be set up.
  platform::Result<uint64_t> result();

 private:
  platform::Result<uint64_t> count(std::stop_token stop) const;

  const git::Repository& repository_;
  CommitId commit_;
  std::filesystem::path cache_dir_;
  std::optional<platform::Result<uint64_t>> counted_;
  std::jthread thread_;  // last, so that it is joined before the fields it writes go
};

}  // namespace brisq
