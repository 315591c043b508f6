#include "brisq/indexing/history_count.hpp"

#include <system_error>

namespace brisq {

HistoryCount::HistoryCount(const git::Repository& repository, const CommitId& commit)
    : repository_(repository), commit_(commit) {
  try {
    thread_ = std::jthread([this](std::stop_token stop) { counted_ = count(stop); });
  } catch (const std::system_error&) {
    // No thread to spare: result() counts instead.
  }
}

platform::Result<uint64_t> HistoryCount::result() {
  if (thread_.joinable()) thread_.join();
  if (!counted_) counted_ = count({});
  return std::move(*counted_);
}

platform::Result<uint64_t> HistoryCount::count(std::stop_token stop) const {
  auto handle = TRY(repository_.handle());
  return handle.first_parent_count(commit_, stop);
}

}  // namespace brisq
