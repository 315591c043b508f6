#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "brisq/commit_id.hpp"

namespace brisq {

// The first-parent counts that earlier builds left in the cache: each index's
// metadata.json holds its commit's count, so a history walk that reaches an indexed
// commit can stop there. The cache may be shared between repositories, copied or
// damaged, so a count is believed only from a complete, full index whose own commit id
// is the one its directory is named for, and that counts at least its own commit.
class CachedHistory {
 public:
  // Notes the index directories of `cache_dir` (none when it cannot be listed); they are
  // read only when asked for.
  explicit CachedHistory(const std::filesystem::path& cache_dir);

  // The count recorded for `commit`, when an index of it passes the checks above.
  std::optional<uint64_t> count_of(const CommitId& commit) const;

 private:
  std::filesystem::path cache_dir_;
  std::vector<CommitId> indexed_;  // sorted
};

}  // namespace brisq
