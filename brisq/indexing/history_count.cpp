/*
 * Counts the first-parent history of one commit on a std::jthread started by the constructor. If
 * no thread can be started, result() counts on the caller's thread. The walk goes through a
 * repository handle and stops at an ancestor whose count CachedHistory accepts.
 */
#include "brisq/indexing/history_count.hpp"

#include <system_error>

#include "brisq/indexing/cached_history.hpp"

namespace brisq {

HistoryCount::HistoryCount(const git::Repository& repository, const CommitId& commit,
                           std::filesystem::path cache_dir)
    : repository_(repository), commit_(commit), cache_dir_(std::move(cache_dir)) {
  try {
    // The thread writes only counted_, which result() reads after join().
    thread_ = std::jthread([this](std::stop_token stop) { counted_ = count(stop); });
  } catch (const std::system_error&) {
    // No thread to spare: result() counts instead.
  }
}

platform::Result<uint64_t> HistoryCount::result() {
  if (thread_.joinable()) thread_.join();
  // No thread ran, so the count runs here with a default stop token, which is never asked to stop.
  if (!counted_) counted_ = count({});
  return std::move(*counted_);
}

platform::Result<uint64_t> HistoryCount::count(std::stop_token stop) const {
  auto handle = TRY(repository_.handle());
  CachedHistory cached(cache_dir_);
  return handle.first_parent_count(commit_, stop,
                                   [&](const CommitId& id) { return cached.count_of(id); });
}

}  // namespace brisq
