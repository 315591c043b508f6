#include "brisq/indexing/cached_history.hpp"

#include <algorithm>

#include "brisq/index_files/disk_index.hpp"
#include "platform/dir.hpp"

namespace brisq {

CachedHistory::CachedHistory(const std::filesystem::path& cache_dir) : cache_dir_(cache_dir) {
  auto entries = platform::list_dir(cache_dir);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (!entry.is_dir) continue;
    // Index directories are named in lowercase; anything else is not one of ours.
    auto id = parse_hex_id(entry.name);
    if (id && to_hex(*id) == entry.name) indexed_.push_back(*id);
  }
  std::sort(indexed_.begin(), indexed_.end());
}

std::optional<uint64_t> CachedHistory::count_of(const CommitId& commit) const {
  if (!std::binary_search(indexed_.begin(), indexed_.end(), commit)) return std::nullopt;
  IndexDirectory dir = index_directory_for(cache_dir_, commit);
  auto info = read_index_metadata(dir);
  if (!info || info->metadata.git_revision == 0) return std::nullopt;
  // A directory copied or renamed from another commit's index says so in its manifest.
  auto index = open_disk_index(dir);
  if (!index || !*index || (*index)->commit_id() != commit ||
      (*index)->manifest().base_commit_id()) {
    return std::nullopt;
  }
  return info->metadata.git_revision;
}

}  // namespace brisq
